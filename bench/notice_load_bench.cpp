// Notice load benchmark: what one large notice costs the running shell. The main window and the
// popup, built as the program builds them, take notices from a real mosquitto on a loopback port;
// mosquitto_pub publishes one notice per run. Each run is a process of its own, so its peak memory
// is its own. Per case: resident memory before the notice, the peak while it is handled, and the
// longest gap of a 10 ms heartbeat timer in the window's thread, that is the longest time the
// window did not answer. Beside them, ReadNoticePayload alone in a small process of its own: its
// time and the peak memory it adds, with every large block mapped and returned so that none hides
// in memory the process already holds. The "small" case is the floor every notice pays.
//
// Run under a display (xvfb-run -a bench_notice_load). VELLUMARK_BENCH_RUNS sets the runs per case
// (default 3); the table shows medians and ends with one RESULT line.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CodePage.h"
#include "DataHome.h"
#include "EventWait.h"
#include "Mosquitto.h"
#include "Notice.h"
#include "Processes.h"
#include "StartUp.h"
#include "Unit_Main.h"
#include "Unit_Msg.h"
#include "WindowWiring.h"

using namespace std::chrono_literals;

namespace {

// The packet limit under test; the payload sizes are built from it whatever the client's setting.
constexpr std::size_t PacketLimit = 1 << 20;
// A QoS 1 PUBLISH on "/velum" around 1 MiB: fixed header, 3 length bytes, topic, identifier.
constexpr std::size_t PublishOverhead = 1 + 3 + 2 + 6 + 2;
constexpr std::size_t LargestPayload = PacketLimit - PublishOverhead;

constexpr int HeartbeatMs = 10;
// After the notice has been handled: time for the popup's paint and layout to run.
constexpr auto SettleAfter = 1000ms;
constexpr auto HandledWithin = 60s;

struct TCase {
  const char* Name;
  std::string (*Payload)();
};

std::string SmallNotice() { return R"({"title":"t","content":"c","ismore":true})"; }

// {"title":"t","content":"c","x":[0,0,...]} of exactly aSize bytes.
std::string TinyItems(std::size_t aSize) {
  std::string payload = R"({"title":"t","content":"c","x":[0)";
  const std::string tail = "]}";
  while (payload.size() + 2 + tail.size() <= aSize) payload += ",0";
  payload.append(aSize - payload.size() - tail.size(), ' ');
  return payload + tail;
}

// Title and content each about half the packet, Chinese, Latin and emoji.
std::string LongTexts() {
  const std::string unit = "通知 notice 😀 ";
  const std::size_t each = (LargestPayload - 40) / 2;
  std::string text;
  while (text.size() + unit.size() <= each) text += unit;
  return R"({"title":")" + text + R"(","content":")" + text + R"("})";
}

const std::vector<TCase> Cases{
    {"small", SmallNotice},
    {"items_1mib", [] { return TinyItems(LargestPayload); }},
    {"over_limit", [] { return TinyItems(LargestPayload + 1); }},
    {"texts_1mib", LongTexts},
};

double StatusMb(const char* aField) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(aField)) return line.mid(qstrlen(aField)).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

