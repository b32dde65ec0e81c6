// vellumark-notify: send notices to the notice topic and watch what arrives there,
// from a terminal. "vellumark-notify listen|send [options]"; --help for each.
#include <QCoreApplication>
#include <QStringDecoder>

#include <cstdio>

#include "NotifyCommands.h"
#include "NotifyOptions.h"

namespace {

// Qt reads the command line as UTF-8 and replaces what is not; such text must
// be refused rather than sent with replacement characters in it.
std::optional<int> FirstArgumentNotUtf8(int argc, char* argv[]) {
  for (int index = 1; index < argc; ++index) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ignored = decoder.decode(QByteArrayView(argv[index]));
    if (decoder.hasError()) return index;
  }
  return std::nullopt;
}

const char* const Usage =
    "Usage: vellumark-notify <command> [options]\n"
    "\n"
    "Commands:\n"
    "  listen   subscribe to the notice topic and print each message\n"
    "  send     publish one notice\n"
    "\n"
    "Run 'vellumark-notify <command> --help' for the options of a command.\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Qt's own event dispatcher costs fewer system calls per wake-up than the GLib
  // one, which counts under a flood of messages; a user's explicit choice stays.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("vellumark-notify");
  // Large buffered output: a flood of messages must not cost one write each.
  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

  if (const auto index = FirstArgumentNotUtf8(argc, argv)) {
    PrintError(QStringLiteral("argument %1 is not valid UTF-8").arg(*index));
    return ExitCode::Usage;
  }
  const QStringList args = QCoreApplication::arguments();
  const QString command = args.size() > 1 ? args.at(1) : QString();
  const QStringList rest = args.mid(1);
  if (command == "listen") return RunListen(rest);
  if (command == "send") return RunSend(rest);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(Usage, stdout);
    return ExitCode::Ok;
  }
  if (command.isEmpty())
    PrintError(QStringLiteral("no command given"));
  else
    PrintError(QStringLiteral("unknown command '%1'").arg(command));
  std::fputs(Usage, stderr);
  return ExitCode::Usage;
}
