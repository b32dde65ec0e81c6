// Burst benchmark of the MQTT client: N QoS 1 messages published and left
// unanswered on a link that swallows everything, then all N acknowledged by
// PUBACKs fed through the link's data event. A burst must cost linear time,
// so the time per message should hardly grow with N. Also the retry sweep's
// cost per held record. Prints a table and ends with one RESULT line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "uMQTTComps.h"

namespace {

class TSinkLink : public IMQTTLink {
 public:
  void Connect(const std::string&, std::uint16_t) override { FState = TState::Connecting; }
  TState State() const override { return FState; }
  void Send(std::string_view aBytes) override { BytesSent += aBytes.size(); }
  void CloseDelayed() override {}
  void Close() override { FState = TState::Closed; }
  std::uint16_t LocalPort() const override { return 40000; }

  void Accept() {
    FState = TState::Connected;
    OnConnected(0);
  }
  std::size_t BytesSent = 0;

 private:
  TState FState = TState::Closed;
};

class TIdleTimers : public IMQTTTimers {
 public:
  void Arm(int, std::uint32_t) override {}
  void Kill(int) override {}
};

// The thread's own CPU time: on a shared machine a long burst is preempted far more
// often than a short one, and wall time would charge that to the client.
struct TClock {
  using time_point = std::chrono::nanoseconds;
  static time_point now() {
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return std::chrono::seconds(Now.tv_sec) + std::chrono::nanoseconds(Now.tv_nsec);
  }
};

double NanosecondsSince(TClock::time_point aStart) {
  return std::chrono::duration<double, std::nano>(TClock::now() - aStart).count();
}

struct TBurst {
  double PublishNs = 0;  // per message
  double AckNs = 0;      // per message
  double SweepNs = 0;    // per record and sweep
};

std::string PubAcks(std::size_t aCount) {
  std::string Bytes;
  Bytes.reserve(aCount * 4);
  for (std::size_t ID = 1; ID <= aCount; ++ID) {
    Bytes += '\x40';
    Bytes += '\x02';
    Bytes += static_cast<char>(ID >> 8);
    Bytes += static_cast<char>(ID & 0xFF);
  }
  return Bytes;
}

[[noreturn]] void Fail(const char* aWhat) {
  std::fprintf(stderr, "client_burst_bench: %s\n", aWhat);
  std::exit(1);
}

TBurst RunBurst(std::size_t aCount, const std::string& anAcks, int aSweeps) {
  auto OwnedLink = std::make_unique<TSinkLink>();
  auto OwnedTimers = std::make_unique<TIdleTimers>();
  TSinkLink* Link = OwnedLink.get();
  TIdleTimers* Timers = OwnedTimers.get();
  TMQTTClient Client(std::move(OwnedLink), std::move(OwnedTimers));
  Client.SetHost("bench.invalid");
  Client.SetRetryTime(60000);  // the sweeps below count down without re-issuing
  Client.Activate(true);
  Timers->OnExpired(TMQTTClient::ConnectTimer);
  Link->Accept();
  Link->OnData(std::string("\x20\x02\x00\x00", 4));
  if (!Client.Online()) Fail("client did not come online");

  const std::string Payload(32, 'p');
  TBurst Result;
  auto Start = TClock::now();
  for (std::size_t Index = 0; Index < aCount; ++Index) Client.Publish("bench/burst", Payload, qtAT_LEAST_ONCE, false);
  Result.PublishNs = NanosecondsSince(Start) / static_cast<double>(aCount);
  if (Client.InFlight.Count() != aCount) Fail("not every publish was recorded");

  Start = TClock::now();
  for (int Sweep = 0; Sweep < aSweeps; ++Sweep) Timers->OnExpired(TMQTTClient::RetryTimer);
  Result.SweepNs = NanosecondsSince(Start) / (static_cast<double>(aCount) * aSweeps);

  // PUBACKs arrive in pieces as a socket would hand them over.
  constexpr std::size_t Piece = 4096;
  Start = TClock::now();
  for (std::size_t Offset = 0; Offset < anAcks.size(); Offset += Piece) {
    Link->OnData(std::string_view(anAcks).substr(Offset, Piece));
  }
  Result.AckNs = NanosecondsSince(Start) / static_cast<double>(aCount);
  if (Client.InFlight.Count() != 0) Fail("acknowledged records were left in flight");
  return Result;
}

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

}  // namespace

int main() {
  // Every run builds a new client; memory given back to the system between runs
  // would be faulted in again by the next large burst, and page faults on a
  // virtual machine cost more than the client itself. Keep freed memory.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  const std::vector<std::size_t> Sizes = {1000, 10000, 60000};
  constexpr std::size_t MessagesPerSize = 600000;  // each size runs about this many messages in all
  constexpr int Sweeps = 5;

  std::printf("%10s %6s %14s %14s %14s %16s\n", "messages", "runs", "publish ns/msg", "ack ns/msg", "total ns/msg",
              "sweep ns/record");
  std::vector<double> Totals;
  std::vector<double> SweepCosts;
  for (const std::size_t Count : Sizes) {
    const std::string Acks = PubAcks(Count);
    const int Runs = static_cast<int>(std::max<std::size_t>(5, MessagesPerSize / Count));
    std::vector<double> Publish, Ack, Total, Sweep;
    for (int Run = 0; Run < Runs; ++Run) {
      const TBurst Burst = RunBurst(Count, Acks, Sweeps);
      Publish.push_back(Burst.PublishNs);
      Ack.push_back(Burst.AckNs);
      Total.push_back(Burst.PublishNs + Burst.AckNs);
      Sweep.push_back(Burst.SweepNs);
    }
    Totals.push_back(Median(Total));
    SweepCosts.push_back(Median(Sweep));
    std::printf("%10zu %6d %14.1f %14.1f %14.1f %16.2f\n", Count, Runs, Median(Publish), Median(Ack), Totals.back(),
                SweepCosts.back());
  }
  const double Ratio = Totals[2] / Totals[0];
  std::printf("time per message, 60000 vs 1000: %.2fx (linear time keeps it near 1; target below 1.5)\n", Ratio);
  std::printf("RESULT ns_per_msg_1k=%.1f ns_per_msg_10k=%.1f ns_per_msg_60k=%.1f ratio_60k_1k=%.2f "
              "sweep_ns_per_record_1k=%.2f sweep_ns_per_record_60k=%.2f\n",
              Totals[0], Totals[1], Totals[2], Ratio, SweepCosts[0], SweepCosts[2]);
  return 0;
}
