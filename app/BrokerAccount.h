// BrokerAccount: the per-customer account at the broker that config.ini may give in place of
// the compiled-in one, so that a deployer can give one customer an account of its own and
// revoke it alone. Section "broker", keys "username" and "password"; without a user name
// the compiled-in account stands.
#pragma once

#include <QString>
#include <optional>
#include <string>

struct TBrokerAccount {
  static const QString Section;  // "broker"

  std::string Username;
  std::string Password;

  // The account config.ini gives, or nullopt when it gives none.
  static std::optional<TBrokerAccount> FromIniFile(const QString& aFileName);
};
