/*
 * Reads the broker section of the file in one pass. An empty or missing user name gives nullopt,
 * and a missing password gives an empty one.
 */
#include "BrokerAccount.h"

#include "IniFile.h"

const QString TBrokerAccount::Section = QStringLiteral("broker");

std::optional<TBrokerAccount> TBrokerAccount::FromIniFile(const QString& aFileName) {
  // One pass over the file for both keys.
  const TIniSection broker = TIniFile(aFileName).ReadSection(Section);
  const QString username = broker.Value(QStringLiteral("username"), QString());
  if (username.isEmpty()) return std::nullopt;
  return TBrokerAccount{username.toStdString(), broker.Value(QStringLiteral("password"), QString()).toStdString()};
}
