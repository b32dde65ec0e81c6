// vellumark-notify listen against a scripted hostile broker (hostile_broker.py,
// beside this file): each case is one misbehaving first connection, and every
// later connection is an honest one that sends a single message (at QoS 2 on the
// identifier the client still holds, where the first connection left one held).
// Asserted is what a user would notice: the listener keeps running, its memory
// stays within the client's bounds, a bad link is closed and joined again after
// the reconnect delay, and nothing is shown but the honest message.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EventWait.h"
#include "Processes.h"
#include "TempFolder.h"
#include "uMQTTComps.h"

using namespace std::chrono_literals;
using TestSupport::TChildProcess;
using TestSupport::WaitUntil;

namespace {

const std::string Notify = VELLUMARK_NOTIFY_PATH;

// The client waits this long after a closed link before it connects again, spread evenly.
constexpr double ReconnectDelayMinSeconds = 5.0;
constexpr double ReconnectDelayMaxSeconds = 7.0;
constexpr double ReconnectSlackSeconds = 3.0;
constexpr double MiB = 1024.0 * 1024.0;
constexpr double HeldBoundMiB = static_cast<double>(TMQTTClient::DefaultMaxHeldBytes) / MiB;
constexpr double ShownSeconds = 15;

// What the broker prints: "<seconds> <connection> <event> [detail]".
struct TBrokerEvent {
  double At = 0;
  int Connection = 0;
  std::string What;  // the event with its detail, e.g. "recv PUBACK 7"
};

// hostile_broker.py as a child process, killed by its pid when the test ends. Its
// first connection holds before the hostile part until Go().
class THostileBroker {
 public:
  explicit THostileBroker(const std::string& aScenario)
      : FFolder("vellumark-hostile"),
        FProcess({"python3", VELLUMARK_HOSTILE_BROKER, "--scenario", aScenario, "--go", FFolder.Path() + "/go"}) {}

  // The port it listens on, or 0 when it did not say within the limit.
  std::uint16_t Port() {
    std::uint16_t port = 0;
    WaitUntil(
        [&] {
          std::istringstream out(Log());
          std::string word;
          if (out >> word && word == "PORT") out >> port;
          return port != 0;
        },
        15s);
    return port;
  }

  void Go() const { std::ofstream(FFolder.Path() + "/go").put('\n'); }

  std::vector<TBrokerEvent> Events() const {
    std::vector<TBrokerEvent> events;
    std::istringstream out(Log());
    std::string line;
    while (std::getline(out, line)) {
      std::istringstream fields(line);
      TBrokerEvent event;
      if (!(fields >> event.At >> event.Connection)) continue;
      std::getline(fields >> std::ws, event.What);
      events.push_back(std::move(event));
    }
    return events;
  }

  // When aConnection first logged exactly anEvent.
  std::optional<double> When(int aConnection, const std::string& anEvent) const {
    for (const TBrokerEvent& event : Events())
      if (event.Connection == aConnection && event.What == anEvent) return event.At;
    return std::nullopt;
  }

  // When aConnection ended, by the client ("closed") or by the broker ("hangup").
  std::optional<double> Ended(int aConnection) const {
    for (const TBrokerEvent& event : Events())
      if (event.Connection == aConnection && (event.What == "closed" || event.What == "hangup")) return event.At;
    return std::nullopt;
  }

  int Connections() const {
    int count = 0;
    for (const TBrokerEvent& event : Events()) count += event.What == "open";
    return count;
  }

  std::string Log() const { return FProcess.OutputSoFar(); }

