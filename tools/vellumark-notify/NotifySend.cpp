// vellumark-notify send: publish one notice and wait until its QoS exchange has
// completed (PUBACK at QoS 1, PUBCOMP at QoS 2) before saying goodbye; at QoS 0
// the graceful close after the goodbye is the proof that it went out.
#include "CodePage.h"
#include "NoticeText.h"
#include "NotifyCommands.h"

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
  const QString json = NoticeJson(parser.value("title"), parser.value("content"), parser.isSet("more"), parser.value("url"));
  const auto payload = CodePage::Encode(json, codePage);
  if (!payload) {
    PrintError(QStringLiteral("the notice cannot be written in code page '%1'").arg(QString::fromLatin1(codePage)));
    return ExitCode::Usage;
  }

  TNotifySession session(*settings);
  TMQTTClient& client = session.Client();
  const auto qosType = static_cast<TMQTTQOSType>(*qos);
  std::uint16_t publishedID = 0;
  client.OnPublishAcknowledged = [&](std::uint16_t anID) {
    if (anID == publishedID) session.Finish(ExitCode::Ok);
  };
  auto publish = [&] {
    // At a later login the retry sweep re-issues the unanswered packet itself.
    if (publishedID != 0) return;
    publishedID = client.Publish(topic, payload->toStdString(), qosType, parser.isSet("retain"));
    if (publishedID == 0) return;  // refused: OnFailure has ended the command
    if (qosType == qtAT_MOST_ONCE) {
      // Nothing acknowledges QoS 0: the PUBLISH is out once the goodbye behind it closed the link gracefully.
      session.Finish(ExitCode::Ok, true);
      return;
    }
    session.SetDeadlineText(
        QStringLiteral("the broker did not acknowledge the notice within %1 s").arg(settings->TimeoutSeconds));
  };
  return session.Run(publish);
}
