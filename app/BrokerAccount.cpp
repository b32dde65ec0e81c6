#include "BrokerAccount.h"

#include "IniFile.h"

const QString TBrokerAccount::Section = QStringLiteral("broker");

std::optional<TBrokerAccount> TBrokerAccount::FromIniFile(const QString& aFileName) {
  const TIniFile ini(aFileName);
  const QString username = ini.ReadString(Section, QStringLiteral("username"), QString());
  if (username.isEmpty()) return std::nullopt;
  return TBrokerAccount{username.toStdString(),
                        ini.ReadString(Section, QStringLiteral("password"), QString()).toStdString()};
}