// Writing 5 sets the peak resident size back to the present one.
void ResetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// One run of the window in this process: prints "run ..." with its figures.
int RunWindow(int argc, char** argv, const TCase& aCase) {
  StartUp::PrepareProcess();
  QApplication app(argc, argv);

  TestSupport::TMosquitto broker;
  // The client keeps its identifier in a data folder of its own, not the user's.
  const TestSupport::TDataHome dataHome;
  QTemporaryDir appDir;
  QFile config(appDir.filePath(QStringLiteral("config.ini")));
  if (!config.open(QIODevice::WriteOnly)) return 1;
  config.write("[config]\r\nsign=bench\r\nname=Bench\r\n");
  config.close();
  // Nothing listens there: the window shows its error page without leaving the machine.
  TMainSettings settings = TMainSettings::Compiled();
  settings.HomeBaseUrl = QStringLiteral("http://127.0.0.1:%1/").arg(TestSupport::FreeLoopbackPort());
  settings.BrokerPort = broker.Port();

  TForm_Main main(appDir.path(), nullptr, settings);
  TForm_Msg msg;
  ConnectWindows(main, msg);
  bool pageDone = false;
  QObject::connect(main.Chromium1, &QWebEngineView::loadFinished, [&] { pageDone = true; });

  int delivered = 0;
  bool skipped = false;
  TMQTTClient& client = *main.MQTTClient1;
  client.OnMon = [&](const std::string& aText) { skipped = skipped || aText.find(" skipped: ") != std::string::npos; };
  client.OnMsg = [&, handler = client.OnMsg](const std::string& aTopic, const std::string& aMessage,
                                             TMQTTQOSType aQos, bool aRetained) {
    handler(aTopic, aMessage, aQos, aRetained);
    ++delivered;
  };
  client.Activate(true);
  main.show();
  if (!TestSupport::WaitUntil([&] { return broker.LogContains("Sending SUBACK"); }, 30s)) {
    std::fprintf(stderr, "no subscription: %s\n", broker.Log().c_str());
    return 1;
  }
  TestSupport::WaitUntil([&] { return pageDone; }, 20s);
  TestSupport::RunEventsFor(1500ms);

  const std::string payload = aCase.Payload();
  ResetPeak();
  const double baseMb = StatusMb("VmRSS:");
  TestSupport::TChildProcess publisher({"mosquitto_pub", "-V", "mqttv31", "-h", "127.0.0.1", "-p",
                                        std::to_string(broker.Port()), "-t", "/velum", "-q", "1", "-s"},
                                       payload);

  // Started after the publisher's fork, so the fork's own pause is not counted.
  QElapsedTimer beat;
  qint64 longestGap = 0;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, beat.restart());
  });
  beat.start();
  heartbeat.start(HeartbeatMs);
  const bool handled = TestSupport::WaitUntil([&] { return delivered > 0 || skipped; }, HandledWithin);
  TestSupport::RunEventsFor(SettleAfter);
  heartbeat.stop();
  longestGap = std::max(longestGap, beat.elapsed());
  const double peakMb = StatusMb("VmHWM:");
  publisher.Wait(10s);

  std::printf("run payload_bytes=%zu handled=%d shown=%d caption_chars=%lld body_chars=%lld base_mb=%.1f "
              "peak_mb=%.1f grew_mb=%.1f stall_ms=%lld\n",
              payload.size(), handled ? 1 : 0, delivered > 0 && msg.isVisible() ? 1 : 0,
              static_cast<long long>(msg.windowTitle().size()), static_cast<long long>(msg.Label1->text().size()),
              baseMb, peakMb, peakMb - baseMb, static_cast<long long>(longestGap));
  std::fflush(stdout);
  return handled ? 0 : 1;
}

// ReadNoticePayload alone in this process: prints "read ..." with the peak memory of the first
// reading and the best time of three.
int RunRead(const TCase& aCase) {
  // Every block of 64 KiB or more is mapped on its own and unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 64 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 10);
  const std::string payload = aCase.Payload();
  ReadNoticePayload(SmallNotice(), CodePage::SystemName());  // the code page's one-time set-up
  ResetPeak();
  const double baseMb = StatusMb("VmRSS:");
  double peakMb = 0;
  qint64 bestNs = 0;
  for (int i = 0; i < 3; ++i) {
    QElapsedTimer read;
    read.start();
    const bool notice = ReadNoticePayload(payload, CodePage::SystemName()).has_value();
    const qint64 ns = read.nsecsElapsed();
    if (!notice) return 1;
    if (i == 0) peakMb = StatusMb("VmHWM:");
    bestNs = i == 0 ? ns : std::min(bestNs, ns);
  }
  std::printf("read read_mb=%.2f read_ms=%.2f\n", peakMb - baseMb, static_cast<double>(bestNs) / 1e6);
  return 0;
}

double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

