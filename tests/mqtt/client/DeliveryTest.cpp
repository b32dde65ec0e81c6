/*
 * Tests the publish exchanges in both directions, and the retry sweep. The client's own QoS 1 and
 * 2 publishes are kept as InFlight records until their PUBACK, or their PUBREC and PUBCOMP.
 * Incoming QoS 2 messages are held in Releasables until their PUBREL. A retry timer ticking every
 * 100 ms counts each record down from 60 ticks, then re-issues it with DUP set or, past
 * MaxRetries, raises failure 1. The timer runs only while some record still counts down: it stops
 * for dormant records and restarts on a fresh answer or a new login.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ClientFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using OwnExchangeTest = ClientTest;

// The QoS 0 PUBLISH goes out with identifier 0 and leaves no record, yet identifier 1 is consumed,
// so 2 is next.
TEST_F(OwnExchangeTest, Qos0PublishUsesAnIdentifierAndRecordsNothing) {
  BringOnline();
  Client->Publish("t", "m", qtAT_MOST_ONCE, true);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 0 t 'm' q0 dup0 retain1"));
  EXPECT_EQ(Client->InFlight.Count(), 0u);
  EXPECT_THAT(TakeLog(), IsEmpty());
  EXPECT_EQ(Client->NextMessageID(), 2);
}

TEST_F(OwnExchangeTest, Qos1PublishIsHeldUntilItsPubAck) {
  BringOnline();
  Client->Publish("t", "m", qtAT_LEAST_ONCE, false);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 1 t 'm' q1 dup0 retain0"));
  EXPECT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{1}));
  Link->Deliver(Broker::PubAck(1));
  EXPECT_EQ(Client->InFlight.Count(), 0u);
  // A PUBACK for an identifier never used is logged like a real one and raises no failure.
  Link->Deliver(Broker::PubAck(77));  // never used: no error
  EXPECT_THAT(TakeMonitor(),
              ElementsAre("Message 1 created.", "ACK Message 1 disposed of.", "ACK Message 77 disposed of."));
}

TEST_F(OwnExchangeTest, Qos2PublishGoesThroughPubRecPubRelAndPubComp) {
  BringOnline();
  Client->Publish("t", "m", qtEXACTLY_ONCE, false);
  TakeSent();
  Link->Deliver(Broker::PubRec(1));
  ASSERT_EQ(LinkLog.Sent.size(), 1u);
  // The PUBREL's raw bytes are checked here; the DUP re-issue in the retry-budget test differs
  // from them only in its first byte.
  EXPECT_EQ(ToHex(LinkLog.Sent[0]), "62 02 00 01");
  TakeSent();
  // After the PUBREC the record is no longer publishing but waits for its PUBCOMP.
  EXPECT_FALSE(Client->InFlight.GetPacket(1)->Publishing);

  Advance(3000);  // half the countdown gone; a second PUBREC restarts it
  // The countdown runs in 100 ms ticks from 60, so 3000 ms leave 30. The repeated PUBREC sets it
  // back to 60 and sends the PUBREL again without DUP.
  EXPECT_EQ(Client->InFlight.GetPacket(1)->Counter, 30u);
  Link->Deliver(Broker::PubRec(1));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBREL 1 dup0"));
  EXPECT_EQ(Client->InFlight.GetPacket(1)->Counter, 60u);

  Link->Deliver(Broker::PubComp(1));
  EXPECT_EQ(Client->InFlight.Count(), 0u);
  // An unknown identifier still gets its PUBREL, with only a monitor line for the missing record.
  Link->Deliver(Broker::PubRec(5));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBREL 5 dup0"));
  EXPECT_THAT(TakeMonitor(), ElementsAre("Message 1 created.", "REC Message 1 recorded.",
                                         "REC Message 1 already recorded.", "COMP Message 1 disposed of.",
                                         "REC Message 5 not found."));
}

// A PUBACK for an own PUBLISH: the end of a QoS 1 exchange, and of a QoS 2 one
// still waiting for its PUBREC (a broker that takes QoS 2 at QoS 1, as RabbitMQ does).
struct TPubAckCase {
  const char* Name;
  TMQTTQOSType Qos;
  // Delivers a PUBREC before the PUBACK, putting a QoS 2 record into its PUBCOMP stage.
  bool PubRecFirst;
  std::vector<std::string> Monitor;  // after "Message 1 created."
  // The identifiers OnPublishAcknowledged must report; there are none when the PUBACK arrives in
  // the PUBCOMP stage.
  std::vector<std::uint16_t> Acknowledged;
};

class PubAckFor : public ClientTest, public ::testing::WithParamInterface<TPubAckCase> {};

// The PUBACK removes the record at every stage, but only a publish not yet past PUBREC is reported
// as acknowledged. A minute later no PUB packet is sent again, so no countdown survives.
TEST_P(PubAckFor, EndsTheExchangeAsItsStageAllows) {
  const TPubAckCase& Case = GetParam();
  std::vector<std::uint16_t> Acknowledged;
  Client->OnPublishAcknowledged = [&](std::uint16_t anID) { Acknowledged.push_back(anID); };
  BringOnline();
  Client->Publish("t", "m", Case.Qos, false);
  if (Case.PubRecFirst) Link->Deliver(Broker::PubRec(1));
  TakeSent();
  TakeMonitor();
  Link->Deliver(Broker::PubAck(1));
  EXPECT_EQ(TakeMonitor(), Case.Monitor);
  EXPECT_EQ(Acknowledged, Case.Acknowledged);
  EXPECT_EQ(Client->InFlight.Count(), 0u);
  Advance(60000);
  EXPECT_THAT(TakeSent(), ::testing::Each(::testing::Not(::testing::StartsWith("PUB"))));
}

INSTANTIATE_TEST_SUITE_P(
    Client, PubAckFor,
    ::testing::Values(
        TPubAckCase{"Qos1Publish", qtAT_LEAST_ONCE, false, {"ACK Message 1 disposed of."}, {1}},
        TPubAckCase{"Qos2PublishAwaitingItsPubRec",
                    qtEXACTLY_ONCE,
                    false,
                    {"ACK Message 1: the broker acknowledged the QoS 2 message at QoS 1.", "ACK Message 1 disposed of."},
                    {1}},
        TPubAckCase{"Qos2PublishAwaitingItsPubComp", qtEXACTLY_ONCE, true, {"ACK Message 1 disposed of."}, {}}),
    [](const ::testing::TestParamInfo<TPubAckCase>& anInfo) { return std::string(anInfo.param.Name); });

using IncomingTest = ClientTest;

TEST_F(IncomingTest, EachQosIsAnsweredBeforeTheApplicationSeesTheMessage) {
  BringOnline();
  std::vector<std::size_t> SentWhenDelivered;
  // Chains to the fixture's logging handler, so Log still gets each message while the number of
  // packets sent at delivery time is recorded.
  const auto Logged = Client->OnMsg;
  Client->OnMsg = [&](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained) {
    SentWhenDelivered.push_back(LinkLog.Sent.size());
    Logged(aTopic, aMessage, aQos, aRetained);
  };
  Link->Deliver(Broker::Publish(0, "a", "zero", qtAT_MOST_ONCE, false, true));
  Link->Deliver(Broker::Publish(3, "b", "one", qtAT_LEAST_ONCE));
  Link->Deliver(Broker::Publish(3, "b", "one", qtAT_LEAST_ONCE, true));  // no duplicate detection at QoS 1
  // A PUBLISH with the reserved QoS value is neither answered nor delivered: the expectations hold
  // three messages and two answers.
  Link->Deliver(Broker::Publish(4, "c", "three", qtReserved3));
  // The counts 0, 1 and 2 show that at each QoS 1 delivery its PUBACK had already been sent.
  EXPECT_THAT(SentWhenDelivered, ElementsAre(0u, 1u, 2u));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBACK 3", "PUBACK 3"));
  EXPECT_THAT(TakeLog(), ElementsAre("Msg a 'zero' q0 retain1", "Msg b 'one' q1 retain0", "Msg b 'one' q1 retain0"));
}

// The resend with DUP keeps the first held message, which is delivered with its own payload and
// retain flag at the first PUBREL. A second PUBREL only gets its PUBCOMP.
TEST_F(IncomingTest, Qos2MessageIsDeliveredExactlyOnceAtItsFirstPubRel) {
  BringOnline();
  Link->Deliver(Broker::Publish(7, "n/1", "first", qtEXACTLY_ONCE, false, true));
  Link->Deliver(Broker::Publish(7, "n/1", "second", qtEXACTLY_ONCE, true, false));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBREC 7", "PUBREC 7"));
  EXPECT_EQ(Client->Releasables.Count(), 1u);
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Message 7 stored and idle.", "Mon Message 7 already stored."));

  Link->Deliver(Broker::PubRel(7));
  EXPECT_THAT(TakeLog(), ElementsAre("Mon REL Message 7 publishing @ EXACTLY_ONCE", "Msg n/1 'first' q2 retain1",
                                     "Mon REL Message 7 removed from storage."));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBCOMP 7"));
  EXPECT_EQ(Client->Releasables.Count(), 0u);

  Link->Deliver(Broker::PubRel(7));
  EXPECT_THAT(TakeLog(), ElementsAre("Mon REL Message 7 has been already removed from storage."));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBCOMP 7"));
}

// A second QoS 2 PUBLISH on an identifier held for its PUBREL: a resend (DUP) keeps
// the held message, a fresh one (a broker that lost its state) replaces it.
struct TSecondPublish {
  const char* Name;
  bool Dup;
  const char* Payload;
  std::vector<std::string> Monitor;  // what the second PUBLISH is told as
  const char* Delivered;             // at the PUBREL, once
};

class SecondPublishOnAHeldIdentifier : public ClientTest, public ::testing::WithParamInterface<TSecondPublish> {};

// Whichever PUBLISH is kept, two PUBRELs in one delivery yield one message and two PUBCOMPs, and
// nothing stays held.
TEST_P(SecondPublishOnAHeldIdentifier, IsAnsweredAndOneMessageIsReleased) {
  const TSecondPublish& Case = GetParam();
  BringOnline();
  Link->Deliver(Broker::Publish(7, "n/1", "old", qtEXACTLY_ONCE));
  TakeLog();
  Link->Deliver(Broker::Publish(7, "n/2", Case.Payload, qtEXACTLY_ONCE, Case.Dup, true));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBREC 7", "PUBREC 7"));
  EXPECT_EQ(TakeMonitor(), Case.Monitor);
  EXPECT_EQ(Client->Releasables.Count(), 1u);

  Link->Deliver(Broker::PubRel(7) + Broker::PubRel(7));
  std::vector<std::string> Messages;
  for (const std::string& Line : TakeLog()) {
    if (Line.rfind("Msg ", 0) == 0) Messages.push_back(Line);
  }
  EXPECT_THAT(Messages, ElementsAre(Case.Delivered));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBCOMP 7", "PUBCOMP 7"));
  EXPECT_EQ(Client->Releasables.Count(), 0u);
}

// A fresh PUBLISH replaces the held one even with an identical payload, so replacement follows the
// DUP flag rather than a comparison of bytes.
const std::vector<std::string> Replaced = {"Message 7 replaced: a new message on a held identifier.",
                                           "Message 7 stored and idle."};
const std::vector<std::string> Kept = {"Message 7 already stored."};

INSTANTIATE_TEST_SUITE_P(
    Client, SecondPublishOnAHeldIdentifier,
    ::testing::Values(TSecondPublish{"FreshWithOtherBytesReplaces", false, "new", Replaced, "Msg n/2 'new' q2 retain1"},
                      TSecondPublish{"FreshWithTheSameBytesReplaces", false, "old", Replaced, "Msg n/2 'old' q2 retain1"},
                      TSecondPublish{"ResendKeeps", true, "old", Kept, "Msg n/1 'old' q2 retain0"},
                      TSecondPublish{"ResendWithOtherBytesStillKeeps", true, "new", Kept, "Msg n/1 'old' q2 retain0"}),
    [](const ::testing::TestParamInfo<TSecondPublish>& anInfo) { return std::string(anInfo.param.Name); });

// With no OnMsg set, QoS 1 and 2 messages are still answered, and the held QoS 2 one is still
// released.
TEST_F(IncomingTest, WithoutOnMsgEveryAnswerStillGoesOut) {
  Client->OnMsg = nullptr;
  BringOnline();
  Link->Deliver(Broker::Publish(1, "a", "m", qtAT_LEAST_ONCE) + Broker::Publish(2, "b", "m", qtEXACTLY_ONCE) +
                Broker::PubRel(2));
  EXPECT_THAT(TakeSent(), ElementsAre("PUBACK 1", "PUBREC 2", "PUBCOMP 2"));
  EXPECT_EQ(Client->Releasables.Count(), 0u);
}

class RetryTest : public ClientTest {
 protected:
  // Monitor texts and failures with the time since the start of the test.
  void StampLog() {
    StartedAt = Clock->Now();
    // From here on, monitor texts go only to Timed. Log keeps the other events, including failures
    // through the wrapped handler below.
    Client->OnMon = [this](const std::string& aStr) { Timed.push_back(std::to_string(Clock->Now() - StartedAt) + " " + aStr); };
    const auto Failure = Client->OnFailure;
    // Wraps the fixture's handler so failures are both timestamped and logged, and
    // FailureSetsCloseClient still applies.
    Client->OnFailure = [this, Failure](std::int32_t aReason, bool& CloseClient) {
      Timed.push_back(std::to_string(Clock->Now() - StartedAt) + " Failure " + std::to_string(aReason));
      Failure(aReason, CloseClient);
    };
  }
  std::uint64_t StartedAt = 0;
  std::vector<std::string> Timed;
};

TEST_F(RetryTest, UnansweredPublishIsReissuedEverySixSecondsAndGivenUpAfterEightRetries) {
  // No response deadline: it would cut off a broker that answers nothing at all after 10 s.
  Client->SetKeepAlive(0);
  BringOnline();
  StampLog();
  Client->Publish("t", "m", qtAT_LEAST_ONCE, false);
  const std::string First = LinkLog.Sent.at(0);
  // Eight re-issues come at 6000, 12000 and so on up to 48000 ms, and a ninth expiry at 54000 ms
  // gives up. That makes one original and eight copies sent.
  Advance(54000);
  std::vector<std::string> Expected = {"0 Message 1 created."};
  for (int Retry = 1; Retry <= 8; ++Retry) {
    const std::string At = std::to_string(6000 * Retry) + " ";
    Expected.push_back(At + "Message 1 disposed of..");
    Expected.push_back(At + "Re-issuing Message 1 Retry " + std::to_string(Retry));
    Expected.push_back(At + "Message 1 created.");
  }
  Expected.push_back("54000 Failure 1");
  EXPECT_EQ(Timed, Expected);

  ASSERT_EQ(LinkLog.Sent.size(), 9u);
  for (std::size_t Index = 1; Index < 9; ++Index) {
    std::string Reissue = LinkLog.Sent[Index];
    // Only the first byte may differ. With it copied from the original, the rest must match byte
    // for byte, identifier and payload included.
    EXPECT_EQ(static_cast<unsigned char>(Reissue[0]), 0x3A) << ToHex(Reissue);
    Reissue[0] = First[0];
    EXPECT_EQ(Reissue, First) << "only the DUP bit differs: " << ToHex(LinkLog.Sent[Index]);
  }
  // The given-up record stays in InFlight with a stopped count and nine retries counted, one past
  // the eight re-issues.
  const TMQTTPacket* Dormant = Client->InFlight.GetPacket(1);
  ASSERT_NE(Dormant, nullptr);
  EXPECT_EQ(Dormant->Counter, 0u);
  EXPECT_EQ(Dormant->Retries, 9);

  // CloseClient left true: the link closes and the client goes offline.
  EXPECT_EQ(Link->State(), IMQTTLink::TState::Closed);
  // Log holds no monitor texts because StampLog moved them into Timed.
  EXPECT_THAT(Log, ElementsAre("Failure 1 close1", "Offline abrupt"));
  EXPECT_EQ(Client->InFlight.Count(), 1u);
}

TEST_F(RetryTest, ReissuedRecordStandsAtTheEndWithItsRetryCount) {
  BringOnline();
  Client->Publish("t", "a", qtAT_LEAST_ONCE, false);
  Advance(3000);
  Client->Publish("t", "b", qtAT_LEAST_ONCE, false);
  Advance(3000);
  // Record 1, re-issued at 6000 ms, moves behind record 2, which was published at 3000 ms and
  // still has 3000 ms to go. Record 1's countdown restarts at 60.
  EXPECT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{2, 1}));
  EXPECT_EQ(Client->InFlight.GetItem(1)->Retries, 1);
  EXPECT_EQ(Client->InFlight.GetItem(1)->Counter, 60u);
}

TEST_F(RetryTest, HandlerKeepingTheLinkLeavesADormantRecordThatAPubAckStillDrops) {
  Client->SetKeepAlive(0);
  BringOnline();
  FailureSetsCloseClient = false;
  Client->SetMaxRetries(0);
  Client->Publish("t", "m", qtAT_LEAST_ONCE, false);
  TakeSent();
  // 5900 ms is one tick short of the 60-tick countdown.
  Advance(5900);
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Message 1 created."));
  Advance(100);  // MaxRetries 0: the first expiry gives up without a re-issue
  EXPECT_THAT(TakeLog(), ElementsAre("Failure 1 close1"));
  EXPECT_THAT(TakeSent(), IsEmpty());
  // A dormant record raises no second failure and is not re-sent, however long the clock runs, and
  // the handler's false keeps the link open.
  Advance(120000);
  EXPECT_THAT(Log, IsEmpty());
  EXPECT_FALSE(Link->ClosePending());
  EXPECT_TRUE(Client->Online());
  Link->Deliver(Broker::PubAck(1));
  EXPECT_EQ(Client->InFlight.Count(), 0u);
}

TEST_F(RetryTest, RetryTimeZeroRecordsPacketsThatNeverCountDown) {
  Client->SetKeepAlive(0);
  Client->SetRetryTime(0);
  BringOnline();
  Client->Publish("t", "m", qtEXACTLY_ONCE, false);
  // With retry time 0 the record starts at counter 0, and in ten minutes it is neither re-issued
  // nor given up.
  Advance(600000);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 1 t 'm' q2 dup0 retain0"));
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Message 1 created."));
  EXPECT_EQ(Client->InFlight.GetPacket(1)->Counter, 0u);
}

TEST_F(RetryTest, TwoRecordsExpiringInOneSweepAreHandledNewestFirst) {
  BringOnline();
  Client->Publish("t", "a", qtAT_LEAST_ONCE, false);
  Client->Publish("t", "b", qtAT_LEAST_ONCE, false);
  TakeSent();
  TakeLog();
  // Both records expire in the same tick, and the later one, 2, is handled first. Since each
  // re-issued record moves to the end, the store order ends as 2, 1 again.
  Advance(6000);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 2 t 'b' q1 dup1 retain0", "PUBLISH 1 t 'a' q1 dup1 retain0"));
  EXPECT_THAT(TakeMonitor(), ElementsAre("Message 2 disposed of..", "Re-issuing Message 2 Retry 1",
                                         "Message 2 created.", "Message 1 disposed of..",
                                         "Re-issuing Message 1 Retry 1", "Message 1 created."));
  EXPECT_EQ(InFlightIDs(), (std::vector<std::uint16_t>{2, 1}));
}

TEST_F(RetryTest, PublishWhileIdleIsReissuedAfterSixSecondsAndALaterOneJoinsTheRunningSweep) {
  Client->SetKeepAlive(0);
  BringOnline();
  // The 1234 ms move the test off any earlier tick boundary. The sweep starts with the first
  // publish, so record 1 expires at exactly 6000 ms.
  Advance(1234);
  StampLog();
  Client->Publish("t", "a", qtAT_LEAST_ONCE, false);
  Advance(3050);
  // Record 2 joins ticks that fall on hundreds from record 1's start, so its 60th tick comes at
  // 9000 ms, 50 ms short of 6000 ms after it was sent.
  Client->Publish("t", "b", qtAT_LEAST_ONCE, false);
  Advance(8950);
  EXPECT_EQ(Timed, (std::vector<std::string>{
                       "0 Message 1 created.", "3050 Message 2 created.", "6000 Message 1 disposed of..",
                       "6000 Re-issuing Message 1 Retry 1", "6000 Message 1 created.", "9000 Message 2 disposed of..",
                       "9000 Re-issuing Message 2 Retry 1", "9000 Message 2 created.", "12000 Message 1 disposed of..",
                       "12000 Re-issuing Message 1 Retry 2", "12000 Message 1 created."}));
}

TEST_F(RetryTest, DormantRecordsLeaveTheSweepStoppedUntilAPubRecCountsAgain) {
  Client->SetKeepAlive(0);
  BringOnline();
  FailureSetsCloseClient = false;
  Client->SetMaxRetries(0);
  Client->Publish("t", "m", qtEXACTLY_ONCE, false);
  Advance(6000);
  EXPECT_THAT(TakeLog(), ElementsAre("Mon Message 1 created.", "Failure 1 close1"));
  // With its only record given up, the retry timer is disarmed.
  EXPECT_FALSE(Clock->Armed(TMQTTClient::RetryTimer));
  Link->Deliver(Broker::PubRec(1));
  // A PUBREC moves the record to its PUBCOMP stage with a fresh count and rearms the timer for its
  // next 100 ms tick. 6000 ms later, with MaxRetries 0, the record is given up again.
  EXPECT_EQ(Clock->Remaining(TMQTTClient::RetryTimer), 100u);
  Advance(6000);
  EXPECT_THAT(TakeLog(), ElementsAre("Mon REC Message 1 recorded.", "Failure 1 close1"));
}

TEST_F(RetryTest, RecordsKeptFromTheLastConnectionCountDownAfterTheNextLogin) {
  Client->SetKeepAlive(0);
  BringOnline();
  Client->Publish("t", "m", qtAT_LEAST_ONCE, false);
  Advance(1000);
  Link->DropFromFarSide();
  // Losing the link disarms the sweep but keeps the record.
  EXPECT_FALSE(Clock->Armed(TMQTTClient::RetryTimer));
  Advance(6000);
  Link->Accept();
  Link->Deliver(Broker::ConnAck(0));
  // The login rearms the sweep, and the 1000 ms counted before the drop stay spent. So 60 - 10 =
  // 50 ticks, or 5000 ms, bring the DUP re-issue.
  EXPECT_EQ(Clock->Remaining(TMQTTClient::RetryTimer), 100u);
  TakeSent();
  Advance(5000);
  EXPECT_THAT(TakeSent(), ElementsAre("PUBLISH 1 t 'm' q1 dup1 retain0"));
}

TEST_F(RetryTest, UnansweredPubRelIsReissuedWithDupAndSharesTheRetryBudget) {
  BringOnline();
  Client->SetMaxRetries(2);
  Client->Publish("t", "m", qtEXACTLY_ONCE, false);
  Advance(6000);  // first expiry: the PUBLISH again
  Link->Deliver(Broker::PubRec(1));
  TakeSent();
  TakeLog();
  Advance(6000);  // second expiry: PUBREL again, DUP set
  ASSERT_EQ(LinkLog.Sent.size(), 1u);
  EXPECT_EQ(ToHex(LinkLog.Sent[0]), "6A 02 00 01");
  TakeSent();
  // The PUBREL's re-issue is counted as retry 2, after the PUBLISH's retry 1, so both draw on one
  // budget.
  EXPECT_THAT(TakeMonitor(), ElementsAre("Re-issuing PUBREL Message 1 Retry 2"));
  // The re-issued PUBREL restarts its 60-tick count.
  EXPECT_EQ(Client->InFlight.GetPacket(1)->Counter, 60u);
  Link->Deliver(Broker::PingResp());
  Advance(6000);  // third expiry: over the budget of two
  EXPECT_THAT(TakeLog(), ElementsAre("Failure 1 close1", "Offline abrupt"));
}

// The sweep wakes the thread only while a record waits for its answer.
struct TQuietCase {
  const char* Name;
  std::function<void(TMQTTClient&)> Start;
  std::vector<std::string> Answers;  // broker packets, in order
  bool Waits;                        // the start leaves a record waiting
};

class SweepWhileInFlight : public ClientTest, public ::testing::WithParamInterface<TQuietCase> {};

// After a minute idle the timer is off, and it is armed after the request only if a record waits.
// After each answer it stays armed only while InFlight still holds a record. Once the last answer
// arrives, nothing is resent for a minute.
TEST_P(SweepWhileInFlight, RunsFromTheRequestUntilItsAnswer) {
  const TQuietCase& Case = GetParam();
  Client->SetKeepAlive(0);
  BringOnline();
  Advance(60000);
  EXPECT_FALSE(Clock->Armed(TMQTTClient::RetryTimer)) << "online and idle";
  Case.Start(*Client);
  EXPECT_EQ(Clock->Armed(TMQTTClient::RetryTimer), Case.Waits) << "after the request";
  Advance(250);
  for (const std::string& Answer : Case.Answers) {
    Link->Deliver(Answer);
    Advance(250);
    EXPECT_EQ(Clock->Armed(TMQTTClient::RetryTimer), Client->InFlight.Count() != 0);
  }
  EXPECT_EQ(Client->InFlight.Count(), 0u);
  EXPECT_FALSE(Clock->Armed(TMQTTClient::RetryTimer)) << "after the answer";
  TakeSent();
  Advance(60000);
  EXPECT_THAT(TakeSent(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Client, SweepWhileInFlight,
    ::testing::Values(
        TQuietCase{"Qos0Publish", [](TMQTTClient& aClient) { aClient.Publish("t", "m", qtAT_MOST_ONCE, false); }, {},
                   false},
        TQuietCase{"Qos1Publish", [](TMQTTClient& aClient) { aClient.Publish("t", "m", qtAT_LEAST_ONCE, false); },
                   {Broker::PubAck(1)}, true},
        TQuietCase{"Qos2Publish", [](TMQTTClient& aClient) { aClient.Publish("t", "m", qtEXACTLY_ONCE, false); },
                   {Broker::PubRec(1), Broker::PubComp(1)}, true},
        TQuietCase{"Subscribe", [](TMQTTClient& aClient) { aClient.Subscribe("a", qtAT_LEAST_ONCE); },
                   {Broker::SubAck(1, {qtAT_LEAST_ONCE})}, true},
        TQuietCase{"Unsubscribe", [](TMQTTClient& aClient) { aClient.Unsubscribe("a"); }, {Broker::UnsubAck(1)},
                   true}),
    [](const ::testing::TestParamInfo<TQuietCase>& anInfo) { return std::string(anInfo.param.Name); });

}  // namespace
