// bench_fanout_desktops: many simulated desktops in one process, each the project's own
// client on its Qt binding, set up as the notice program sets up its own (persistent
// session under a fixed identifier, keep-alive 10 s, "/velum" subscribed at QoS 2 at
// every login). Run by bench/fanout, which reads what happens from standard output, one
// event a line, with the time in microseconds of the system's monotonic clock:
//
//   memory <rss bytes> <desktops online>    at the start, and once all have logged in
//   attempt <desktop> <us>                  a connection attempt starts
//   online <desktop> <us>                   the login was accepted
//   subscribed <desktop> <us>               the subscription was granted
//   offline <desktop> <us>                  the connection ended
//   msg <desktop> <us> <payload>            a message arrived
//
// --ramp switches the desktops on at that many a second instead of all at once.
// It ends on SIGTERM, when standard input closes, or after --seconds, whichever comes first.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MQTTQtLink.h"
#include "MQTTQtTimers.h"
#include "uMQTTComps.h"

namespace {

long long NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  long long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The Qt link, with every connection attempt told before it starts.
class TCountedLink : public IMQTTLink {
 public:
  explicit TCountedLink(std::function<void()> anAttempt) : FAttempt(std::move(anAttempt)) {
    FLink.OnConnected = [this](int anError) {
      if (OnConnected) OnConnected(anError);
    };
    FLink.OnData = [this](std::string_view aBytes) {
      if (OnData) OnData(aBytes);
    };
    FLink.OnClosed = [this](int anError) {
      if (OnClosed) OnClosed(anError);
    };
  }
  void Connect(const std::string& aHost, std::uint16_t aPort) override {
    FAttempt();
    FLink.Connect(aHost, aPort);
  }
  TState State() const override { return FLink.State(); }
  void Send(std::string_view aBytes) override { FLink.Send(aBytes); }
  void CloseDelayed() override { FLink.CloseDelayed(); }
  void Close() override { FLink.Close(); }
  std::uint16_t LocalPort() const override { return FLink.LocalPort(); }

 private:
  std::function<void()> FAttempt;
  TMQTTQtLink FLink;
};

// The Qt timers; with a fixed delay, every draw is the middle of its range, which gives
// the reconnect delay every client had before it was spread: 6000 ms.
class TBenchTimers : public TMQTTQtTimers {
 public:
  explicit TBenchTimers(bool aFixedDelay) : FFixedDelay(aFixedDelay) {}
  std::uint32_t Draw(std::uint32_t aBound) override {
    return FFixedDelay ? aBound / 2 : TMQTTQtTimers::Draw(aBound);
  }

 private:
  bool FFixedDelay;
};

struct TOptions {
  std::string Host = "127.0.0.1";
  int Port = 1883;
  int Count = 1000;
  int First = 0;  // the index of the first desktop here, for identifiers unique across processes
  int Seconds = 600;
  int Ramp = 0;   // desktops switched on per second; 0: all at once

  bool FixedDelay = false;
  std::string Topic = "/velum";
};

int Usage() {
  std::fprintf(stderr,
               "Usage: bench_fanout_desktops --port P [--host H] [--count N] [--first I] [--seconds S] "
               "[--ramp PER_SECOND] [--fixed-delay] [--topic T]\n");
  return 2;
}

int g_SignalPipe[2] = {-1, -1};

void OnTerm(int) {
  const char byte = 0;
  [[maybe_unused]] const auto ignored = write(g_SignalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  TOptions options;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--fixed-delay") {
      options.FixedDelay = true;
    } else if (arg == "--host" && hasValue) {
      options.Host = args[++i].toStdString();
    } else if (arg == "--port" && hasValue) {
      options.Port = args[++i].toInt();
    } else if (arg == "--count" && hasValue) {
      options.Count = args[++i].toInt();
    } else if (arg == "--first" && hasValue) {
      options.First = args[++i].toInt();
    } else if (arg == "--seconds" && hasValue) {
      options.Seconds = args[++i].toInt();
    } else if (arg == "--ramp" && hasValue) {
      options.Ramp = args[++i].toInt();
    } else if (arg == "--topic" && hasValue) {
      options.Topic = args[++i].toStdString();
    } else {
      return Usage();
    }
  }
  if (options.Port <= 0 || options.Port > 65535 || options.Count <= 0 || options.Seconds <= 0 || options.Ramp < 0)
    return Usage();

  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  QTimer flush;
  QObject::connect(&flush, &QTimer::timeout, [] { std::fflush(stdout); });
  flush.start(50);

