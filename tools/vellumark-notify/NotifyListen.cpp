// vellumark-notify listen: subscribe, print one line once the broker has granted
// the subscription, then one line per message; exit after --count messages. With
// --notice-keys only notices signed by one of the keys are shown; every other message
// gets one line that says why it was dropped.
#include <QDateTime>
#include <QTimer>

#include "CodePage.h"
#include "NoticeKeys.h"
#include "NoticeText.h"
#include "NoticeVerifier.h"
#include "NotifyCommands.h"
#include "NotifyOptions.h"

namespace {
// A line buffer larger than this is given back after its message.
constexpr std::size_t LineKeptCapacity = 1 << 20;
}  // namespace

int RunListen(const QStringList& aArguments) {
  QCommandLineParser parser;
  AddSessionOptions(parser);
  parser.addOptions({
      {"topic", "Topic filter to subscribe to (default /velum).", "topic", "/velum"},
      {"qos", "Requested QoS, 0 to 2 (default 2).", "qos", "2"},
      {"count", "Exit after this many messages (default 0: never).", "count", "0"},
      {"codepage", "Code page of notice payloads (default: the local one).", "name"},
      {"session", "Keep a session on the broker under this client identifier (1 to 23 characters): what arrives "
                  "while away waits there for the next listen with the same identifier.", "id"},
      {"notice-keys", "Show only notices signed by one of these keys: 'id=BASE64;id=BASE64', each the base64 of a "
                      "raw Ed25519 public key.", "list"},
  });
  if (auto done = ParseCommandLine(parser, aArguments, "listen", "Subscribe and print each message.")) return *done;
  auto settings = ReadSessionOptions(parser);
  const auto qos = ReadNumber(parser, "qos", 0, 2);
  const auto count = ReadNumber(parser, "count", 0, 2147483647);
  if (!settings || !qos || !count) return ExitCode::Usage;
  if (parser.isSet("session")) {
    const QString id = parser.value("session");
    // MQTT 3.1 allows 23 characters; brokers refuse longer identifiers.
    if (id.isEmpty() || id.toUtf8().size() > 23) {
      PrintError(QStringLiteral("--session must be 1 to 23 bytes long"));
      return ExitCode::Usage;
    }
    settings->ClientId = id;
    settings->Clean = false;
  }
  const std::string topic = parser.value("topic").toStdString();
  if (topic.empty()) {
    PrintError(QStringLiteral("--topic must not be empty"));
    return ExitCode::Usage;
  }
  const QByteArray codePage = parser.isSet("codepage") ? parser.value("codepage").toLatin1() : CodePage::SystemName();
  // A code page that can write nothing, not even empty text, is one iconv does not know.
  if (!CodePage::Encode(QString(), codePage)) {
    PrintError(QStringLiteral("unknown code page '%1'").arg(QString::fromLatin1(codePage)));
    return ExitCode::Usage;
  }
  std::string keyError;
  auto keys = ParseNoticeKeys(parser.value("notice-keys").toStdString(), keyError);
  if (!keys) {
    PrintError(QStringLiteral("--notice-keys: %1").arg(QString::fromStdString(keyError)));
    return ExitCode::Usage;
  }
  if (parser.isSet("notice-keys") && keys->empty()) {
    PrintError(QStringLiteral("--notice-keys names no key"));
    return ExitCode::Usage;
  }
  TNoticeVerifier verifier(std::move(*keys));

  TNotifySession session(*settings);
  TMQTTClient& client = session.Client();
  bool announced = false;
  long long received = 0;
  std::string line;
  client.OnMsg = [&](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained) {
    if (*count > 0 && received >= *count) return;
    ++received;
    const TNoticeCheck check = verifier.Check(aTopic, aMessage, QDateTime::currentSecsSinceEpoch());
    if (check == TNoticeCheck::Shown) {
      const std::string_view shownPayload = DescribeMessage(line, aTopic, aMessage, aQos, aRetained, codePage);
      session.Print(line, shownPayload);
    } else {
      session.Print(DescribeDrop(line, aTopic, aQos, aRetained, NoticeCheckText(check)));
    }
    // The line of a large message does not keep its memory for the next one.
    if (line.capacity() > LineKeptCapacity) std::string().swap(line);
    // Leave after this event, so that its acknowledgement goes out before DISCONNECT.
    if (received == *count) QTimer::singleShot(0, &session, [&session] { session.Finish(ExitCode::Ok); });
  };
  client.OnSubscribed = [&](const std::string& aFilter, TMQTTQOSType aGranted) {
    if (announced || aFilter != topic) return;
    announced = true;
    session.Answered();
    session.ReachedBroker();
    session.Print("subscribed to " + topic + " at QoS " + std::to_string(aGranted));
  };
  client.OnSubscribeRefused = [&](const std::string& aFilter, bool) {
    if (aFilter == topic) session.Fail(SubscriptionRefusedText(topic));
  };
  return session.Run([&] {
    client.Subscribe(topic, static_cast<TMQTTQOSType>(*qos));
    if (!announced)
      session.AwaitAnswer(QStringLiteral("SUBSCRIBE"),
                          QStringLiteral("the account may not read %1").arg(QString::fromStdString(topic)));
  });
}
