// Builder to parser for every packet type, and the split-anywhere property
// over long random streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "EventLog.h"
#include "uMQTT.h"

namespace {

// Build calls builder methods on one parser; the bytes it queues are then decoded by a second
// parser and compared with Log.
struct TRoundTrip {
  const char* Name;
  std::function<void(TMQTTParser&)> Build;
  std::vector<std::string> Log;
};

void PrintTo(const TRoundTrip& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

// Some rows expect fields changed on the way: the QoS 0 PUBLISH built with id 77 logs id=0, the
// subscribe tag 0x7 logs as 3, and unsubscribe tags log as 0. Non-ASCII topic bytes must pass
// through unchanged.
const TRoundTrip RoundTrips[] = {
    {"Connect", [](TMQTTParser& P) { P.SendConnect("cid", "user", "pass", 90, true); },
     {"Header CONNECT q1",
      "Connect protocol='MQIsdp' version=3 client='cid' user='user' password='pass' keepalive=90 clean=YES "
      "@CONNECT q1"}},
    {"ConnectWithWill",
     [](TMQTTParser& P) {
       // SetWill comes before SendConnect so the CONNECT built next carries the will.
       P.SetWill("w/t", "gone", qtEXACTLY_ONCE, true);
       P.SendConnect("cid", "", "", 5, false);
     },
     {"Header CONNECT q1", "SetWill topic='w/t' msg='gone' qos=2 retain=YES @CONNECT q1",
      "Connect protocol='MQIsdp' version=3 client='cid' user='' password='' keepalive=5 clean=NO @CONNECT q1"}},
    {"BrokerConnect", [](TMQTTParser& P) { P.SendBrokerConnect("b", "u", "", 0, false); },
     {"Header BROKERCONNECT q1",
      "BrokerConnect protocol='MQIsdp' version=3 client='b' user='u' password='' keepalive=0 clean=NO "
      "@BROKERCONNECT q1"}},
    {"ConnAck", [](TMQTTParser& P) { P.SendConnAck(4); }, {"Header CONNACK q0", "ConnAck 4 @CONNACK q0"}},
    {"PublishQos0", [](TMQTTParser& P) { P.SendPublish(77, "a/b", "hi", qtAT_MOST_ONCE, false, true); },
     {"Header PUBLISH q0 retain", "Publish id=0 topic='a/b' msg=[68 69] @PUBLISH q0 retain"}},
    {"PublishQos1", [](TMQTTParser& P) { P.SendPublish(77, "a/b", "", qtAT_LEAST_ONCE, false, false); },
     {"Header PUBLISH q1", "Publish id=77 topic='a/b' msg=[] @PUBLISH q1"}},
    {"PublishQos2Dup",
     [](TMQTTParser& P) { P.SendPublish(65535, "\xE9\x80\x9A", "\x01", qtEXACTLY_ONCE, true, false); },
     {"Header PUBLISH q2 dup", "Publish id=65535 topic='\xE9\x80\x9A' msg=[01] @PUBLISH q2 dup"}},
    {"PubAck", [](TMQTTParser& P) { P.SendPubAck(1); }, {"Header PUBACK q0", "PubAck 1 @PUBACK q0"}},
    {"PubRec", [](TMQTTParser& P) { P.SendPubRec(2); }, {"Header PUBREC q0", "PubRec 2 @PUBREC q0"}},
    {"PubRel", [](TMQTTParser& P) { P.SendPubRel(3); }, {"Header PUBREL q1", "PubRel 3 @PUBREL q1"}},
    {"PubRelDup", [](TMQTTParser& P) { P.SendPubRel(3, true); },
     {"Header PUBREL q1 dup", "PubRel 3 @PUBREL q1 dup"}},
    {"PubComp", [](TMQTTParser& P) { P.SendPubComp(4); }, {"Header PUBCOMP q0", "PubComp 4 @PUBCOMP q0"}},
    {"Subscribe", [](TMQTTParser& P) { P.SendSubscribe(5, "a/#", qtAT_LEAST_ONCE); },
     {"Header SUBSCRIBE q1", "Subscribe 5 ['a/#':1] @SUBSCRIBE q1"}},
    {"SubscribeList", [](TMQTTParser& P) { P.SendSubscribe(6, TMQTTTopicList{{"x", 2}, {"y/+", 0x7}}); },
     {"Header SUBSCRIBE q1", "Subscribe 6 ['x':2,'y/+':3] @SUBSCRIBE q1"}},
    {"SubAck", [](TMQTTParser& P) { P.SendSubAck(7, {qtEXACTLY_ONCE, qtAT_MOST_ONCE}); },
     {"Header SUBACK q0", "SubAck 7 [2,0] @SUBACK q0"}},
    {"Unsubscribe", [](TMQTTParser& P) { P.SendUnsubscribe(8, "a/#"); },
     {"Header UNSUBSCRIBE q1", "Unsubscribe 8 ['a/#':0] @UNSUBSCRIBE q1"}},
    {"UnsubscribeList", [](TMQTTParser& P) { P.SendUnsubscribe(9, TMQTTTopicList{{"x", 5}, {"y", 0}}); },
     {"Header UNSUBSCRIBE q1", "Unsubscribe 9 ['x':0,'y':0] @UNSUBSCRIBE q1"}},
    {"UnsubAck", [](TMQTTParser& P) { P.SendUnsubAck(10); }, {"Header UNSUBACK q0", "UnsubAck 10 @UNSUBACK q0"}},
    {"PingReq", [](TMQTTParser& P) { P.SendPing(); }, {"Header PINGREQ q0", "Ping @PINGREQ q0"}},
    {"PingResp", [](TMQTTParser& P) { P.SendPingResp(); }, {"Header PINGRESP q0", "PingResp @PINGRESP q0"}},
    {"Disconnect", [](TMQTTParser& P) { P.SendDisconnect(); },
     {"Header DISCONNECT q0", "Disconnect @DISCONNECT q0"}},
};

class RoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

TEST_P(RoundTrip, ParserDecodesWhatTheBuilderBuilt) {
  TMQTTParser Builder;
  GetParam().Build(Builder);
  TMQTTParser Receiver;
  TEventLog Log(Receiver);
  // The receiver parses exactly the bytes the builder queued, in one call.
  Receiver.Parse(Builder.TxStream());
  EXPECT_EQ(Log.Lines, GetParam().Log) << "bytes " << ToHex(Builder.TxStream());
}

INSTANTIATE_TEST_SUITE_P(EveryPacketType, RoundTrip, ::testing::ValuesIn(RoundTrips),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A stream of many packets from every builder, with random fields.
std::string RandomPacketStream(std::mt19937& aRng, int aPackets) {
  // Pick returns 0..aBelow-1 by modulo; Text makes 0..aMax bytes of any value, Qos includes
  // ordinal 3, and ID covers the whole 16-bit range.
  const auto Pick = [&](int aBelow) { return static_cast<int>(aRng() % static_cast<unsigned>(aBelow)); };
  const auto Text = [&](int aMax) {
    std::string Result(static_cast<std::size_t>(Pick(aMax + 1)), '\0');
    for (char& C : Result) C = static_cast<char>(Pick(256));
    return Result;
  };
  const auto Qos = [&] { return static_cast<TMQTTQOSType>(Pick(4)); };
  const auto ID = [&] { return static_cast<std::uint16_t>(Pick(65536)); };
  TMQTTParser B;
  std::string Stream;
  for (int I = 0; I < aPackets; ++I) {
    // Cases 2 and 3 both publish, so publishes are drawn twice as often as any other type, and the
    // default covers 13.
    switch (Pick(14)) {
      case 0:
        B.SetWill(Text(3), Text(3), Qos(), Pick(2));
        if (Pick(2)) B.SendConnect(Text(8), Text(4), Text(4), ID(), Pick(2));
        else B.SendBrokerConnect(Text(8), Text(4), Text(4), ID(), Pick(2));
        break;
      case 1: B.SendConnAck(static_cast<std::uint8_t>(Pick(256))); break;
      case 2:
      // One payload in eight may be up to 3000 bytes long; the rest stay within 64.
      case 3: B.SendPublish(ID(), Text(12), Text(Pick(8) ? 64 : 3000), Qos(), Pick(2), Pick(2)); break;
      case 4: B.SendPubAck(ID()); break;
      case 5: B.SendPubRec(ID()); break;
      case 6: B.SendPubRel(ID(), Pick(2)); break;
      case 7: B.SendPubComp(ID()); break;
      case 8: {
        TMQTTTopicList Topics(static_cast<std::size_t>(Pick(4)));
        for (TMQTTTopicItem& Item : Topics) Item = {Text(6), static_cast<std::uint32_t>(Pick(8))};
        if (Pick(2)) B.SendSubscribe(ID(), Topics);
        else B.SendUnsubscribe(ID(), Topics);
        break;
      }
      case 9: {
        std::vector<TMQTTQOSType> Qoss(static_cast<std::size_t>(Pick(5)));
        for (TMQTTQOSType& Q : Qoss) Q = Qos();
        B.SendSubAck(ID(), Qoss);
        break;
      }
      case 10: B.SendUnsubAck(ID()); break;
      case 11: B.SendPing(); break;
      case 12: B.SendPingResp(); break;
      default: B.SendDisconnect(); break;
    }
    // The builder's queued bytes are appended after every packet.
    Stream += B.TxStream();
  }
  return Stream;
}

// aCuts must be ascending positions within the stream; each piece runs from the previous cut to
// the next, so a cut at 0 gives an empty first piece.
std::string Feed(const std::string& aStream, const std::vector<std::size_t>& aCuts) {
  TMQTTParser P;
  TEventLog Log(P);
  std::size_t From = 0;
  for (std::size_t Cut : aCuts) {
    P.Parse(std::string_view(aStream).substr(From, Cut - From));
    From = Cut;
  }
  P.Parse(std::string_view(aStream).substr(From));
  return Log.Text();
}

std::vector<std::size_t> RandomCuts(std::mt19937& aRng, std::size_t aSize, std::size_t aMaxPiece) {
  std::vector<std::size_t> Cuts;
  // The first cut falls in 0..aMaxPiece-1 and each later step is 1..aMaxPiece, so cuts strictly
  // increase and no piece is longer than aMaxPiece; with aMaxPiece 2 the steps are 1 or 2.
  for (std::size_t Pos = aRng() % aMaxPiece; Pos < aSize; Pos += 1 + aRng() % aMaxPiece) Cuts.push_back(Pos);
  return Cuts;
}

// Any way of cutting the stream gives the same events as one piece; so must
// arbitrary bytes, which throw the decoder out of step in every way it can be.
TEST(SplitProperty, RandomSplitsGiveTheSameEventsAsOnePieceAndAsSingleBytes) {
  // The seed comes from random_device and is printed, so a failing round can be run again with
  // that fixed value.
  const unsigned Seed = std::random_device{}();
  std::printf("SplitProperty seed %u\n", Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Rng(Seed);
  for (int Round = 0; Round < 6; ++Round) {
    std::string Stream = RandomPacketStream(Rng, 400);
    // Rounds 2 and 5 replace about one byte in four with a random value, keeping it three times in
    // four.
    if (Round % 3 == 2)
      for (char& C : Stream) C = static_cast<char>(Rng() % 4 ? C : static_cast<char>(Rng()));
    const std::string Whole = Feed(Stream, {});
    // An empty result would make the comparisons below pass without testing anything.
    ASSERT_FALSE(Whole.empty());
    // Cuts at every index from 0 give an empty first piece and then one byte per call.
    std::vector<std::size_t> EveryByte(Stream.size());
    for (std::size_t I = 0; I < EveryByte.size(); ++I) EveryByte[I] = I;
    ASSERT_EQ(Feed(Stream, EveryByte), Whole) << "round " << Round << " one byte at a time";
    // Piece limits run from 2 bytes up to 5000, so cuts fall inside headers, fields and long
    // payloads alike.
    for (std::size_t MaxPiece : {2u, 7u, 100u, 5000u})
      ASSERT_EQ(Feed(Stream, RandomCuts(Rng, Stream.size(), MaxPiece)), Whole)
          << "round " << Round << " pieces up to " << MaxPiece;
  }
}

}  // namespace
