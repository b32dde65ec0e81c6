// The receive parser: edge cases as (bytes, event log) tables, whole, byte by
// byte and cut anywhere; the keep-alive countdown, Reset, the fifth-length-byte
// rule and the memory a large payload holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventLog.h"
#include "uMQTT.h"

namespace {

// One table-driven case: Name becomes the test name, Hex goes through FromHex, and Log is the
// exact Lines the parser must produce, in order.
struct TParseCase {
  const char* Name;
  std::string Hex;
  std::vector<std::string> Log;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by name instead
// of its bytes.
void PrintTo(const TParseCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

// A protocol name field whose two-byte length prefix is 6, as the Connect lines below expect. The
// trailing space keeps it apart from the hex appended after it.
const std::string MQIsdp = "00 06 4D 51 49 73 64 70 ";

// Reading a row: "32 09 00 03 61 2F 62 00 0A 68 69" is type 3 with QoS bits 01, a body of 9, a
// topic length of 3 for 'a/b', the big-endian id 0x000A = 10, and two payload bytes. In "3D", the
// flag nibble 1101 gives dup, QoS 2 and retain. Rows ending in D0 00 or C0 00 show that the
// decoder is still in step after a dropped, short or malformed packet.
const TParseCase ParseCases[] = {
    {"PingRespRaisesHeaderThenPingResp", "D0 00", {"Header PINGRESP q0", "PingResp @PINGRESP q0"}},
    {"PingReqRaisesPing", "C0 00", {"Header PINGREQ q0", "Ping @PINGREQ q0"}},
    {"DisconnectRaisesDisconnect", "E0 00", {"Header DISCONNECT q0", "Disconnect @DISCONNECT q0"}},
    {"ZeroLengthConnAckRaisesOnlyHeader", "20 00", {"Header CONNACK q0"}},
    {"ZeroLengthPublishRaisesOnlyHeader", "30 00", {"Header PUBLISH q0"}},
    {"Qos0PublishHasIdZero",
     "30 07 00 03 61 2F 62 68 69",
     {"Header PUBLISH q0", "Publish id=0 topic='a/b' msg=[68 69] @PUBLISH q0"}},
    {"Qos1PublishCarriesIdAndRxQos",
     "32 09 00 03 61 2F 62 00 0A 68 69",
     {"Header PUBLISH q1", "Publish id=10 topic='a/b' msg=[68 69] @PUBLISH q1"}},
    {"Qos2PublishWithDupAndRetain",
     "3D 06 00 01 74 00 02 78",
     {"Header PUBLISH q2 dup retain", "Publish id=2 topic='t' msg=[78] @PUBLISH q2 dup retain"}},
    {"PublishPayloadBytesPassUnchanged",
     "30 06 00 01 74 00 FF 80",
     {"Header PUBLISH q0", "Publish id=0 topic='t' msg=[00 FF 80] @PUBLISH q0"}},
    {"PublishWithEmptyTopicAndPayload", "32 04 00 00 00 05",
     {"Header PUBLISH q1", "Publish id=5 topic='' msg=[] @PUBLISH q1"}},
    {"ParserDropsQos1PublishWithoutRoomForId",
     "32 03 00 01 61 D0 00",
     {"Header PUBLISH q1", "Header PINGRESP q0", "PingResp @PINGRESP q0"}},
    {"ParserDropsQos0PublishShorterThanTopicLength", "30 01 00 D0 00",
     {"Header PUBLISH q0", "Header PINGRESP q0", "PingResp @PINGRESP q0"}},
    {"PublishTopicRunningPastBodyReadsEmptyAndNothingBeyond",
     "30 04 00 09 61 62 D0 00",
     {"Header PUBLISH q0", "Publish id=0 topic='' msg=[61 62] @PUBLISH q0", "Header PINGRESP q0",
      "PingResp @PINGRESP q0"}},
    {"Qos1PublishTopicRunningPastBodyReadsEmptyThenIdAndPayload",
     "32 06 00 09 00 07 61 62",
     {"Header PUBLISH q1", "Publish id=7 topic='' msg=[61 62] @PUBLISH q1"}},
    {"Qos1PublishEndingInsideItsIdReadsTheMissingByteAsZero", "32 04 00 01 61 05",
     {"Header PUBLISH q1", "Publish id=1280 topic='a' msg=[] @PUBLISH q1"}},
    {"Qos0PublishWhoseTopicFillsTheBodyHasAnEmptyPayload", "30 05 00 03 61 2F 62 C0 00",
     {"Header PUBLISH q0", "Publish id=0 topic='a/b' msg=[] @PUBLISH q0", "Header PINGREQ q0",
      "Ping @PINGREQ q0"}},
    {"TwoPublishesInARowKeepTheirOwnPayloads",
     "32 08 00 01 61 00 01 78 79 7A 30 05 00 01 62 51 52",
     {"Header PUBLISH q1", "Publish id=1 topic='a' msg=[78 79 7A] @PUBLISH q1", "Header PUBLISH q0",
      "Publish id=0 topic='b' msg=[51 52] @PUBLISH q0"}},
    {"TwoPacketsInOneCallRaiseInPacketOrder",
     "40 02 00 01 50 02 00 02",
     {"Header PUBACK q0", "PubAck 1 @PUBACK q0", "Header PUBREC q0", "PubRec 2 @PUBREC q0"}},
    {"ConnAckPassesReturnCode", "20 02 00 05", {"Header CONNACK q0", "ConnAck 5 @CONNACK q0"}},
    {"ConnAckOfThreeBytesIsDropped", "20 03 00 00 00", {"Header CONNACK q0"}},
    {"PubAckIdIsBigEndian", "40 02 12 34", {"Header PUBACK q0", "PubAck 4660 @PUBACK q0"}},
    {"PubAckOfThreeBytesIsDropped", "40 03 00 01 00", {"Header PUBACK q0"}},
    {"PubRecRaisesPubRec", "50 02 00 09", {"Header PUBREC q0", "PubRec 9 @PUBREC q0"}},
    {"PubRelRaisesPubRelWithItsQos", "62 02 12 34", {"Header PUBREL q1", "PubRel 4660 @PUBREL q1"}},
    {"PubCompRaisesPubComp", "70 02 FF FF", {"Header PUBCOMP q0", "PubComp 65535 @PUBCOMP q0"}},
    {"PubCompOfOneByteIsDropped", "70 01 00", {"Header PUBCOMP q0"}},
    {"UnsubAckIdIsBigEndian", "B0 02 01 00", {"Header UNSUBACK q0", "UnsubAck 256 @UNSUBACK q0"}},
    {"SubAckWithOneGrantedQos", "90 03 00 05 02", {"Header SUBACK q0", "SubAck 5 [2] @SUBACK q0"}},
    {"SubAckWithOnlyIdGivesEmptyArray", "90 02 00 05", {"Header SUBACK q0", "SubAck 5 [] @SUBACK q0"}},
    {"SubAckMasksGrantsToTwoBitsAndPassesRefusalsWhole", "90 06 00 05 05 7F 80 FF",
     {"Header SUBACK q0", "SubAck 5 [1,3,128,255] @SUBACK q0"}},
    {"SubAckOfOneByteIsDropped", "90 01 00", {"Header SUBACK q0"}},
    {"SubscribeMasksRequestedQos", "82 06 00 07 00 01 61 06",
     {"Header SUBSCRIBE q1", "Subscribe 7 ['a':2] @SUBSCRIBE q1"}},
    {"SubscribeIgnoresTrailingTwoBytes", "82 08 00 07 00 01 61 01 00 01",
     {"Header SUBSCRIBE q1", "Subscribe 7 ['a':1] @SUBSCRIBE q1"}},
    {"SubscribeTopicRunningPastBodyReadsEmpty", "82 05 00 07 00 09 61",
     {"Header SUBSCRIBE q1", "Subscribe 7 ['':1] @SUBSCRIBE q1"}},
    {"UnsubscribeListsTopicsInOrder", "A2 0A 00 01 00 03 61 2F 23 00 01 62",
     {"Header UNSUBSCRIBE q1", "Unsubscribe 1 ['a/#':0,'b':0] @UNSUBSCRIBE q1"}},
    {"UnsubscribeIgnoresOneTrailingByte", "A2 08 00 01 00 03 61 2F 23 FF",
     {"Header UNSUBSCRIBE q1", "Unsubscribe 1 ['a/#':0] @UNSUBSCRIBE q1"}},
    {"Reserved15WithBodyRaisesOnlyHeaderAndStaysInStep", "F0 01 00 C0 00",
     {"Header Reserved15 q0", "Header PINGREQ q0", "Ping @PINGREQ q0"}},
    {"PingReqWithBodyIsDiscarded", "C0 02 00 00 D0 00",
     {"Header PINGREQ q0", "Header PINGRESP q0", "PingResp @PINGRESP q0"}},
    {"ConnectWithWillRaisesSetWillBeforeConnect",
     "12 17 " + MQIsdp + "03 2C 00 0A 00 03 61 62 63 00 01 74 00 01 6D",
     {"Header CONNECT q1", "SetWill topic='t' msg='m' qos=1 retain=YES @CONNECT q1",
      "Connect protocol='MQIsdp' version=3 client='abc' user='' password='' keepalive=10 clean=NO @CONNECT q1"}},
    {"ConnectWithFlagsZeroPassesEmptyUserAndPassword", "10 0E " + MQIsdp + "03 00 00 3C 00 00",
     {"Header CONNECT q0",
      "Connect protocol='MQIsdp' version=3 client='' user='' password='' keepalive=60 clean=NO @CONNECT q0"}},
    {"ConnectWithUserAndPasswordAndClean",
     "10 15 " + MQIsdp + "03 C2 00 3C 00 01 63 00 01 75 00 01 70",
     {"Header CONNECT q0",
      "Connect protocol='MQIsdp' version=3 client='c' user='u' password='p' keepalive=60 clean=YES @CONNECT q0"}},
    {"ConnectFieldsPastTheBodyReadAsZeroAndEmpty", "10 0E " + MQIsdp + "03 C4 00 3C 00 00",
     {"Header CONNECT q0", "SetWill topic='' msg='' qos=0 retain=NO @CONNECT q0",
      "Connect protocol='MQIsdp' version=3 client='' user='' password='' keepalive=60 clean=NO @CONNECT q0"}},
    {"ConnectWithProtocolNameRunningPastBody", "10 03 00 06 4D",
     {"Header CONNECT q0",
      "Connect protocol='' version=77 client='' user='' password='' keepalive=0 clean=NO @CONNECT q0"}},
    {"ConnectPassesProtocolAndVersionUntested", "10 0A 00 04 4D 51 54 54 04 00 00 00",
     {"Header CONNECT q0",
      "Connect protocol='MQTT' version=4 client='' user='' password='' keepalive=0 clean=NO @CONNECT q0"}},
    {"BrokerConnectRaisesBrokerConnect", "02 11 " + MQIsdp + "03 02 00 0A 00 03 61 62 63",
     {"Header BROKERCONNECT q1",
      "BrokerConnect protocol='MQIsdp' version=3 client='abc' user='' password='' keepalive=10 clean=YES "
      "@BROKERCONNECT q1"}},
    {"FourthLengthByteWithContinuationIsAProtocolError", "30 80 80 80 80 D0 00",
     {"Header PUBLISH q0", "ProtocolError @Reserved15 q0", "Header PINGRESP q0", "PingResp @PINGRESP q0"}},
    {"BytesAfterAnOverlongLengthAreTakenAsANewHeader", "32 FF FF FF FF C0 00",
     {"Header PUBLISH q1", "ProtocolError @Reserved15 q0", "Header PINGREQ q0", "Ping @PINGREQ q0"}},
    {"ThreeContinuationBytesAreStillAValidLength", "F0 80 80 80 00 C0 00",
     {"Header Reserved15 q0", "Header PINGREQ q0", "Ping @PINGREQ q0"}},
};

// A fresh parser and log for each call, so no state carries from one feeding mode into the other.
std::vector<std::string> ParseWhole(const std::string& aBytes) {
  TMQTTParser P;
  TEventLog Log(P);
  P.Parse(aBytes);
  return Log.Lines;
}

// Each byte arrives in its own call, so every length, field and partial payload must be carried
// across calls.
std::vector<std::string> ParseByteByByte(const std::string& aBytes) {
  TMQTTParser P;
  TEventLog Log(P);
  for (char C : aBytes) P.Parse(std::string_view(&C, 1));
  return Log.Lines;
}

class ParserEvents : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ParserEvents, RaisesTheseEventsWholeAndOneByteAtATime) {
  const TParseCase& Case = GetParam();
  const std::string Bytes = FromHex(Case.Hex);
  // Adds the decoded input to any failure message from the two checks below.
  SCOPED_TRACE("input " + ToHex(Bytes));
  EXPECT_EQ(ParseWhole(Bytes), Case.Log);
  EXPECT_EQ(ParseByteByByte(Bytes), Case.Log);
}

// Every way to cut the bytes into three calls: a body's fields and its payload
// may each begin, end or break anywhere.
TEST_P(ParserEvents, RaisesTheseEventsInThreePiecesCutAnywhere) {
  const TParseCase& Case = GetParam();
  const std::string Bytes = FromHex(Case.Hex);
  // First starts at 1 so the first piece is never empty; Second may equal First, giving an empty
  // middle piece, and stays below size so the last piece always has a byte. For "D0 00" the only
  // cut is "D0", "", "00".
  for (std::size_t First = 1; First < Bytes.size(); ++First) {
    for (std::size_t Second = First; Second < Bytes.size(); ++Second) {
      TMQTTParser P;
      TEventLog Log(P);
      P.Parse(std::string_view(Bytes).substr(0, First));
      P.Parse(std::string_view(Bytes).substr(First, Second - First));
      P.Parse(std::string_view(Bytes).substr(Second));
      // ASSERT stops at the first failing cut, so one bad case does not flood the output with
      // every other split.
      ASSERT_EQ(Log.Lines, Case.Log) << "input " << ToHex(Bytes) << " cut after " << First << " and " << Second;
    }
  }
}

// The name generator turns each case's Name into the test name; GoogleTest requires these to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ParserEvents, ::testing::ValuesIn(ParseCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Log is declared after P, so it is built after P and installs its hooks on it; tests that
// reassign a hook later replace only that one entry.
class ParserFixture : public ::testing::Test {
 protected:
  TMQTTParser P;
  TEventLog Log{P};
};

// The header event fires on the first byte alone, before the length is known; Publish waits until
// all seven body bytes have arrived.
TEST_F(ParserFixture, PublishSplitInThreeCallsRaisesHeaderFirstAndPublishAtTheEnd) {
  P.Parse(FromHex("30"));
  EXPECT_EQ(Log.Lines, std::vector<std::string>{"Header PUBLISH q0"});
  P.Parse(FromHex("07 00 03"));
  EXPECT_EQ(Log.Lines.size(), 1u);
  P.Parse(FromHex("61 2F 62 68 69"));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Header PUBLISH q0",
                                                 "Publish id=0 topic='a/b' msg=[68 69] @PUBLISH q0"}));
}

