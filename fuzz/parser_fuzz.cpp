// Feeds arbitrary bytes to TMQTTParser whole, one byte at a time, and in
// pieces whose sizes come from the input itself; aborts when the three event
// logs differ. The sanitizers catch any read past a body.
//
// Input layout: byte 0 = n (low four bits), bytes 1..n = piece sizes - 1,
// the rest = the byte stream (the piece sizes repeat until it is used up).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "uMQTT.h"

namespace {

// Each topic's text and tag are followed by \x01 so neighbouring topics cannot merge: "a" tag 1
// then "b" tag 0 log as "a\x011\x01b\x010\x01".
void AddTopics(std::string& aLog, const TMQTTTopicList& aTopics) {
  for (const TMQTTTopicItem& Item : aTopics) aLog += Item.Text + "\x01" + std::to_string(Item.Tag) + "\x01";
}

// Every event with its arguments and the Rx fields at that moment.
void Record(TMQTTParser& P, std::string& L) {
  // Packs QoS into bits 0-1, DUP into bit 2 and retain into bit 3 of one character; QoS 1 with DUP
  // and no retain gives 0x05.
  const auto Rx = [&P, &L](const char* aName) {
    L += aName;
    L += static_cast<char>(P.RxMsg);
    L += static_cast<char>(P.RxQos | (P.RxDup << 2) | (P.RxRetain << 3));
  };
  const auto ID = [&L](std::uint16_t anID) { L += std::to_string(anID) + ";"; };
  // Logs only its own arguments, as digits, and not the Rx fields.
  P.OnHeader = [&L](TMQTTMessageType aType, bool aDup, TMQTTQOSType aQos, bool aRetain) {
    L += "H" + std::to_string(aType) + std::to_string(aDup) + std::to_string(aQos) + std::to_string(aRetain);
  };
  // L is captured by reference, while the copies of Rx and ID keep their own references to P and
  // L.
  P.OnConnAck = [=, &L](std::uint8_t aCode) {
    Rx("A");
    L += static_cast<char>(aCode);
  };
  P.OnPublish = [=, &L](std::uint16_t anID, const std::string& aTopic, const std::string& aMessage) {
    Rx("P");
    ID(anID);
    // Length prefixes keep the boundary unambiguous: topic "ab" with message "c" logs "2:ab1:c".
    L += std::to_string(aTopic.size()) + ":" + aTopic + std::to_string(aMessage.size()) + ":" + aMessage;
  };
  // The comma operator runs Rx before ID; no direct capture of L is needed because both helpers
  // hold it.
  P.OnPubAck = [=](std::uint16_t anID) { Rx("a"), ID(anID); };
  P.OnPubRec = [=](std::uint16_t anID) { Rx("r"), ID(anID); };
  P.OnPubRel = [=](std::uint16_t anID) { Rx("l"), ID(anID); };
  P.OnPubComp = [=](std::uint16_t anID) { Rx("c"), ID(anID); };
  P.OnUnsubAck = [=](std::uint16_t anID) { Rx("u"), ID(anID); };
  P.OnSubAck = [=, &L](std::uint16_t anID, const std::vector<TMQTTQOSType>& aQoss) {
    Rx("S");
    ID(anID);
    // Each granted QoS becomes one digit character.
    for (TMQTTQOSType Q : aQoss) L += static_cast<char>('0' + Q);
  };
  P.OnSubscribe = [=, &L](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    Rx("B");
    ID(anID);
    AddTopics(L, aTopics);
  };
  P.OnUnsubscribe = [=, &L](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    Rx("U");
    ID(anID);
    AddTopics(L, aTopics);
  };
  P.OnPing = [=] { Rx("i"); };
  P.OnPingResp = [=] { Rx("o"); };
  P.OnDisconnect = [=] { Rx("d"); };
  P.OnProtocolError = [=] { Rx("E"); };
  P.OnSetWill = [=, &L](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetain) {
    Rx("W");
    L += aTopic + "\x01" + aMessage + "\x01" + std::to_string(aQos) + std::to_string(aRetain);
  };
  // Shared by OnConnect and OnBrokerConnect, so both events log identically under "C".
  const auto Connect = [=, &L](const std::string& aProtocol, std::uint8_t aVersion, const std::string& aClientID,
                               const std::string& aUserName, const std::string& aPassword, std::uint16_t aKeepAlive,
                               bool aClean) {
    Rx("C");
    L += aProtocol + "\x01" + std::to_string(aVersion) + aClientID + "\x01" + aUserName + "\x01" + aPassword +
         "\x01" + std::to_string(aKeepAlive) + std::to_string(aClean);
  };
  P.OnConnect = Connect;
  P.OnBrokerConnect = Connect;
}

// Prints only the two sizes, then aborts so the fuzzer keeps the input as a crash.
[[noreturn]] void Mismatch(const char* aHow, const std::string& aWhole, const std::string& aOther) {
  std::fprintf(stderr, "event log differs (%s): whole %zu bytes, other %zu bytes\n", aHow, aWhole.size(),
               aOther.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  // An empty input has no count byte to read.
  if (aSize == 0) return 0;
  // The low four bits are capped by the bytes that follow: with 3 bytes and a first byte of 0x0F,
  // Count is min(15, 2) = 2.
  const std::size_t Count = std::min<std::size_t>(aData[0] & 0x0F, aSize - 1);
  std::vector<std::size_t> Pieces;
  // Adding 1 makes every size 1 to 256, never zero, so the splitting loop always advances.
  for (std::size_t I = 1; I <= Count; ++I) Pieces.push_back(std::size_t{aData[I]} + 1);
  const std::string_view Stream(reinterpret_cast<const char*>(aData) + 1 + Count, aSize - 1 - Count);

  std::string WholeLog;
  TMQTTParser Whole;
  Record(Whole, WholeLog);
  Whole.Parse(Stream);

  std::string SplitLog;
  TMQTTParser Split;
  Record(Split, SplitLog);
  // With no sizes given, the stream splits into two: 10 bytes give pieces of 6 and 4, the last
  // substr being clamped.
  if (Pieces.empty()) Pieces.push_back(Stream.size() / 2 + 1);
  // The body and the increment read the same index before it advances: sizes {2, 3} on 7 bytes
  // give [0,2), [2,5) and [5,7).
  for (std::size_t Pos = 0, I = 0; Pos < Stream.size(); Pos += Pieces[I++ % Pieces.size()])
    Split.Parse(Stream.substr(Pos, Pieces[I % Pieces.size()]));
  if (SplitLog != WholeLog) Mismatch("pieces", WholeLog, SplitLog);

  std::string ByteLog;
  TMQTTParser Bytes;
  Record(Bytes, ByteLog);
  // Feeds every byte as its own call, the hardest split for state carried between calls.
  for (std::size_t Pos = 0; Pos < Stream.size(); ++Pos) Bytes.Parse(Stream.substr(Pos, 1));
  if (ByteLog != WholeLog) Mismatch("one byte at a time", WholeLog, ByteLog);
  return 0;
}
