// MainSettings: what the main window is built with: the company site and how the notice client
// reaches and logs in to the broker. The program takes the compiled-in values; tests build
// windows with values of their own.
#pragma once

#include <QString>
#include <string>

#include "MQTTQtTls.h"

struct TMainSettings {
  // The company site's root address, ending in "/"; the home address is this + "?" + sign.
  QString HomeBaseUrl;
  std::string BrokerHost;
  int BrokerPort = 1883;
  // Plain TCP, or TLS verified against the system's authorities or those of a PEM file.
  TMQTTLinkSecurity BrokerSecurity;
  // The desktop's account at the broker; both empty: anonymous.
  std::string BrokerUsername;
  std::string BrokerPassword;
  // A password may go to a broker reached without TLS (built so on purpose).
  bool AllowPlainPassword = false;
  // The notice public keys, "id=BASE64;id=BASE64"; empty: every notice is shown.
  std::string NoticeKeys;

  // The values the program was built with.
  static TMainSettings Compiled();
};