// Empty calls do nothing, even between the two bytes of PUBACK's id, which still combine as 00 07
// = 7.
TEST_F(ParserFixture, EmptyInputRaisesNothingEvenMidPacket) {
  P.Parse("");
  EXPECT_TRUE(Log.Lines.empty());
  P.Parse(FromHex("40 02 00"));
  P.Parse("");
  P.Parse(FromHex("07"));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Header PUBACK q0", "PubAck 7 @PUBACK q0"}));
}

// 0x3B is PUBLISH with dup, QoS 1 and retain. The fields survive the whole packet, and a lone D0
// replaces all four before its length byte arrives.
TEST_F(ParserFixture, RxFieldsStayUntilTheNextHeader) {
  P.Parse(FromHex("3B 05 00 01 74 00 09"));
  EXPECT_EQ(P.RxMsg, mtPUBLISH);
  EXPECT_EQ(P.RxQos, qtAT_LEAST_ONCE);
  EXPECT_TRUE(P.RxDup);
  EXPECT_TRUE(P.RxRetain);
  P.Parse(FromHex("D0"));
  EXPECT_EQ(P.RxMsg, mtPINGRESP);
  EXPECT_EQ(P.RxQos, qtAT_MOST_ONCE);
  EXPECT_FALSE(P.RxDup);
  EXPECT_FALSE(P.RxRetain);
}

