// The reconnect delay is spread evenly over 5 to 7 s through the timers' random source,
// so that clients that lost their broker at the same instant do not all come back in
// the same instant; each further attempt without a login doubles the spread up to
// 32 s, so that attempts fall out of step with a broker that restarts in a rhythm.
// The manual clock's source is seeded, so every delay is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

#include "ClientFixture.h"

namespace {

enum class TEnd { PeerCloses, AttemptRefused, ConnectThrows, ServerUnavailable, NoAnswerInTime };

struct TEndCase {
  const char* Name;
  TEnd End;
};

void PrintTo(const TEndCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class ReconnectSpreadTest : public ClientTest, public ::testing::WithParamInterface<TEndCase> {
 protected:
  void EndConnection(TEnd anEnd) {
    if (anEnd == TEnd::PeerCloses) {
      BringOnline();
      Link->DropFromFarSide();
      return;
    }
    Link->ThrowOnConnect = anEnd == TEnd::ConnectThrows;
    Client->Activate(true);
    Advance(100);
    if (anEnd == TEnd::ConnectThrows) return;
    if (anEnd == TEnd::AttemptRefused) {
      Link->Refuse(111);
      return;
    }
    Link->Accept();
    if (anEnd == TEnd::ServerUnavailable) {
      Link->Deliver(Broker::ConnAck(3));
      Settle();
      return;
    }
    Advance(Client->KeepAlive() * 1000u);  // the CONNACK never comes
  }
};

TEST_P(ReconnectSpreadTest, NextAttemptFollowsFiveSecondsPlusTheDrawFromUpToTwo) {
  Clock->SeedRandom(7);
  EndConnection(GetParam().End);
  ASSERT_EQ(Client->Link->State(), IMQTTLink::TState::Closed);
  ASSERT_FALSE(Clock->Draws.empty());
  const TManualClock::TDraw Draw = Clock->Draws.back();
  EXPECT_EQ(Draw.Bound, 2000u);
  const std::uint64_t Delay = 5000u + Draw.Value;
  EXPECT_EQ(Clock->Remaining(TMQTTClient::ConnectTimer), Delay);
  const std::size_t Attempts = LinkLog.ConnectAttempts.size();
  Advance(Delay - 1);
  EXPECT_EQ(LinkLog.ConnectAttempts.size(), Attempts);
  Advance(1);
  EXPECT_EQ(LinkLog.ConnectAttempts.size(), Attempts + 1);
}

INSTANTIATE_TEST_SUITE_P(EachEnd, ReconnectSpreadTest,
                         ::testing::Values(TEndCase{"PeerCloses", TEnd::PeerCloses},
                                           TEndCase{"AttemptRefused", TEnd::AttemptRefused},
                                           TEndCase{"ConnectThrows", TEnd::ConnectThrows},
                                           TEndCase{"ServerUnavailable", TEnd::ServerUnavailable},
                                           TEndCase{"NoAnswerInTime", TEnd::NoAnswerInTime}),
                         [](const auto& anInfo) { return std::string(anInfo.param.Name); });

using ReconnectSpreadWidening = ClientTest;

// A broker that restarts every 6 s, down for 1 s of each: with a spread of 5 to 7 s
// every attempt could land in the same phase; the widened spread decorrelates them.
TEST_F(ReconnectSpreadWidening, SpreadDoublesPerFailedAttemptUpToThirtyTwoSecondsAndALoginResetsIt) {
  Client->Activate(true);
  Advance(100);
  const auto RefuseAndTakeBound = [this] {
    Link->Refuse(111);
    const std::uint32_t Bound = Clock->Draws.back().Bound;
    Advance(*Clock->Remaining(TMQTTClient::ConnectTimer));
    return Bound;
  };
  std::vector<std::uint32_t> Bounds;
  for (int Failure = 0; Failure < 7; ++Failure) Bounds.push_back(RefuseAndTakeBound());
  EXPECT_EQ(Bounds, (std::vector<std::uint32_t>{2000, 4000, 8000, 16000, 32000, 32000, 32000}));
  // CONNACK 3 counts as a failed attempt as well.
  Link->Accept();
  Link->Deliver(Broker::ConnAck(3));
  Settle();
  EXPECT_EQ(Clock->Draws.back().Bound, 32000u);

  Advance(*Clock->Remaining(TMQTTClient::ConnectTimer));
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  Link->DropFromFarSide();
  EXPECT_EQ(Clock->Draws.back().Bound, 2000u);
  Advance(*Clock->Remaining(TMQTTClient::ConnectTimer));
  EXPECT_EQ(RefuseAndTakeBound(), 4000u);
}

// Four hundred refused attempts in a row: past the first few every delay lies within
// 5 to 37 s, and each quarter of that span takes about a quarter of them.
TEST_F(ReconnectSpreadWidening, DelaysOfManyFailuresCoverFiveToThirtySevenSecondsEvenly) {
  Clock->SeedRandom(12345);
  Client->Activate(true);
  Advance(100);
  std::array<int, 4> Quarters{};
  constexpr int Widening = 4;
  constexpr int Failures = 400;
  for (int Failure = 0; Failure < Widening + Failures; ++Failure) {
    Link->Refuse(111);
    const std::uint64_t Delay = *Clock->Remaining(TMQTTClient::ConnectTimer);
    ASSERT_GE(Delay, 5000u) << Failure;
    ASSERT_LE(Delay, 37000u) << Failure;
    if (Failure >= Widening) ++Quarters[std::min<std::uint64_t>((Delay - 5000) / 8000, 3)];
    Advance(Delay);
  }
  EXPECT_EQ(LinkLog.ConnectAttempts.size(), static_cast<std::size_t>(Widening + Failures) + 1);
  for (std::size_t Quarter = 0; Quarter < Quarters.size(); ++Quarter) {
    EXPECT_GT(Quarters[Quarter], Failures / 5) << "quarter " << Quarter;
    EXPECT_LT(Quarters[Quarter], Failures * 3 / 10) << "quarter " << Quarter;
  }
}

// Timers that only draw: the platform's own source, as the Qt binding inherits it.
class TDrawOnlyTimers : public IMQTTTimers {
 public:
  void Arm(int, std::uint32_t) override {}
  void Kill(int) override {}
};

TEST(DefaultRandomSource, DrawsStayWithinTheBoundAndDifferBetweenTimers) {
  TDrawOnlyTimers First;
  TDrawOnlyTimers Second;
  std::vector<std::uint32_t> FirstDraws;
  std::vector<std::uint32_t> SecondDraws;
  for (int Draw = 0; Draw < 1000; ++Draw) {
    FirstDraws.push_back(First.Draw(2000));
    SecondDraws.push_back(Second.Draw(2000));
  }
  EXPECT_LE(*std::max_element(FirstDraws.begin(), FirstDraws.end()), 2000u);
  EXPECT_LT(*std::min_element(FirstDraws.begin(), FirstDraws.end()), 500u);
  EXPECT_GT(*std::max_element(FirstDraws.begin(), FirstDraws.end()), 1500u);
  // Each object seeds its own engine: two clients started together do not draw in step.
  EXPECT_NE(FirstDraws, SecondDraws);
  EXPECT_EQ(First.Draw(0), 0u);
}

}  // namespace
