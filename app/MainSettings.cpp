/*
 * Fills a TMainSettings from values built into the program: the site root from a global in
 * Unit_Main, and the broker host, port, TLS choice with its CA file, account, plain-password
 * permission and notice keys from the build configuration.
 */
#include "MainSettings.h"

#include "Unit_Main.h"
#include "VellumarkConfig.h"

TMainSettings TMainSettings::Compiled() {
  TMainSettings settings;
  settings.HomeBaseUrl = ::HomeBaseUrl;
  settings.BrokerHost = VellumarkConfig::BrokerHost;
  settings.BrokerPort = VellumarkConfig::BrokerPort;
  settings.BrokerSecurity = {VellumarkConfig::BrokerTls, QString::fromUtf8(VellumarkConfig::BrokerCaFile)};
  settings.BrokerUsername = VellumarkConfig::BrokerUsername;
  settings.BrokerPassword = VellumarkConfig::BrokerPassword;
  settings.AllowPlainPassword = VellumarkConfig::AllowPlainPassword;
  settings.NoticeKeys = VellumarkConfig::NoticeKeys;
  return settings;
}