 private:
  TestSupport::TTempFolder FFolder;
  TChildProcess FProcess;
};

struct TMemory {
  double PeakMiB = 0;      // VmHWM
  double ResidentMiB = 0;  // VmRSS
};

std::optional<TMemory> ReadMemory(pid_t aPid) {
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  std::optional<double> peak;
  std::optional<double> resident;
  std::string key;
  double kib = 0;
  while (status >> key) {
    if ((key == "VmHWM:" || key == "VmRSS:") && status >> kib) (key == "VmHWM:" ? peak : resident) = kib / 1024.0;
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  if (!peak || !resident) return std::nullopt;
  return TMemory{*peak, *resident};
}

// A line cut short enough to read in a failure message.
std::string Readable(const std::string& aLine) {
  constexpr std::size_t Kept = 160;
  if (aLine.size() <= Kept) return aLine;
  return aLine.substr(0, Kept) + "... (" + std::to_string(aLine.size()) + " bytes)";
}

// The lines a user reads without --verbose: everything but the monitor texts.
std::vector<std::string> ShownLines(const std::string& anOutput) {
  std::vector<std::string> lines;
  std::istringstream in(anOutput);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("mon: ", 0) != 0) lines.push_back(Readable(line));
  return lines;
}

// The first and last lines of a log, for a failure message: a flood logs thousands.
std::string Abridged(const std::string& aLog) {
  constexpr std::size_t Ends = 15;
  std::vector<std::string> lines;
  std::istringstream in(aLog);
  std::string line;
  while (std::getline(in, line)) lines.push_back(Readable(line));
  std::string text;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index == Ends && lines.size() > 2 * Ends)
      text += "... " + std::to_string(lines.size() - 2 * Ends) + " lines left out ...\n";
    if (index >= Ends && index + Ends < lines.size()) continue;
    text += lines[index] + "\n";
  }
  return text;
}

bool Contains(const std::string& aText, const std::string& aPart) { return aText.find(aPart) != std::string::npos; }

enum class TLink { Kept, ClosedAndRejoined };

struct THostileCase {
  const char* Name;
  const char* Scenario;                      // hostile_broker.py --scenario
  std::vector<std::string> Options;          // listener options beyond "listen --verbose --timeout 60"
  TLink Link;
  double ClosedWithinSeconds;                // after the hostile part began, for a closed link
  std::vector<std::string> Monitor;          // monitor texts the listener prints
  std::vector<std::string> Received;         // events the broker logs on the first connection
  std::vector<std::string> NeverReceived;    // ... and events it must not log there
  std::string Shown;                         // the payload of the one message shown
  double PeakRiseLimitMiB;                   // how far the listener's peak memory may rise
  double ShownWithinSeconds = ShownSeconds;  // after the close, or after the hostile part began on a kept link
  int ShownQos = 1;                          // the QoS the shown message arrived at
};