  // SIGTERM and the end of standard input both end the run through the event loop.
  if (pipe(g_SignalPipe) != 0) return 1;
  signal(SIGTERM, OnTerm);
  QSocketNotifier termNotifier(g_SignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&termNotifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  QSocketNotifier inputNotifier(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&inputNotifier, &QSocketNotifier::activated, [&inputNotifier] {
    char buffer[256];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      inputNotifier.setEnabled(false);
      QCoreApplication::quit();
    }
  });
  QTimer::singleShot(options.Seconds * 1000, [] { QCoreApplication::quit(); });

  std::printf("memory %lld 0\n", ResidentBytes());
  std::vector<std::unique_ptr<TMQTTClient>> desktops;
  desktops.reserve(static_cast<std::size_t>(options.Count));
  std::vector<bool> everSubscribed(static_cast<std::size_t>(options.Count), false);
  int subscribedOnce = 0;
  for (int index = 0; index < options.Count; ++index) {
    const int desktop = options.First + index;
    auto client = std::make_unique<TMQTTClient>(
        std::make_unique<TCountedLink>([desktop] { std::printf("attempt %d %lld\n", desktop, NowMicroseconds()); }),
        std::make_unique<TBenchTimers>(options.FixedDelay));
    TMQTTClient* raw = client.get();
    raw->SetHost(options.Host);
    raw->SetPort(options.Port);
    raw->SetClientID("fan" + std::to_string(desktop));
    raw->SetKeepAlive(10);
    raw->SetMaxRetries(8);
    raw->SetRetryTime(60);
    raw->SetClean(false);
    raw->OnOnline = [raw, desktop, &options] {
      std::printf("online %d %lld\n", desktop, NowMicroseconds());
      raw->Subscribe(options.Topic, qtEXACTLY_ONCE);
    };
    raw->OnOffline = [desktop](bool) { std::printf("offline %d %lld\n", desktop, NowMicroseconds()); };
    raw->OnSubscribed = [&, index, desktop](const std::string&, TMQTTQOSType) {
      std::printf("subscribed %d %lld\n", desktop, NowMicroseconds());
      if (everSubscribed[static_cast<std::size_t>(index)]) return;
      everSubscribed[static_cast<std::size_t>(index)] = true;
      if (++subscribedOnce == options.Count) std::printf("memory %lld %d\n", ResidentBytes(), options.Count);
    };
    raw->OnMsg = [desktop](const std::string&, const std::string& aMessage, TMQTTQOSType, bool) {
      std::printf("msg %d %lld %s\n", desktop, NowMicroseconds(), aMessage.c_str());
    };
    desktops.push_back(std::move(client));
  }
  // Switched on all at once, or a tenth of the ramp's rate every 100 ms.
  std::size_t switchedOn = 0;
  QTimer ramp;
  const std::size_t step = options.Ramp > 0 ? std::max(1, options.Ramp / 10) : desktops.size();
  QObject::connect(&ramp, &QTimer::timeout, [&] {
    for (std::size_t n = 0; n < step && switchedOn < desktops.size(); ++n) desktops[switchedOn++]->Activate(true);
    if (switchedOn == desktops.size()) ramp.stop();
  });
  ramp.start(100);
  const int code = QCoreApplication::exec();
  std::fflush(stdout);
  return code;
}
