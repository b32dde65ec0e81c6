// vellumark-notify send: publish one notice and wait until its QoS exchange has
// completed (PUBACK at QoS 1, PUBCOMP at QoS 2) before saying goodbye; at QoS 0 a
// PINGRESP after the PUBLISH is the proof that the broker read it. With --confirm the
// notice must also come back on a subscription made first: a broker may take a notice
// it will not deliver (an account that may not publish there). With --sign-key the
// notice carries a signature line (NoticeSignature.h) for the topic it goes to.
#include <sys/stat.h>

#include <QDateTime>
#include <QRegularExpression>

#include "CodePage.h"
#include "Notice.h"
#include "NoticeKeys.h"
#include "NoticeSignature.h"
#include "NoticeText.h"
#include "NotifyCommands.h"
#include "NotifyOptions.h"

namespace {

// Seconds from "90", "90s", "15m", "12h" or "7d"; nullopt for anything else or for zero.
std::optional<std::int64_t> ReadDuration(const QString& aText) {
  static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})([smhd]?)$"));
  const QRegularExpressionMatch match = form.match(aText);
  if (!match.hasMatch()) return std::nullopt;
  const std::int64_t count = match.captured(1).toLongLong();
  const QString unit = match.captured(2);
  const std::int64_t scale = unit == u"m" ? 60 : unit == u"h" ? 3600 : unit == u"d" ? 86400 : 1;
  if (count == 0) return std::nullopt;
  return count * scale;
}

// The signer of --sign-key, after the checks of the file and of --key-id; nullopt after printing why.
std::optional<TNoticeSigner> ReadSigner(const QCommandLineParser& aParser) {
  const std::string path = aParser.value("sign-key").toStdString();
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    PrintError(QStringLiteral("the signing key %1 may be read by others (mode %2); chmod 600 it")
                   .arg(QString::fromStdString(path))
                   .arg(status.st_mode & 0777, 4, 8, QLatin1Char('0')));
    return std::nullopt;
  }
  std::string error;
  auto signer = TNoticeSigner::FromPemFile(path, error);
  if (!signer) PrintError(QString::fromStdString(error));
  return signer;
}

}  // namespace