void PrintTo(const THostileCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

std::string Seconds(std::optional<double> aValue) {
  if (!aValue) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", *aValue);
  return text;
}

class HostileBrokerTest : public ::testing::TestWithParam<THostileCase> {};

TEST_P(HostileBrokerTest, ListenerOutlastsTheBrokerAndShowsOnlyTheHonestMessage) {
  const THostileCase& hostile = GetParam();
  THostileBroker broker(hostile.Scenario);
  const std::uint16_t port = broker.Port();
  ASSERT_NE(port, 0) << Abridged(broker.Log());
  // A generous timeout: the first login may only succeed on the second connection.
  std::vector<std::string> argv{Notify, "listen", "--verbose", "--timeout", "60", "--port", std::to_string(port)};
  argv.insert(argv.end(), hostile.Options.begin(), hostile.Options.end());
  TChildProcess listener(argv);

  ASSERT_TRUE(WaitUntil([&] { return broker.When(1, "hold").has_value(); }, 15s))
      << Abridged(broker.Log()) << Abridged(listener.OutputSoFar());
  const std::optional<TMemory> before = ReadMemory(listener.Pid());
  ASSERT_TRUE(before) << "no memory figures for the listener";
  broker.Go();
  ASSERT_TRUE(WaitUntil([&] { return broker.When(1, "act").has_value(); }, 10s)) << Abridged(broker.Log());
  const double act = *broker.When(1, "act");

  std::optional<double> closedAfter;
  std::optional<double> rejoinedAfter;
  if (hostile.Link == TLink::ClosedAndRejoined) {
    const auto closeLimit = std::chrono::milliseconds(static_cast<int>((hostile.ClosedWithinSeconds + 2) * 1000));
    EXPECT_TRUE(WaitUntil([&] { return broker.Ended(1).has_value(); }, closeLimit)) << "the link stayed open";
    if (const auto ended = broker.Ended(1)) {
      closedAfter = *ended - act;
      EXPECT_LE(*closedAfter, hostile.ClosedWithinSeconds);
      const auto rejoinLimit =
          std::chrono::milliseconds(static_cast<int>((ReconnectDelayMaxSeconds + ReconnectSlackSeconds + 2) * 1000));
      EXPECT_TRUE(WaitUntil([&] { return broker.When(2, "open").has_value(); }, rejoinLimit)) << "no second connection";
      if (const auto opened = broker.When(2, "open")) {
        rejoinedAfter = *opened - *ended;
        // Neither hammering the broker nor giving up on it.
        EXPECT_GE(*rejoinedAfter, ReconnectDelayMinSeconds - 1);
        EXPECT_LE(*rejoinedAfter, ReconnectDelayMaxSeconds + ReconnectSlackSeconds);
      }
    }
  }
  const std::string shown =
      "topic=/velum qos=" + std::to_string(hostile.ShownQos) + " retained=no payload=" + hostile.Shown;
  const auto shownLimit = std::chrono::milliseconds(static_cast<int>(hostile.ShownWithinSeconds * 1000));
  EXPECT_TRUE(WaitUntil([&] { return Contains(listener.OutputSoFar(), shown + "\n"); }, shownLimit)) << "not shown";
  const std::optional<TMemory> after = ReadMemory(listener.Pid());

  EXPECT_FALSE(listener.Finished()) << "the listener ended (exit code " << listener.Wait(0ms).ExitCode
                                    << ", -1 for a signal): " << listener.Wait(0ms).Err;
  // The listener may print a monitor text after the message, and the broker logs what it
  // receives (an acknowledgement of the message, say) after the listener has printed it.
  for (const std::string& text : hostile.Monitor)
    EXPECT_TRUE(WaitUntil([&] { return Contains(listener.OutputSoFar(), "mon: " + text + "\n"); }, 10s))
        << "missing monitor text: " << text;
  for (const std::string& event : hostile.Received)
    EXPECT_TRUE(WaitUntil([&] { return broker.When(1, event).has_value(); }, 10s))
        << "the broker did not log " << event;
  const std::string out = listener.OutputSoFar();
  EXPECT_EQ(ShownLines(out), (std::vector<std::string>{"subscribed to /velum at QoS 2", Readable(shown)}));
  for (const std::string& event : hostile.NeverReceived)
    EXPECT_FALSE(broker.When(1, event).has_value()) << "the broker logged " << event;
  if (hostile.Link == TLink::Kept) {
    EXPECT_FALSE(broker.Ended(1).has_value()) << "the link was closed";
    EXPECT_EQ(broker.Connections(), 1);
  } else {
    EXPECT_EQ(broker.Connections(), 2);
  }
  const double rise = after ? after->PeakMiB - before->PeakMiB : 0;
  if (after) {
    EXPECT_LE(rise, hostile.PeakRiseLimitMiB) << "peak " << before->PeakMiB << " -> " << after->PeakMiB << " MiB";
  } else {
    ADD_FAILURE() << "no memory figures for the listener after the hostile part";
  }
  if (HasFailure())
    std::printf("broker log:\n%slistener output:\n%s", Abridged(broker.Log()).c_str(), Abridged(out).c_str());

  std::printf(
      "[ figures  ] %s: peak %.1f -> %.1f MiB (rise %.1f), resident %.1f MiB; closed %s after the act, "
      "rejoined %s after the close\n",
      hostile.Name, before->PeakMiB, after ? after->PeakMiB : 0, rise, after ? after->ResidentMiB : 0,
      Seconds(closedAfter).c_str(), Seconds(rejoinedAfter).c_str());
  RecordProperty("peak_rise_mib", std::to_string(rise));
  RecordProperty("closed_after_s", Seconds(closedAfter));
  RecordProperty("rejoined_after_s", Seconds(rejoinedAfter));
}

const std::string Max1MiB = "1048576";
// A 256 MiB announcement: the largest the four length bytes carry, plus the fixed header.
const std::string AnnouncedBytes = "268435460";
const std::string SkippedText =
    "Message 7 skipped: " + AnnouncedBytes + " bytes, over the maximum packet size of " + Max1MiB;
// The client's keep-alive is 10 s: a ping 7.5 s after the last packet sent, an answer due 10 s after a request.
constexpr double PingSeconds = 7.5;
constexpr double DeadlineSeconds = 10;
constexpr double DeadlineSlackSeconds = 3;
// Nothing the client can act on arrives, so only the ping's deadline closes the link.
constexpr double PingThenDeadlineSeconds = PingSeconds + DeadlineSeconds + DeadlineSlackSeconds;
// A link closed for a protocol error is closed on the spot.
constexpr double AtOnceSeconds = 3;
// The flood reaches the held bound within a second or two; a deadline would take 17.5 s.
constexpr double FloodSeconds = 10;
// Room for what the listener allocates in the normal course (a login, a few lines of output).
constexpr double SmallRiseMiB = 8;
// The held bound takes 4,062 flood messages of 16 KiB (each counted with its
// topic and record); those of the last read before the cut go unanswered.
const std::string FloodTakenBeforeTheCut = "recv PUBREC 4000";
const std::string HeldBoundText =
    "Protocol error: unreleased QoS 2 messages over " + std::to_string(TMQTTClient::DefaultMaxHeldBytes) + " bytes";

constexpr TLink Kept = TLink::Kept;
constexpr TLink Rejoined = TLink::ClosedAndRejoined;

const std::string NoAnswerText = "No answer from the broker within 10 s";
// hostile_broker.py's notice of 1 MiB, sent at 32 KB/s: over 30 s on the way.
const std::string SlowPayload = "slow link " + std::string(1024 * 1024 - 10, '.');
constexpr double SlowLinkSeconds = 45;
// The rejoined session's message on the identifier the first one left held (hostile_broker.py).
constexpr int HeldQos = 2;
const std::string ReusedText = "Message 7 replaced: a new message on a held identifier.";
const std::string ResentText = "Message 7 already stored.";
// The listener keeps its held QoS 2 messages across a reconnection only in a session of its own.
const std::vector<std::string> InASession{"--session", "vellumark-hostile"};

// Name, scenario, listener options, link, closed within, monitor texts, received, never received, shown, peak rise
// (and where they differ, shown within, QoS shown).
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileBrokerTest,
    ::testing::Values(
        THostileCase{"DripOfOneBytePerSecondIsCutOffByTheDeadline", "drip", {}, Rejoined, PingThenDeadlineSeconds,
                     {NoAnswerText}, {"recv PINGREQ"}, {}, "back after drip", SmallRiseMiB},
        THostileCase{"NoticeOfOneMiBOverA32KBpsLinkArrivesWhole", "slow-link", {}, Kept, 0, {},
                     {"recv PINGREQ", "recv PUBACK 7"}, {}, SlowPayload, SmallRiseMiB, SlowLinkSeconds},
        THostileCase{"ConnAckThatNeverCompletes", "connack-never-completes", {}, Rejoined,
                     DeadlineSeconds + DeadlineSlackSeconds, {NoAnswerText}, {}, {"recv PINGREQ", "recv SUBSCRIBE 1"},
                     "back after connack-never-completes", SmallRiseMiB},
        THostileCase{"PublishAnnouncing256MiBAtQos1IsSkippedAndAcknowledged", "oversize-publish-qos1",
                     {"--max-packet-size", Max1MiB}, Kept, 0, {SkippedText},
                     {"sent " + AnnouncedBytes + " bytes", "recv PUBACK 7"}, {}, "back after the large message",
                     SmallRiseMiB},
        THostileCase{"PublishAnnouncing256MiBAtQos2IsSkippedAndAcknowledged", "oversize-publish-qos2",
                     {"--max-packet-size", Max1MiB}, Kept, 0, {SkippedText},
                     {"sent " + AnnouncedBytes + " bytes", "recv PUBREC 7", "recv PUBCOMP 7"}, {},
                     "back after the large message", SmallRiseMiB},
        THostileCase{"AcknowledgementAnnouncing256MiBClosesAtOnce", "oversize-acknowledgement",
                     {"--max-packet-size", Max1MiB}, Rejoined, AtOnceSeconds,
                     {"Protocol error: SUBACK over the maximum packet size"}, {}, {},
                     "back after oversize-acknowledgement", SmallRiseMiB},
        THostileCase{"RemainingLengthWithAFifthByteClosesAtOnce", "fifth-length-byte", {}, Rejoined, AtOnceSeconds,
                     {"Protocol error: remaining length over four bytes"}, {}, {}, "back after fifth-length-byte",
                     SmallRiseMiB},
        THostileCase{"UnreleasedQos2FloodStopsAtTheHeldBound", "unreleased-qos2-flood", {}, Rejoined, FloodSeconds,
                     {HeldBoundText}, {FloodTakenBeforeTheCut}, {}, "back after unreleased-qos2-flood",
                     HeldBoundMiB + SmallRiseMiB * 2},
        THostileCase{"PublishBeforeConnAckIsRefused", "publish-before-connack", {}, Rejoined, AtOnceSeconds,
                     {"Protocol error: PUBLISH without an accepted login"}, {}, {"recv PUBACK 3", "recv SUBSCRIBE 1"},
                     "back after publish-before-connack", SmallRiseMiB},
        THostileCase{"ConnAckFlood", "connack-flood", {}, Rejoined, AtOnceSeconds, {"Protocol error: second CONNACK"},
                     {}, {}, "back after connack-flood", SmallRiseMiB},
        THostileCase{"RandomBytes", "garbage", {}, Rejoined, PingThenDeadlineSeconds, {}, {}, {}, "back after garbage",
                     SmallRiseMiB},
        THostileCase{"CloseInTheMiddleOfAPacket", "close-mid-packet", {}, Rejoined, AtOnceSeconds, {}, {},
                     {"recv PUBACK 5"}, "back after close-mid-packet", SmallRiseMiB},
        THostileCase{"AcknowledgementsForUnknownIdentifiersAreIgnored", "unknown-acknowledgements", {}, Kept, 0, {},
                     {"recv PUBREL 902", "recv PUBCOMP 903", "recv PUBACK 9"}, {},
                     "back after the unknown acknowledgements", SmallRiseMiB},
        // A broker that lost its state reuses the identifier: the new message replaces the held one.
        THostileCase{"NewQos2MessageOnAHeldIdentifierReplacesTheHeldOne", "reused-qos2-identifier", InASession,
                     Rejoined, AtOnceSeconds, {ReusedText}, {"recv PUBREC 7"}, {}, "new on the held identifier",
                     SmallRiseMiB, ShownSeconds, HeldQos},
        // A resend (DUP) on the held identifier keeps the held message, whatever bytes it carries.
        THostileCase{"ResentQos2PublishOnAHeldIdentifierKeepsTheHeldOne", "resent-qos2-publish", InASession,
                     Rejoined, AtOnceSeconds, {ResentText}, {"recv PUBREC 7"}, {}, "held", SmallRiseMiB,
                     ShownSeconds, HeldQos}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