// The queued PUBACK and the half-read PUBLISH are both discarded; afterwards the Rx fields read
// Reserved15, QoS 0 and no flags, and D0 00 decodes as a fresh packet.
TEST_F(ParserFixture, ResetMidPacketDiscardsItAndEmptiesTransmitBuffer) {
  P.SendPubAck(3);
  P.SetKeepAlive(1);
  P.Parse(FromHex("32 09 00 03 61"));
  P.Reset();
  EXPECT_TRUE(P.TxStream().empty());
  EXPECT_EQ(P.RxMsg, mtReserved15);
  EXPECT_EQ(P.RxQos, qtAT_MOST_ONCE);
  EXPECT_FALSE(P.RxDup);
  EXPECT_FALSE(P.RxRetain);
  P.Parse(FromHex("D0 00"));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Header PUBLISH q1", "Header PINGRESP q0",
                                                 "PingResp @PINGRESP q0"}));
}

TEST_F(ParserFixture, ResetMidPayloadLeavesNothingOfItInTheNextMessage) {
  // The body announces 11 bytes but only 9 arrive, so 68 69 sit in the payload when Reset cuts the
  // packet off.
  P.Parse(FromHex("32 0B 00 03 61 2F 62 00 0A 68 69"));
  P.Reset();
  // This PUBLISH has a 6-byte body: 00 01 74 for topic 't', then 78 here and 79 7A in the next
  // call; the payload must be 78 79 7A with nothing left from before the reset.
  P.Parse(FromHex("30 06 00 01 74 78"));
  P.Parse(FromHex("79 7A"));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Header PUBLISH q1", "Header PUBLISH q0",
                                                 "Publish id=0 topic='t' msg=[78 79 7A] @PUBLISH q0"}));
}

