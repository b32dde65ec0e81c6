/*
 * Reads the command-line options both commands share into TSessionSettings. AddSessionOptions must
 * register the options before ParseCommandLine parses them. ReadSessionOptions then checks the
 * host, the numbers, the password source and the TLS flags in turn, stopping at the first failed
 * group. Each function prints its own error and reports it as nullopt; ParseCommandLine reports it
 * as an exit code.
 */
#include "NotifyOptions.h"

#include <QFile>

#include <cstdio>

namespace {

// Small enough to try the skipping of large messages, large enough for every acknowledgement.
constexpr int MinPacketSizeOption = 16;

// The password from --password-file, --password (with a warning) or VELLUMARK_PASSWORD, in that
// order; empty without --username. nullopt after printing an error.
std::optional<QString> ReadPassword(const QCommandLineParser& aParser) {
  const bool fromFile = aParser.isSet("password-file");
  const bool fromLine = aParser.isSet("password");
  // A password with no user name is refused rather than ignored.
  if ((fromFile || fromLine) && !aParser.isSet("username")) {
    PrintError(QStringLiteral("a password needs --username"));
    return std::nullopt;
  }
  if (fromFile && fromLine) {
    PrintError(QStringLiteral("give either --password-file or --password"));
    return std::nullopt;
  }
  // Without --username no password is read, so VELLUMARK_PASSWORD is ignored too.
  if (!aParser.isSet("username")) return QString();
  if (fromLine) {
    // The warning is printed through PrintError, but the password is still used.
    PrintError(QStringLiteral("warning: --password shows the password to every user of this computer; "
                              "use --password-file or VELLUMARK_PASSWORD"));
    return aParser.value("password");
  }
  // With neither flag the password comes from the environment variable, which is empty when unset.
  if (!fromFile) return qEnvironmentVariable("VELLUMARK_PASSWORD");
  const QString path = aParser.value("password-file");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    PrintError(QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString()));
    return std::nullopt;
  }
  // Only a warning: the file is still read.
  if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
    PrintError(QStringLiteral("warning: the password file %1 may be read by others; chmod 600 it").arg(path));
  // One line more than the longest password the login can carry: enough to tell one that is too long.
  QByteArray line = file.readLine(TMQTTParser::MaxStringBytes + 2);
  // Strips one trailing LF, then one CR, so "pw\r\n" and "pw\n" both give "pw". A password longer
  // than the limit keeps its extra bytes and then fails the length check in ReadSessionOptions.
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return QString::fromUtf8(line);
}

}  // namespace

void AddSessionOptions(QCommandLineParser& aParser) {
  aParser.addHelpOption();
  aParser.addOptions({
      {"host", "Broker host name or address (default 127.0.0.1).", "host", "127.0.0.1"},
      {"port", "Broker TCP port (default 1883).", "port", "1883"},
      {"username", "User name for the login.", "name"},
      {"password-file", "With --username, read the password from the first line of this file (readable by its "
                        "owner alone). Otherwise the password comes from the environment variable "
                        "VELLUMARK_PASSWORD.", "file"},
      {"password", "With --username, the password itself: visible to every user of this computer; prefer "
                   "--password-file.", "password"},
      {"timeout", "Seconds allowed to reach the broker (default 10).", "seconds", "10"},
      {"max-packet-size", "Largest packet taken from the broker, in bytes (default 16777216); a larger message is "
                          "acknowledged and skipped.", "bytes", "16777216"},
      {"tls", "Connect over TLS: the broker's certificate and name are verified (brokers usually listen on 8883)."},
      {"cafile", "With --tls, trust the authorities in this PEM file instead of the system's.", "file"},
      {"verbose", "Print the client's monitor texts."},
  });
}