int RunSend(const QStringList& aArguments) {
  QCommandLineParser parser;
  AddSessionOptions(parser);
  parser.addOptions({
      {"topic", "Topic to publish to (default /velum).", "topic", "/velum"},
      {"title", "The notice's title.", "text"},
      {"content", "The notice's text.", "text"},
      {"more", "Mark the notice as having more to read."},
      {"url", "Address the notice's \"more\" link opens.", "url"},
      {"qos", "QoS, 0 to 2 (default 2).", "qos", "2"},
      {"retain", "Ask the broker to retain the notice."},
      {"codepage", "Code page of the payload, e.g. GBK (default: the local one).", "name"},
      {"sign-key", "Sign the notice with this Ed25519 private key (PEM, as 'openssl genpkey -algorithm ed25519' "
                   "writes it; readable by its owner alone).", "file"},
      {"key-id", "With --sign-key, the id under which desktops know its public key.", "id"},
      {"confirm", "Subscribe to the topic first and succeed only once the broker has delivered the notice back."},
      {"valid-for", "With --sign-key, how long the notice may be shown: seconds, or a number with s, m, h or d "
                    "(default 1d).", "duration", "1d"},
  });
  if (auto done = ParseCommandLine(parser, aArguments, "send", "Publish one notice.")) return *done;
  const auto settings = ReadSessionOptions(parser);
  const auto qos = ReadNumber(parser, "qos", 0, 2);
  if (!settings || !qos) return ExitCode::Usage;
  if (!parser.isSet("title") || !parser.isSet("content")) {
    PrintError(QStringLiteral("send needs --title and --content"));
    return ExitCode::Usage;
  }
  const std::string topic = parser.value("topic").toStdString();
  if (topic.empty() || topic.find_first_of("+#") != std::string::npos) {
    PrintError(QStringLiteral("--topic must be a topic name without wildcards"));
    return ExitCode::Usage;
  }
  const QByteArray codePage = parser.isSet("codepage") ? parser.value("codepage").toLatin1() : CodePage::SystemName();
  // The own copy of --confirm is told from any other by a marker no other notice carries.
  const QString marker = parser.isSet("confirm") ? QString::fromStdString(NewNoticeId()) : QString();
  const QString json =
      NoticeJson(parser.value("title"), parser.value("content"), parser.isSet("more"), parser.value("url"), marker);
  const auto payload = CodePage::Encode(json, codePage);
  if (!payload) {
    PrintError(QStringLiteral("the notice cannot be written in code page '%1'").arg(QString::fromLatin1(codePage)));
    return ExitCode::Usage;
  }
  std::string sent = payload->toStdString();
  if (parser.isSet("sign-key") || parser.isSet("key-id") || parser.isSet("valid-for")) {
    const std::string keyId = parser.value("key-id").toStdString();
    const auto validFor = ReadDuration(parser.value("valid-for"));
    if (!parser.isSet("sign-key") || !IsNoticeKeyId(keyId)) {
      PrintError(QStringLiteral("signing needs --sign-key and --key-id (1 to 32 letters, digits, '_', '-' or '.')"));
      return ExitCode::Usage;
    }
    if (!validFor) {
      PrintError(QStringLiteral("--valid-for must be a positive number of seconds, or one with s, m, h or d"));
      return ExitCode::Usage;
    }
    const auto signer = ReadSigner(parser);
    if (!signer) return ExitCode::Usage;
    sent = signer->Sign(topic, sent, keyId, QDateTime::currentSecsSinceEpoch() + *validFor, NewNoticeId());
  }

  TNotifySession session(*settings);
  TMQTTClient& client = session.Client();
  const auto qosType = static_cast<TMQTTQOSType>(*qos);
  const bool confirm = parser.isSet("confirm");
  const int seconds = settings->TimeoutSeconds;
  bool acknowledged = false;
  bool delivered = false;
  std::uint16_t publishedID = 0;
  // Done when the broker has taken the notice and, with --confirm, delivered the own copy back.
  auto settle = [&] {
    if (!acknowledged) return;
    if (!confirm || delivered) {
      session.Finish(ExitCode::Ok);
      return;
    }
    session.SetDeadlineText(QStringLiteral("the broker took the notice but did not deliver it within %1 s "
                                           "(the account may not publish to %2, or not read it)")
                                .arg(seconds)
                                .arg(QString::fromStdString(topic)));
  };
  client.OnPublishAcknowledged = [&](std::uint16_t anID) {
    if (anID != publishedID || acknowledged) return;
    acknowledged = true;
    session.Answered();
    settle();
  };
  client.OnMsg = [&](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType, bool aRetained) {
    if (!confirm || delivered || aRetained || aTopic != topic || aMessage != sent) return;
    delivered = true;
    settle();
  };
  auto publish = [&] {
    // At a later login the retry sweep re-issues the unanswered packet itself.
    if (publishedID != 0) return;
    publishedID = client.Publish(topic, sent, qosType, parser.isSet("retain"));
    if (publishedID == 0) return;  // refused: OnFailure has ended the command
    session.AwaitAnswer(QStringLiteral("PUBLISH"),
                        QStringLiteral("the account may not publish to %1").arg(QString::fromStdString(topic)));
    session.SetDeadlineText(QStringLiteral("the broker did not acknowledge the notice within %1 s").arg(seconds));
    // Nothing acknowledges QoS 0: a PINGRESP behind the PUBLISH shows that the broker has read it.
    if (qosType == qtAT_MOST_ONCE) {
      session.AfterBrokerRead([&] {
        acknowledged = true;
        session.Answered();
        settle();
      });
    }
  };
  client.OnSubscribed = [&](const std::string& aFilter, TMQTTQOSType) {
    if (aFilter != topic || publishedID != 0) return;
    session.Answered();
    publish();
  };
  client.OnSubscribeRefused = [&](const std::string& aFilter, bool) {
    if (aFilter == topic) session.Fail(SubscriptionRefusedText(topic));
  };
  return session.Run([&] {
    if (!confirm) {
      publish();
    } else if (publishedID == 0) {
      // The own copy can only come back on a subscription made before the notice goes out.
      client.Subscribe(topic, qtAT_LEAST_ONCE);
      session.AwaitAnswer(QStringLiteral("SUBSCRIBE"),
                          QStringLiteral("the account may not read %1").arg(QString::fromStdString(topic)));
      session.SetDeadlineText(QStringLiteral("the broker did not answer the subscription within %1 s").arg(seconds));
    }
  });
}