// With a keep-alive of 1, nine calls pass and the tenth expires; Reset between them does not
// restart that count.
TEST_F(ParserFixture, ResetLeavesTheKeepAliveCountdownAlone) {
  P.SetKeepAlive(1);
  for (int I = 0; I < 9; ++I) ASSERT_TRUE(P.CheckKeepAlive());
  P.Reset();
  EXPECT_FALSE(P.CheckKeepAlive()) << "the tenth call still exhausts the count";
}

TEST_F(ParserFixture, ResetFromInsideAHandlerMakesTheNextByteAHeader) {
  // Replacing OnConnAck drops the log's ConnAck line; the Reset inside it must make C0 the next
  // header instead of a stray body byte.
  P.OnConnAck = [this](std::uint8_t) { P.Reset(); };
  P.Parse(FromHex("20 02 00 00 C0 00"));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Header CONNACK q0", "Header PINGREQ q0", "Ping @PINGREQ q0"}));
}

TEST_F(ParserFixture, ResetInsideSetWillStillDeliversTheWholeConnect) {
  // The Reset clears the Rx fields mid-CONNECT, yet the Connect event still arrives with every
  // field; only its suffix shows Reserved15 q0, and the SetWill line is absent because this
  // handler replaced the log's.
  P.OnSetWill = [this](const std::string&, const std::string&, TMQTTQOSType, bool) { P.Reset(); };
  TMQTTParser Builder;
  Builder.SetWill("wt", "wm", qtAT_MOST_ONCE, false);
  Builder.SendConnect("cid", "user", "pass", 30, true);
  P.Parse(Builder.TxStream());
  ASSERT_EQ(Log.Lines.size(), 2u);
  EXPECT_EQ(Log.Lines[1],
            "Connect protocol='MQIsdp' version=3 client='cid' user='user' password='pass' keepalive=30 clean=YES "
            "@Reserved15 q0");
}