// "key=value" fields of a run line.
std::map<std::string, std::string> Fields(const std::string& aLine) {
  std::map<std::string, std::string> fields;
  std::istringstream words(aLine);
  for (std::string word; words >> word;)
    if (const auto at = word.find('='); at != std::string::npos) fields[word.substr(0, at)] = word.substr(at + 1);
  return fields;
}

std::string SelfPath() {
  std::vector<char> path(4096);
  const ssize_t size = readlink("/proc/self/exe", path.data(), path.size() - 1);
  return size > 0 ? std::string(path.data(), static_cast<std::size_t>(size)) : std::string();
}

// The fields of the line starting with aTag that a child run printed, or nothing when it failed.
std::map<std::string, std::string> RunChild(const std::string& aSelf, const char* aMode, const TCase& aCase,
                                            const std::string& aTag) {
  const TestSupport::TProcessResult r = TestSupport::RunProcess({aSelf, aMode, aCase.Name}, 180s);
  const auto at = r.Out.find(aTag + ' ');
  if (r.ExitCode != 0 || at == std::string::npos) {
    std::fprintf(stderr, "%s %s failed (exit %d): %s%s\n", aMode, aCase.Name, r.ExitCode, r.Out.c_str(), r.Err.c_str());
    return {};
  }
  return Fields(r.Out.substr(at, r.Out.find('\n', at) - at));
}

int RunAll() {
  const char* runsText = std::getenv("VELLUMARK_BENCH_RUNS");
  const int runs = std::max(1, std::atoi(runsText ? runsText : "3"));
  const std::string self = SelfPath();
  std::printf("notice load: real main window and popup, mosquitto on loopback, packet limit %zu bytes, %d runs/case\n",
              PacketLimit, runs);
  std::printf("%-11s %13s %6s %8s %8s %8s %9s %8s %8s %8s\n", "case", "payload_bytes", "shown", "base_MB", "peak_MB",
              "grew_MB", "stall_ms", "read_MB", "read_ms", "caption");
  std::string result = "RESULT";
  for (const TCase& c : Cases) {
    std::map<std::string, std::vector<double>> figures;
    std::map<std::string, std::string> window;
    for (int run = 0; run < runs; ++run) {
      window = RunChild(self, "--window", c, "run");
      const std::map<std::string, std::string> read = RunChild(self, "--read", c, "read");
      if (window.empty() || read.empty()) return 1;
      for (const char* key : {"base_mb", "peak_mb", "grew_mb", "stall_ms"}) figures[key].push_back(std::stod(window[key]));
      for (const char* key : {"read_mb", "read_ms"}) figures[key].push_back(std::stod(read.at(key)));
    }
    auto median = [&](const char* aKey) { return Median(figures[aKey]); };
    std::printf("%-11s %13s %6s %8.1f %8.1f %8.1f %9.0f %8.2f %8.2f %8s\n", c.Name, window["payload_bytes"].c_str(),
                window["shown"].c_str(), median("base_mb"), median("peak_mb"), median("grew_mb"), median("stall_ms"),
                median("read_mb"), median("read_ms"), window["caption_chars"].c_str());
    char line[320];
    std::snprintf(line, sizeof line,
                  " %s_peak_mb=%.1f %s_grew_mb=%.1f %s_stall_ms=%.0f %s_read_mb=%.2f %s_read_ms=%.2f %s_shown=%s", c.Name,
                  median("peak_mb"), c.Name, median("grew_mb"), c.Name, median("stall_ms"), c.Name, median("read_mb"),
                  c.Name, median("read_ms"), c.Name, window["shown"].c_str());
    result += line;
  }
  std::printf("%s\n", result.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine refuses its sandbox as root; the log level keeps its messages off the table.
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
  if (argc == 3) {
    const std::string mode = argv[1];
    for (const TCase& c : Cases) {
      if (c.Name != std::string(argv[2])) continue;
      if (mode == "--read") return RunRead(c);
      int appArgc = 1;
      if (mode == "--window") return RunWindow(appArgc, argv, c);
    }
    std::fprintf(stderr, "usage: bench_notice_load [--window|--read CASE]\n");
    return 2;
  }
  return RunAll();
}
