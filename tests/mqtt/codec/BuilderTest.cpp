// The builders, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "EventLog.h"
#include "uMQTT.h"

namespace {

// A builder call, the exact packet bytes as hex, and the identifier OnSend must receive with them.
struct TBuildCase {
  const char* Name;
  std::function<void(TMQTTParser&)> Build;
  const char* Hex;
  std::uint16_t ID;
};

// Lets gtest print a case by its name.
void PrintTo(const TBuildCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

// "t" with will QoS 1 and retain, message "m".
void WillT(TMQTTParser& P) { P.SetWill("t", "m", qtAT_LEAST_ONCE, true); }

// Worked flag bytes from the MQTT header layout: 33 is PUBLISH (3 in the high nibble) with QoS 1
// in bits 1 and 2 and retain in bit 0, and 3C is PUBLISH with DUP (bit 3) and QoS 2. In CONNECT,
// flags 2C are will retain 20, will QoS 1 08 and will flag 04, and EC adds user name 80 and
// password 40. The second byte is the remaining length: 11 hex is the 17 bytes after it.
const TBuildCase BuildCases[] = {
    {"PingIsC000", [](TMQTTParser& P) { P.SendPing(); }, "C0 00", 0},
    {"PingRespIsD000", [](TMQTTParser& P) { P.SendPingResp(); }, "D0 00", 0},
    {"DisconnectIsE000", [](TMQTTParser& P) { P.SendDisconnect(); }, "E0 00", 0},
    {"ConnectWithClientIdOnly", [](TMQTTParser& P) { P.SendConnect("abc", "", "", 10, true); },
     "12 11 00 06 4D 51 49 73 64 70 03 02 00 0A 00 03 61 62 63", 0},
    {"BrokerConnectDiffersOnlyInFirstByte", [](TMQTTParser& P) { P.SendBrokerConnect("abc", "", "", 10, true); },
     "02 11 00 06 4D 51 49 73 64 70 03 02 00 0A 00 03 61 62 63", 0},
    {"ConnectWithWillQos1Retain",
     [](TMQTTParser& P) {
       WillT(P);
       // With the will on, its topic and then its message follow the client id, each behind a
       // two-byte length.
       P.SendConnect("abc", "", "", 10, false);
     },
     "12 17 00 06 4D 51 49 73 64 70 03 2C 00 0A 00 03 61 62 63 00 01 74 00 01 6D", 0},
    {"ConnectWithWillAndClean",
     [](TMQTTParser& P) {
       // The clean flag only sets bit 02 of the flags byte, turning 2C into 2E; the payload is
       // unchanged.
       WillT(P);
       P.SendConnect("abc", "", "", 10, true);
     },
     "12 17 00 06 4D 51 49 73 64 70 03 2E 00 0A 00 03 61 62 63 00 01 74 00 01 6D", 0},
    {"ConnectWithWillQos2NoRetain",
     [](TMQTTParser& P) {
       // Will QoS 2 without retain gives flags 14; an empty client id and keep-alive 0 still write
       // their zero fields, hence the four zero bytes.
       P.SetWill("t", "m", qtEXACTLY_ONCE, false);
       P.SendConnect("", "", "", 0, false);
     },
     "12 14 00 06 4D 51 49 73 64 70 03 14 00 00 00 00 00 01 74 00 01 6D", 0},
    {"ConnectWithWillSwitchedOffByEmptyMessage",
     [](TMQTTParser& P) {
       // The second SetWill, with an empty message, turns the will off again, so the packet equals
       // the one with a client id only.
       WillT(P);
       P.SetWill("t", "", qtAT_LEAST_ONCE, true);
       P.SendConnect("abc", "", "", 10, true);
     },
     "12 11 00 06 4D 51 49 73 64 70 03 02 00 0A 00 03 61 62 63", 0},
    {"ConnectWithPasswordButNoUserName", [](TMQTTParser& P) { P.SendConnect("abc", "", "pw", 10, false); },
     "12 15 00 06 4D 51 49 73 64 70 03 40 00 0A 00 03 61 62 63 00 02 70 77", 0},
    {"ConnectWithUserNameAndPassword", [](TMQTTParser& P) { P.SendConnect("c", "u", "p", 0x1234, false); },
     "12 15 00 06 4D 51 49 73 64 70 03 C0 12 34 00 01 63 00 01 75 00 01 70", 0},
    {"ConnectWithWillUserAndPasswordInThatOrder",
     [](TMQTTParser& P) {
       // The payload order is client id, will topic, will message, user name, password.
       WillT(P);
       P.SendConnect("c", "u", "p", 1, false);
     },
     "12 1B 00 06 4D 51 49 73 64 70 03 EC 00 01 00 01 63 00 01 74 00 01 6D 00 01 75 00 01 70", 0},
    {"ConnAckWritesReturnCode", [](TMQTTParser& P) { P.SendConnAck(5); }, "20 02 00 05", 0},
    {"PublishQos1Retain",
     [](TMQTTParser& P) { P.SendPublish(10, "a/b", "hi", qtAT_LEAST_ONCE, false, true); },
     "33 09 00 03 61 2F 62 00 0A 68 69", 10},
    {"PublishQos0HasNoIdButOnSendGetsIt",
     [](TMQTTParser& P) { P.SendPublish(10, "a/b", "hi", qtAT_MOST_ONCE, false, false); },
     "30 07 00 03 61 2F 62 68 69", 10},
    {"PublishQos2Dup", [](TMQTTParser& P) { P.SendPublish(0xABCD, "t", "x", qtEXACTLY_ONCE, true, false); },
     "3C 06 00 01 74 AB CD 78", 0xABCD},
    {"PublishEmptyMessageEndsAfterId",
     [](TMQTTParser& P) { P.SendPublish(1, "t", "", qtAT_LEAST_ONCE, false, false); }, "32 05 00 01 74 00 01", 1},
    {"PublishEmptyMessageQos0EndsAfterTopic",
     [](TMQTTParser& P) { P.SendPublish(1, "t", "", qtAT_MOST_ONCE, false, false); }, "30 03 00 01 74", 1},
    {"PublishPayloadPassesBytesUnchanged",
     [](TMQTTParser& P) { P.SendPublish(0, "t", std::string("\x00\xFF\x80", 3), qtAT_MOST_ONCE, false, false); },
     "30 06 00 01 74 00 FF 80", 0},
    {"PubAck", [](TMQTTParser& P) { P.SendPubAck(0x1234); }, "40 02 12 34", 0x1234},
    {"PubRec", [](TMQTTParser& P) { P.SendPubRec(0x1234); }, "50 02 12 34", 0x1234},
    {"PubRelWithoutDup", [](TMQTTParser& P) { P.SendPubRel(0x1234); }, "62 02 12 34", 0x1234},
    {"PubRelWithDup", [](TMQTTParser& P) { P.SendPubRel(0x1234, true); }, "6A 02 12 34", 0x1234},
    {"PubComp", [](TMQTTParser& P) { P.SendPubComp(0x1234); }, "70 02 12 34", 0x1234},
    {"PacketIdZeroIsWrittenLikeAnyOther", [](TMQTTParser& P) { P.SendPubAck(0); }, "40 02 00 00", 0},
    {"SubscribeOneTopic", [](TMQTTParser& P) { P.SendSubscribe(1, "a/#", qtEXACTLY_ONCE); },
     "82 08 00 01 00 03 61 2F 23 02", 1},
    {"SubscribeListMasksTagToQos", [](TMQTTParser& P) { P.SendSubscribe(1, TMQTTTopicList{{"a/#", 0x102}}); },
     "82 08 00 01 00 03 61 2F 23 02", 1},
    {"SubscribeListKeepsOrder",
     [](TMQTTParser& P) { P.SendSubscribe(2, TMQTTTopicList{{"b", 1}, {"a", 0}}); },
     "82 0A 00 02 00 01 62 01 00 01 61 00", 2},
    {"SubscribeEmptyListIsIdOnly", [](TMQTTParser& P) { P.SendSubscribe(3, TMQTTTopicList{}); }, "82 02 00 03", 3},
    {"UnsubscribeOneTopic", [](TMQTTParser& P) { P.SendUnsubscribe(1, "a/#"); }, "A2 07 00 01 00 03 61 2F 23", 1},
    {"UnsubscribeList", [](TMQTTParser& P) { P.SendUnsubscribe(1, TMQTTTopicList{{"a/#", 7}, {"b", 0}}); },
     "A2 0A 00 01 00 03 61 2F 23 00 01 62", 1},
    {"SubAckWritesGrantedQosInOrder",
     [](TMQTTParser& P) { P.SendSubAck(5, {qtAT_LEAST_ONCE, qtEXACTLY_ONCE}); }, "90 04 00 05 01 02", 5},
    {"SubAckEmpty", [](TMQTTParser& P) { P.SendSubAck(5, {}); }, "90 02 00 05", 5},
    {"UnsubAck", [](TMQTTParser& P) { P.SendUnsubAck(0x0100); }, "B0 02 01 00", 0x0100},
    {"NonAsciiTopicIsMeasuredInUtf8Bytes",
     [](TMQTTParser& P) { P.SendPublish(0, "\xE9\x80\x9A/\xC3\xA9", "", qtAT_MOST_ONCE, false, false); },
     "30 08 00 06 E9 80 9A 2F C3 A9", 0},
    {"NonAsciiSubscribeTopicIsMeasuredInUtf8Bytes",
     [](TMQTTParser& P) { P.SendSubscribe(1, "\xE9\x80\x9A", qtAT_MOST_ONCE); },
     "82 08 00 01 00 03 E9 80 9A 00", 1},
};

class BuilderBytes : public ::testing::TestWithParam<TBuildCase> {};

// OnSend must fire once per builder, with retry 0 and the case's identifier, even for a QoS 0
// PUBLISH whose bytes carry no identifier. Afterwards the transmit buffer must hold those same
// bytes. Comparing hex strings makes a mismatch print readable bytes.
TEST_P(BuilderBytes, BuildsExactlyOnePacketAndSendsIt) {
  const TBuildCase& Case = GetParam();
  TMQTTParser P;
  int Calls = 0;
  std::string Sent;
  P.OnSend = [&](std::uint16_t anID, std::int32_t Retry, const std::string& aStream) {
    ++Calls;
    EXPECT_EQ(anID, Case.ID);
    EXPECT_EQ(Retry, 0);
    Sent = aStream;
  };
  Case.Build(P);
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(ToHex(Sent), ToHex(FromHex(Case.Hex)));
  EXPECT_EQ(ToHex(P.TxStream()), ToHex(Sent)) << "the transmit buffer holds the packet sent";
}

// Each entry becomes its own test, named after the case. Among them, the SUBSCRIBE list keeps only
// the QoS bits of each tag (0x102 is written as 02), and the UNSUBSCRIBE list writes no number at
// all.
INSTANTIATE_TEST_SUITE_P(EveryPacket, BuilderBytes, ::testing::ValuesIn(BuildCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Without OnSend nothing is sent, but the bytes stay in TxStream until the next builder replaces
// them.
TEST(Builder, PacketStaysInTransmitBufferWithoutOnSend) {
  TMQTTParser P;
  P.SendPubAck(7);
  EXPECT_EQ(ToHex(P.TxStream()), "40 02 00 07");
  P.SendPing();
  EXPECT_EQ(ToHex(P.TxStream()), "C0 00") << "each builder clears the buffer first";
}

// Remaining lengths at each boundary of the encoding, through a PUBLISH whose
// payload sets the length exactly.
TEST(Builder, RemainingLengthUsesSevenBitGroupsLeastSignificantFirst) {
  const struct {
    std::size_t Length;
    const char* Hex;
  } Cases[] = {{3, "03"},           {127, "7F"},          {128, "80 01"},          {16383, "FF 7F"},
               {16384, "80 80 01"}, {2097151, "FF FF 7F"}, {2097152, "80 80 80 01"}};
  TMQTTParser P;
  for (const auto& Case : Cases) {
    // topic "t" is 3 bytes; QoS 0 has no identifier.
    P.SendPublish(0, "t", std::string(Case.Length - 3, 'x'), qtAT_MOST_ONCE, false, false);
    const std::string Expected = FromHex(Case.Hex);
    // Worked example: 128 is 0 in the low seven bits with the continuation bit set (80), then 1.
    // 16383 is two full groups, FF 7F.
    EXPECT_EQ(ToHex(P.TxStream().substr(1, Expected.size())), Case.Hex) << "length " << Case.Length;
    // One fixed header byte, then the length bytes, then exactly Length bytes of body.
    EXPECT_EQ(P.TxStream().size(), 1 + Expected.size() + Case.Length) << "length " << Case.Length;
  }
}

// KeepAlive starts at 10, and CheckKeepAlive stays true until a connect arms it. Each connect then
// allows KeepAlive times 10 calls, the last of which returns false: 19 trues then false for 2, and
// 9 trues then false for 1.
TEST(Builder, ConnectSetsKeepAliveAndArmsCountdown) {
  TMQTTParser P;
  EXPECT_EQ(P.KeepAlive(), 10);
  EXPECT_TRUE(P.CheckKeepAlive()) << "unarmed after construction";
  P.SendConnect("abc", "", "", 2, true);
  EXPECT_EQ(P.KeepAlive(), 2);
  for (int I = 1; I < 20; ++I) EXPECT_TRUE(P.CheckKeepAlive()) << "call " << I;
  EXPECT_FALSE(P.CheckKeepAlive()) << "the twentieth call exhausts 2 x 10";
  P.SendBrokerConnect("abc", "", "", 1, true);
  EXPECT_EQ(P.KeepAlive(), 1);
  for (int I = 1; I < 10; ++I) EXPECT_TRUE(P.CheckKeepAlive()) << "call " << I;
  EXPECT_FALSE(P.CheckKeepAlive());
}

// SetWill always stores all four values, but the will flag turns on only when both topic and
// message are non-empty.
TEST(Builder, SetWillSwitchesWillOnOnlyWithTopicAndMessage) {
  const struct {
    const char* Topic;
    const char* Message;
    bool On;
  } Cases[] = {{"t", "m", true}, {"t", "", false}, {"", "m", false}, {"", "", false}};
  for (const auto& Case : Cases) {
    TMQTTParser P;
    P.SetWill(Case.Topic, Case.Message, qtEXACTLY_ONCE, true);
    EXPECT_EQ(P.WillFlag(), Case.On) << "'" << Case.Topic << "' '" << Case.Message << "'";
    EXPECT_EQ(P.WillTopic, Case.Topic);
    EXPECT_EQ(P.WillMessage, Case.Message);
    EXPECT_EQ(P.WillQos, qtEXACTLY_ONCE);
    EXPECT_TRUE(P.WillRetain);
  }
}

// What the wire cannot carry is refused whole: an exception, no OnSend, an
// empty transmit buffer, and no change to the keep-alive.
TEST(Builder, OversizeStringsAndPacketsAreRefusedWithNothingSent) {
  // TooLong is one byte past the longest string. BigPayload makes a QoS 0 PUBLISH with topic "t"
  // (3 bytes) exactly one byte over MaxRemainingLength.
  const std::string Longest(TMQTTParser::MaxStringBytes, 'x');
  const std::string TooLong(TMQTTParser::MaxStringBytes + 1, 'x');
  const std::string BigPayload(TMQTTParser::MaxRemainingLength - 3 + 1, 'x');
  const struct {
    const char* Name;
    std::function<void(TMQTTParser&)> Build;
  } Cases[] = {
      {"publish topic", [&](TMQTTParser& P) { P.SendPublish(1, TooLong, "m", qtAT_LEAST_ONCE, false, false); }},
      {"publish length", [&](TMQTTParser& P) { P.SendPublish(1, "t", BigPayload, qtAT_MOST_ONCE, false, false); }},
      {"connect client id", [&](TMQTTParser& P) { P.SendConnect(TooLong, "", "", 60, true); }},
      {"connect user", [&](TMQTTParser& P) { P.SendConnect("c", TooLong, "", 60, true); }},
      {"connect password", [&](TMQTTParser& P) { P.SendBrokerConnect("c", "", TooLong, 60, true); }},
      {"connect will topic",
       [&](TMQTTParser& P) {
         P.SetWill(TooLong, "m", qtAT_MOST_ONCE, false);
         P.SendConnect("c", "", "", 60, true);
       }},
      {"subscribe", [&](TMQTTParser& P) { P.SendSubscribe(1, TooLong, qtAT_MOST_ONCE); }},
      {"subscribe list", [&](TMQTTParser& P) { P.SendSubscribe(1, TMQTTTopicList{{"a", 0}, {TooLong, 0}}); }},
      {"unsubscribe", [&](TMQTTParser& P) { P.SendUnsubscribe(1, TooLong); }},
      {"unsubscribe list", [&](TMQTTParser& P) { P.SendUnsubscribe(1, TMQTTTopicList{{TooLong, 0}}); }},
  };
  for (const auto& Case : Cases) {
    TMQTTParser P;
    int Sends = 0;
    P.OnSend = [&](std::uint16_t, std::int32_t, const std::string&) { ++Sends; };
    // A PINGREQ is built first, so the empty-TxStream check shows that a refused packet also
    // clears earlier bytes.
    P.SendPing();
    EXPECT_THROW(Case.Build(P), EMQTTPacketTooLarge) << Case.Name;
    EXPECT_EQ(Sends, 1) << Case.Name << ": only the PINGREQ before it was sent";
    EXPECT_TRUE(P.TxStream().empty()) << Case.Name << ": " << ToHex(P.TxStream().substr(0, 8));
    EXPECT_EQ(P.KeepAlive(), 10) << Case.Name;
  }
  // The largest string is still carried.
  TMQTTParser P;
  // Worked prefix: A2, then length 83 80 04 = 3 + 0*128 + 4*16384 = 65539. That is 2 identifier
  // bytes, 2 length bytes and 65535 topic bytes, so the string length prefix is FF FF.
  P.SendUnsubscribe(1, Longest);
  EXPECT_EQ(ToHex(P.TxStream().substr(0, 8)), "A2 83 80 04 00 01 FF FF");
}

TEST(Builder, LargestRemainingLengthIsFourBytes) {
  TMQTTParser P;
  P.SendPublish(0, "t", std::string(TMQTTParser::MaxRemainingLength - 3, 'x'), qtAT_MOST_ONCE, false, false);
  // FF FF FF 7F is 127 in each of four groups, 268435455. The 3 topic bytes plus the payload fill
  // MaxRemainingLength exactly.
  EXPECT_EQ(ToHex(P.TxStream().substr(0, 5)), "30 FF FF FF 7F");
}

// The text tables are indexed directly by the enum values and by bool. ConnAckText names codes 0
// to 5, and codes 6 and 255 come out as RESERVED followed by the number.
TEST(Texts, TablesAndConnAckTextNameEveryCode) {
  EXPECT_STREQ(MessageTypeTexts[mtBROKERCONNECT], "BROKERCONNECT");
  EXPECT_STREQ(MessageTypeTexts[mtPUBREL], "PUBREL");
  EXPECT_STREQ(MessageTypeTexts[mtUNSUBACK], "UNSUBACK");
  EXPECT_STREQ(MessageTypeTexts[mtReserved15], "Reserved15");
  EXPECT_STREQ(QosTexts[qtAT_MOST_ONCE], "AT_MOST_ONCE");
  EXPECT_STREQ(QosTexts[qtReserved3], "RESERVED");
  EXPECT_STREQ(YesNoTexts[false], "NO");
  EXPECT_STREQ(YesNoTexts[true], "YES");
  const struct {
    std::uint8_t Code;
    const char* Text;
  } Cases[] = {{0, "ACCEPTED"},         {1, "PROTOCOL UNACCEPTABLE"}, {2, "IDENTIFIER REJECTED"},
               {3, "SERVER UNAVILABLE"}, {4, "BAD LOGIN"},            {5, "NOT AUTHORISED"},
               {6, "RESERVED 6"},        {255, "RESERVED 255"}};
  for (const auto& Case : Cases) EXPECT_EQ(ConnAckText(Case.Code), Case.Text) << int(Case.Code);
}

}  // namespace