TEST_F(ParserFixture, HandlersMayAnswerWithBuildersWhileParsing) {
  std::vector<std::string> Sent;
  // OnSend receives each packet a builder produces, here while Parse is still running.
  P.OnSend = [&](std::uint16_t, std::int32_t, const std::string& aStream) { Sent.push_back(ToHex(aStream)); };
  P.OnPublish = [this](std::uint16_t anID, const std::string&, const std::string&) { P.SendPubRec(anID); };
  P.OnPubRel = [this](std::uint16_t anID) { P.SendPubComp(anID); };
  // 0x34 is a QoS 2 PUBLISH with id 0x2A = 42, answered by PUBREC 42; then "62 02 00 2A" is PUBREL
  // 42, answered by PUBCOMP 42.
  P.Parse(FromHex("34 06 00 01 74 00 2A 78 62 02 00 2A"));
  EXPECT_EQ(Sent, (std::vector<std::string>{"50 02 00 2A", "70 02 00 2A"}));
}

TEST_F(ParserFixture, HandlerExceptionLeavesDecoderInStepForTheNextCall) {
  std::vector<std::uint16_t> Acked;
  P.OnPubAck = [&](std::uint16_t anID) {
    Acked.push_back(anID);
    // Thrown from inside Parse, so the trailing C0 of that call is never read.
    if (anID == 1) throw EMQTTPacketTooLarge("refused");
  };
  EXPECT_THROW(P.Parse(FromHex("40 02 00 01 C0")), EMQTTPacketTooLarge);
  P.Parse(FromHex("40 02 00 02"));
  EXPECT_EQ(Acked, (std::vector<std::uint16_t>{1, 2}))
      << "the byte after the failed packet was never consumed; the next call starts a new packet";
}

TEST_F(ParserFixture, PublishHandlerExceptionAfterAPayloadInPiecesLeavesDecoderInStep) {
  std::vector<std::uint16_t> Published;
  P.OnPublish = [&](std::uint16_t anID, const std::string&, const std::string&) {
    Published.push_back(anID);
    if (anID == 1) throw EMQTTPacketTooLarge("refused");
  };
  // A QoS 1 PUBLISH of 7 body bytes (topic 't', id 1) whose two payload bytes are still missing.
  P.Parse(FromHex("32 07 00 01 74 00 01"));
  // 78 79 complete it, the handler throws, and the following 32 06 are never consumed, so the next
  // call starts on a header.
  EXPECT_THROW(P.Parse(FromHex("78 79 32 06")), EMQTTPacketTooLarge);
  P.Parse(FromHex("32 06 00 01 74 00 02 78"));
  EXPECT_EQ(Published, (std::vector<std::uint16_t>{1, 2}));
}

