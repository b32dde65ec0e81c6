// The response deadline on a slow link: an answer queued behind a large packet
// is waited for as long as the packet's bytes keep coming at the rate the
// client asks for (KeepAlive x ProgressBytesPerSecond per window); a drip or a
// stall is cut one window after the last window that made that rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

#include "ClientFixture.h"

namespace {

struct TSlowLink {
  const char* Name;
  std::uint16_t KeepAlive;
  std::size_t PayloadBytes;
  std::size_t ChunkBytes;      // delivered every IntervalMs, the first with the PINGREQ
  std::uint64_t IntervalMs;
  std::size_t StallAfterBytes;  // the broker goes quiet after this many bytes
  std::optional<std::uint64_t> CutAfterMs;  // after the PINGREQ; none when the message arrives
};

void PrintTo(const TSlowLink& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t Whole = SIZE_MAX;

class SlowLinkTest : public ClientTest, public ::testing::WithParamInterface<TSlowLink> {};

TEST_P(SlowLinkTest, BytesAtAFairRateMeetTheDeadlineAndADripOrStallDoesNot) {
  const TSlowLink& Case = GetParam();
  Client->SetKeepAlive(Case.KeepAlive);
  std::size_t Delivered = 0;
  std::optional<std::uint64_t> CutAt;
  Client->OnMsg = [&](const std::string&, const std::string& aMessage, TMQTTQOSType, bool) {
    Delivered = aMessage.size();
  };
  Client->OnOffline = [&](bool) { CutAt = Clock->Now(); };
  BringOnline();
  Advance(Case.KeepAlive * 750u);
  ASSERT_EQ(TakeSent(), std::vector<std::string>{"PINGREQ"});
  const std::uint64_t AskedAt = Clock->Now();

  const std::string Packet = Broker::Publish(0, "big", std::string(Case.PayloadBytes, 'n'), qtAT_MOST_ONCE);
  const std::size_t Limit = std::min(Packet.size(), Case.StallAfterBytes);
  for (std::size_t Sent = 0; Sent < Limit && !CutAt;) {
    const std::size_t Chunk = std::min(Case.ChunkBytes, Limit - Sent);
    Link->Deliver(std::string_view(Packet).substr(Sent, Chunk));
    Sent += Chunk;
    Advance(Case.IntervalMs);
  }
  if (!Case.CutAfterMs) {
    EXPECT_FALSE(CutAt) << "cut " << *CutAt - AskedAt << " ms after the PINGREQ";
    EXPECT_EQ(Delivered, Case.PayloadBytes);
    return;
  }
  Advance(10u * Case.KeepAlive * 1000u);
  ASSERT_TRUE(CutAt);
  EXPECT_EQ(*CutAt - AskedAt, *Case.CutAfterMs);
  EXPECT_EQ(Delivered, 0u);
  const std::string Told = "Mon No answer from the broker within " + std::to_string(Case.KeepAlive) + " s";
  EXPECT_NE(std::find(Log.begin(), Log.end(), Told), Log.end());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SlowLinkTest,
    ::testing::Values(
        TSlowLink{"OneMiBOver32KBps", 10, 1 * MiB, 32000, 1000, Whole, std::nullopt},
        TSlowLink{"SixteenMiBOver256KBps", 10, 16 * MiB, 256000, 1000, Whole, std::nullopt},
        TSlowLink{"OneMiBOver32KBpsWithKeepAliveOne", 1, 1 * MiB, 8000, 250, Whole, std::nullopt},
        TSlowLink{"ExactlyTheAskedRate", 10, 200 * KiB, 4096, 1000, Whole, std::nullopt},
        TSlowLink{"JustUnderTheAskedRate", 10, 200 * KiB, 4095, 1000, Whole, 10000},
        TSlowLink{"DripOfOneBytePerSecond", 10, 100, 1, 1000, Whole, 10000},
        TSlowLink{"TenBytesEveryThreeSeconds", 10, 1 * KiB, 10, 3000, Whole, 10000},
        TSlowLink{"StallAfterTheFirstWindow", 10, 1 * MiB, 32000, 1000, 300000, 20000},
        TSlowLink{"FallingBelowTheRateInTheThirdWindow", 10, 1 * MiB, 32000, 1000, 660000, 30000}),
    [](const auto& anInfo) { return std::string(anInfo.param.Name); });

}  // namespace
