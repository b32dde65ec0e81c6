// vellumark-notify send: publish one notice and wait until its QoS exchange has
// completed (PUBACK at QoS 1, PUBCOMP at QoS 2) before saying goodbye.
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
  bool published = false;
  auto finishWhenAnswered = [&] {
    if (published && client.InFlight.Count() == 0) session.Finish(ExitCode::Ok);
  };
  auto publish = [&] {
    // At a later login the retry sweep re-issues the unanswered packet itself.
    if (published) return;
    published = true;
    client.Publish(topic, payload->toStdString(), static_cast<TMQTTQOSType>(*qos), parser.isSet("retain"));
    finishWhenAnswered();
  };
  return session.Run(publish, finishWhenAnswered);
}