TEST_F(ParserFixture, KeepAliveCountdownExpiresOnceOnTheTenthCallPerSecond) {
  // Before SetKeepAlive the countdown is not armed and every call returns true.
  EXPECT_TRUE(P.CheckKeepAlive()) << "unarmed after construction";
  P.SetKeepAlive(1);
  for (int I = 1; I <= 9; ++I) EXPECT_TRUE(P.CheckKeepAlive()) << "call " << I;
  EXPECT_FALSE(P.CheckKeepAlive()) << "call 10";
  // After expiring on the tenth call the countdown is not armed again by itself, so later calls
  // return true.
  EXPECT_TRUE(P.CheckKeepAlive()) << "call 11";
  EXPECT_TRUE(P.CheckKeepAlive()) << "call 12";
}

TEST_F(ParserFixture, EveryIncomingPacketReArmsTheCountdown) {
  const char* const Packets[] = {"D0 00", "20 00", "F0 01 00", "40 02 00 01", "30 80 80 80 80"};
  for (const char* Hex : Packets) {
    // Each packet gets a freshly armed countdown with five of its ten calls already used before
    // the packet arrives.
    P.SetKeepAlive(1);
    for (int I = 0; I < 5; ++I) ASSERT_TRUE(P.CheckKeepAlive());
    P.Parse(FromHex(Hex));
    // Calls ends as the number of the call that returned false; the cap of 100 ends the loop if
    // the countdown never expires. A completed length leaves ten calls; the overlong length leaves
    // the remaining five.
    int Calls = 1;
    while (P.CheckKeepAlive() && Calls < 100) ++Calls;
    // The overlong length never completes, so it does not re-arm.
    EXPECT_EQ(Calls, std::string(Hex) == "30 80 80 80 80" ? 5 : 10) << Hex;
  }
}

TEST_F(ParserFixture, CountdownIsReArmedAgainAfterTheHandlerReturns) {
  P.SetKeepAlive(1);
  int CountedInHandler = 0;
  P.OnPubAck = [&](std::uint16_t) {
    while (P.CheckKeepAlive()) ++CountedInHandler;
  };
  P.Parse(FromHex("40 02 00 01"));
  // Nine passing calls inside the handler mean the countdown was armed once the length byte
  // completed.
  EXPECT_EQ(CountedInHandler, 9) << "armed when the length completed";
  int Calls = 1;
  while (P.CheckKeepAlive() && Calls < 100) ++Calls;
  // Ten more calls before expiry mean it was armed again after the handler returned.
  EXPECT_EQ(Calls, 10) << "armed again after the body was decoded";
}

TEST_F(ParserFixture, LargestLengthAnnouncesBodyOf268435455Bytes) {
  // Type 15 bodies are discarded, so this counts the bytes off without keeping them.
  P.Parse(FromHex("F0 FF FF FF 7F"));
  const std::string Chunk(1 << 20, '\0');
  // The four length bytes give 127 + 127*128 + 127*128^2 + 127*128^3 = 268435455 body bytes; one
  // less than that is fed here in 1 MiB chunks, so the 00 below is the last body byte and D0 00
  // the next packet.
  std::size_t Left = TMQTTParser::MaxRemainingLength - 1;
  while (Left > 0) {
    const std::size_t Size = std::min(Left, Chunk.size());
    P.Parse(std::string_view(Chunk.data(), Size));
    Left -= Size;
  }
  P.Parse(FromHex("00 D0 00"));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Header Reserved15 q0", "Header PINGRESP q0",
                                                 "PingResp @PINGRESP q0"}));
}

TEST_F(ParserFixture, LargeBodyCollectedFromManyPiecesIsDeliveredWhole) {
  TMQTTParser Builder;
  std::string Payload(3 << 20, '\0');
  // The byte pattern keeps changing along the payload, so a misplaced or repeated piece shows up
  // as a mismatch.
  for (std::size_t I = 0; I < Payload.size(); ++I) Payload[I] = static_cast<char>(I * 7 + I / 251);
  Builder.SendPublish(9, "big", Payload, qtAT_LEAST_ONCE, false, false);
  std::string Stream = Builder.TxStream();
  Builder.SendPublish(10, "small", "s", qtAT_MOST_ONCE, false, false);
  Stream += Builder.TxStream();
  std::vector<std::string> Payloads;
  P.OnPublish = [&](std::uint16_t, const std::string&, const std::string& aMessage) { Payloads.push_back(aMessage); };
  // 100000-byte pieces do not line up with packet boundaries, so the small PUBLISH begins inside a
  // piece.
  for (std::size_t Pos = 0; Pos < Stream.size(); Pos += 100000) P.Parse(std::string_view(Stream).substr(Pos, 100000));
  ASSERT_EQ(Payloads.size(), 2u);
  // EXPECT_TRUE instead of EXPECT_EQ avoids printing two 3 MiB strings; the message gives the
  // first differing index instead.
  EXPECT_TRUE(Payloads[0] == Payload) << "first differing byte at "
                                      << std::mismatch(Payload.begin(), Payload.end(), Payloads[0].begin()).first -
                                             Payload.begin();
  EXPECT_EQ(Payloads[1], "s");
}