std::optional<int> ParseCommandLine(QCommandLineParser& aParser, const QStringList& aArguments,
                                    const QString& aCommand, const QString& aSummary) {
  aParser.setApplicationDescription(aSummary);
  // On a parse error, Qt's message is followed by a hint that names this command.
  if (!aParser.parse(aArguments)) {
    PrintError(aParser.errorText());
    std::fprintf(stderr, "Try 'vellumark-notify %s --help'.\n", qPrintable(aCommand));
    return ExitCode::Usage;
  }
  if (aParser.isSet("help")) {
    // Qt names the program by its path; name it by the command instead.
    QString help = aParser.helpText();
    // Replaces only the first line of Qt's help, up to its first newline, with e.g. "Usage:
    // vellumark-notify listen [options]".
    help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: vellumark-notify %1 [options]").arg(aCommand));
    std::fputs(help.toLocal8Bit().constData(), stdout);
    return ExitCode::Ok;
  }
  // The commands take no positional arguments; the error names the first extra one.
  if (!aParser.positionalArguments().isEmpty()) {
    PrintError(QStringLiteral("unexpected argument '%1'").arg(aParser.positionalArguments().first()));
    return ExitCode::Usage;
  }
  return std::nullopt;
}

std::optional<int> ReadNumber(const QCommandLineParser& aParser, const QString& aName, int aLow, int aHigh) {
  bool ok = false;
  const QString text = aParser.value(aName);
  // toInt fails on empty or non-numeric text. So "--port 70000" parses but fails the range check,
  // while "abc" leaves ok false.
  const int value = text.toInt(&ok);
  if (!ok || value < aLow || value > aHigh) {
    PrintError(QStringLiteral("--%1 must be a whole number from %2 to %3, not '%4'").arg(aName).arg(aLow).arg(aHigh).arg(text));
    return std::nullopt;
  }
  return value;
}

std::optional<TSessionSettings> ReadSessionOptions(const QCommandLineParser& aParser) {
  TSessionSettings settings;
  settings.Host = aParser.value("host");
  if (settings.Host.isEmpty()) {
    PrintError(QStringLiteral("--host must not be empty"));
    return std::nullopt;
  }
  const auto port = ReadNumber(aParser, "port", 1, 65535);
  const auto timeout = ReadNumber(aParser, "timeout", 1, 86400);
  // The upper bound is the parser's own packet limit, cast to int for ReadNumber.
  const auto maxPacketSize =
      ReadNumber(aParser, "max-packet-size", MinPacketSizeOption, static_cast<int>(TMQTTParser::MaxPacketBytes));
  // All three numbers are read before this return, so each bad one prints its own error.
  if (!port || !timeout || !maxPacketSize) return std::nullopt;
  settings.Port = static_cast<quint16>(*port);
  settings.TimeoutSeconds = *timeout;
  settings.MaxPacketSize = *maxPacketSize;
  settings.Username = aParser.value("username");
  const auto password = ReadPassword(aParser);
  if (!password) return std::nullopt;
  settings.Password = *password;
  // Lengths are counted in UTF-8 bytes, the form the login carries, so most Chinese characters
  // count as three bytes each.
  for (const auto& [name, value] : {std::pair{"username", settings.Username}, std::pair{"password", settings.Password}}) {
    if (value.toUtf8().size() > static_cast<qsizetype>(TMQTTParser::MaxStringBytes)) {
      PrintError(QStringLiteral("the %1 must not be longer than %2 bytes in UTF-8")
                     .arg(QLatin1String(name))
                     .arg(TMQTTParser::MaxStringBytes));
      return std::nullopt;
    }
  }
  settings.Tls = aParser.isSet("tls");
  settings.CaFile = aParser.value("cafile");
  // --cafile is refused without --tls, and also when its value is empty.
  if (aParser.isSet("cafile") && (!settings.Tls || settings.CaFile.isEmpty())) {
    PrintError(QStringLiteral("--cafile needs --tls and a file name"));
    return std::nullopt;
  }
  settings.Verbose = aParser.isSet("verbose");
  return settings;
}