// What the codec keeps for receiving while a large PUBLISH arrives in pieces,
// once it is delivered, and once a reset cuts it off.
TEST_F(ParserFixture, LargePayloadMemoryIsClaimedAsBytesArriveAndGivenBackAfterwards) {
  TMQTTParser Builder;
  // Three times MaxUpfrontReserve, so the payload cannot fit in what the codec may set aside
  // before the bytes arrive.
  const std::string Payload(3 * TMQTTParser::MaxUpfrontReserve, 'p');
  Builder.SendPublish(9, "big", Payload, qtAT_LEAST_ONCE, false, false);
  const std::string_view Stream = Builder.TxStream();
  constexpr std::size_t Piece = 100000;
  // Beside the payload's string: the topic's and the packet's fields'.
  constexpr std::size_t Kept = TMQTTParser::MaxUpfrontReserve + 1024;
  std::size_t DeliveredSize = 0;
  std::size_t HeldDuringDelivery = 0;
  P.OnPublish = [&](std::uint16_t, const std::string&, const std::string& aMessage) {
    DeliveredSize = aMessage.size();
    // Sampled inside the handler, while the parser still holds the delivered payload.
    HeldDuringDelivery = P.ReceiveBufferBytes();
  };

  P.Parse(Stream.substr(0, Piece));
  // After the first 100000 bytes the buffer must not yet hold room for the whole announced
  // payload.
  EXPECT_LE(P.ReceiveBufferBytes(), Kept) << "reserved before its bytes arrived";
  for (std::size_t Pos = Piece; Pos < Stream.size(); Pos += Piece) P.Parse(Stream.substr(Pos, Piece));
  ASSERT_EQ(DeliveredSize, Payload.size());
  // Growing a string on demand leaves it less than twice its size; a second
  // copy of the payload would hold at least twice.
  EXPECT_GE(HeldDuringDelivery, Payload.size()) << "handed over from the codec's own string";
  EXPECT_LT(HeldDuringDelivery, 2 * Payload.size()) << "the payload is held once";
  EXPECT_LE(P.ReceiveBufferBytes(), Kept) << "kept after delivery";

  // Everything but the last byte, so the payload is almost complete in the receive buffer when
  // Reset arrives.
  P.Parse(Stream.substr(0, Stream.size() - 1));
  EXPECT_GE(P.ReceiveBufferBytes(), Payload.size() - 1);
  P.Reset();
  EXPECT_LE(P.ReceiveBufferBytes(), Kept) << "kept after a reset cut it off";
}

TEST_F(ParserFixture, ProtocolErrorLeavesTheTransmitBufferAlone) {
  P.SendPing();
  // The fourth length byte still has its continuation bit set, which raises ProtocolError; the
  // PINGREQ queued just before must remain as "C0 00".
  P.Parse(FromHex("30 FF FF FF 80"));
  EXPECT_EQ(Log.Lines.back(), "ProtocolError @Reserved15 q0");
  EXPECT_EQ(ToHex(P.TxStream()), "C0 00");
}

// A parser that takes packets of at most 12 bytes, then a PINGRESP to show
// that the stream is still in step.
const TParseCase MaxSizeCases[] = {
    {"PublishAtTheLimitIsDecoded",
     "30 0A 00 03 61 2F 62 68 69 6A 6B 6C",
     {"Header PUBLISH q0", "Publish id=0 topic='a/b' msg=[68 69 6A 6B 6C] @PUBLISH q0"}},
    {"Qos0PublishOverTheLimitIsSkipped",
     "30 0B 00 03 61 2F 62 68 69 6A 6B 6C 6D",
     {"Header PUBLISH q0", "PublishSkipped id=0 size=13 @PUBLISH q0"}},
    {"Qos1PublishOverTheLimitIsSkippedWithItsIdentifier",
     "32 0B 00 03 61 2F 62 01 02 68 69 6A 6B",
     {"Header PUBLISH q1", "PublishSkipped id=258 size=13 @PUBLISH q1"}},
    {"Qos2PublishWithDupAndRetainKeepsItsFlags",
     "3D 0B 00 01 61 FF FE 68 69 6A 6B 6C 6D",
     {"Header PUBLISH q2 dup retain", "PublishSkipped id=65534 size=13 @PUBLISH q2 dup retain"}},
    {"PublishTooShortForItsIdentifierIsDroppedSilently",
     "32 0B 00 09 61 2F 62 68 69 6A 6B 6C 6D",
     {"Header PUBLISH q1"}},
    {"OtherPacketOverTheLimitIsAProtocolErrorAndItsBodySkipped",
     "90 0B 00 05 01 01 01 01 01 01 01 01 01",
     {"Header SUBACK q0", "ProtocolError @SUBACK q0"}},
};

class ParserMaxSize : public ::testing::TestWithParam<TParseCase> {};

// The limit counts the whole packet: "30 0A" plus 10 body bytes is 12 and is decoded, while "30
// 0B" makes 13 and is skipped with size=13. A topic length of 9 in an 11-byte body leaves no room
// for the id, so nothing is raised. A SUBACK over the limit becomes a ProtocolError.
TEST_P(ParserMaxSize, SkipsWhatIsOverTheLimitAndStaysInStep) {
  // The trailing PINGRESP shows that a skipped body was consumed exactly.
  const std::string Bytes = FromHex(GetParam().Hex) + FromHex("D0 00");
  std::vector<std::string> Expected = GetParam().Log;
  Expected.push_back("Header PINGRESP q0");
  Expected.push_back("PingResp @PINGRESP q0");
  for (const bool ByteByByte : {false, true}) {
    TMQTTParser P;
    P.SetMaxPacketSize(12);
    TEventLog Log(P);
    if (ByteByByte) {
      for (char Byte : Bytes) P.Parse(std::string_view(&Byte, 1));
    } else {
      P.Parse(Bytes);
    }
    EXPECT_EQ(Log.Lines, Expected) << (ByteByByte ? "byte by byte" : "whole");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParserMaxSize, ::testing::ValuesIn(MaxSizeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ParserFixture, SkippedPublishOfTwoHundredMiBKeepsNoneOfIt) {
  P.SetMaxPacketSize(1 << 20);
  // The length bytes give 127 + 127*128 + 127*128^2 + 99*128^3 = 209715199.
  P.Parse(FromHex("32 FF FF FF 63 00 01 74 00 2A"));  // 209,715,199-byte body: topic "t", id 42
  const std::string Chunk(1 << 20, 'x');
  // Five body bytes (topic 't' and id 42) are already in the first call.
  std::size_t Left = 209715199 - 5;
  while (Left > 0) {
    const std::size_t Size = std::min(Left, Chunk.size());
    P.Parse(std::string_view(Chunk.data(), Size));
    Left -= Size;
  }
  // The reported size adds the 5 header bytes (type plus four length bytes) to the body: 209715199
  // + 5.
  EXPECT_EQ(Log.Lines.back(), "PublishSkipped id=42 size=209715204 @PUBLISH q1");
}

TEST_F(ParserFixture, PacketEndComesBeforeThePacketsOwnEvent) {
  P.OnPacketEnd = [this] { Log.Lines.push_back("End " + std::string(MessageTypeTexts[P.RxMsg])); };
  // With a limit of 6, PINGRESP (2 bytes) and PUBACK (4) are decoded, while the 7-byte PUBLISH is
  // skipped; OnPacketEnd still comes before each of their events.
  P.SetMaxPacketSize(6);
  P.Parse(FromHex("D0 00 40 02 00 07 32 05 00 01 61 00 01"));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Header PINGRESP q0", "End PINGRESP", "PingResp @PINGRESP q0",
                                                 "Header PUBACK q0", "End PUBACK", "PubAck 7 @PUBACK q0",
                                                 "Header PUBLISH q1", "End PUBLISH",
                                                 "PublishSkipped id=1 size=7 @PUBLISH q1"}));
}

TEST(ParserWithoutHooks, ConsumesEveryPacketTypeSilently) {
  TMQTTParser P;
  // No hooks are set while every edge case is parsed back to back; the log is attached only
  // afterwards to check that the decoder is still in step.
  for (const TParseCase& Case : ParseCases) P.Parse(FromHex(Case.Hex));
  TEventLog Log(P);
  P.Parse(FromHex("D0 00"));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Header PINGRESP q0", "PingResp @PINGRESP q0"}))
      << "still in step after every edge case";
}

TEST(Monitor, MonPrefixesPAndIsSilentWhenUnset) {
  TMQTTParser P;
  // No OnMon is set yet, so this call must not raise anything.
  P.Mon("unheard");
  std::string Heard;
  P.OnMon = [&](const std::string& aStr) { Heard = aStr; };
  P.Mon("Connection ACCEPTED");
  EXPECT_EQ(Heard, "P Connection ACCEPTED");
}

}  // namespace
