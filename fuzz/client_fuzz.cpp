// Plays a broker, the network and the clock against TMQTTClient through the
// fake link and manual clock of the client tests. The input is a script of
// broker actions and client operations; after every step the client must keep
// the promises that hold whatever a broker sends, or the target aborts with
// a message. The sanitizers catch memory faults.
//
// Input layout (bytes past the end read as 0):
//   byte 0  bit 0 Clean, bit 1 AutoSubscribe, bit 2 LocalBounce, bit 3 a will,
//           bits 4-5 KeepAlive 0, 1, 10 or 60 s, bits 6-7 MaxPacketSize: the
//           default, the default, 4 + byte 1, or 4 + 16 x byte 1
//   byte 1  the MaxPacketSize operand
//   byte 2  bit 7: MaxHeldBytes 128 + 8 x bits 0-6, else the default
//   byte 3  bits 0-2 RetryTime 1 + 8n sweeps, bits 3-5 MaxRetries, bit 6 the
//           failure handler keeps the link (CloseClient false)
//   then steps: an opcode byte (bits 0-6 modulo OpCount; bit 7 on a broker
//   packet holds it back with the pending bytes instead of delivering them
//   all) followed by its operands, as listed at TOp.
// Operands: identifier = byte b: b >= C0 two more bytes (big-endian), else the
// (b mod n)-th newest of the last 8 identifiers the client sent (b itself when
// there are none); topic = byte t: t >= C0 the next (t & 3F) bytes, else
// Topics[t mod 8]; payload = byte l: l >= E0 (l - DF) x 512 filler bytes, else
// the next l bytes; delay = byte d: (d & 3F) x 10, 100, 500 or 1000 ms by d >> 6.
//
// VELLUMARK_FUZZ_TRACE=1 prints every step and every packet in both directions.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "FakeLink.h"
#include "ManualClock.h"
#include "sent_packet.h"
#include "uMQTTComps.h"

namespace {

const bool Tracing = std::getenv("VELLUMARK_FUZZ_TRACE") != nullptr;

void TraceBytes(const char* aWhat, std::string_view aBytes) {
  if (!Tracing) return;
  std::fprintf(stderr, "  %s", aWhat);
  for (const char Byte : aBytes) std::fprintf(stderr, " %02X", static_cast<unsigned>(static_cast<unsigned char>(Byte)));
  std::fprintf(stderr, "\n");
}

enum TOp : std::uint8_t {
  OpAccept,         // the pending connection attempt succeeds
  OpRefuse,         // it fails
  OpConnAck,        // CONNACK: code byte (low three bits)
  OpPublish,        // PUBLISH: flags byte (bits 0-1 QoS, 2 dup, 3 retain), identifier at QoS 1 and 2, topic, payload
  OpPubAck,         // PUBACK: identifier
  OpPubRec,         // PUBREC: identifier
  OpPubRel,         // PUBREL: identifier
  OpPubComp,        // PUBCOMP: identifier
  OpSubAck,         // SUBACK: identifier, byte (bits 0-1 count, then two bits per granted QoS)
  OpUnsubAck,       // UNSUBACK: identifier
  OpPingResp,       // PINGRESP
  OpRaw,            // raw bytes: length byte, bytes
  OpDeliverSplit,   // the pending bytes in two reads, split at byte x size / 255
  OpDeliverPrefix,  // only the first byte x size / 255 pending bytes
  OpAdvance,        // time moves on: delay
  OpDrop,           // the broker ends the connection
  OpResetNextSend,  // the client's next send finds the connection reset
  OpClientPublish,  // Publish: flags byte (bits 0-1 QoS mod 3, bit 2 retain), topic, payload
  OpSubscribe,      // Subscribe: byte (bits 0-1 list size, 0 = one filter alone; two bits per QoS mod 3), topics
  OpUnsubscribe,    // Unsubscribe: byte (bits 0-1 list size, 0 = one filter alone), topics
  OpDisable,        // Activate(false)
  OpEnable,         // Activate(true)
  OpCount
};

constexpr std::array<const char*, OpCount> OpNames = {
    "accept",          "refuse",         "CONNACK",          "PUBLISH",
    "PUBACK",          "PUBREC",         "PUBREL",           "PUBCOMP",
    "SUBACK",          "UNSUBACK",       "PINGRESP",         "raw bytes",
    "deliver split",   "deliver prefix", "advance",          "drop",
    "reset next send", "client Publish", "client Subscribe", "client Unsubscribe",
    "Activate(false)", "Activate(true)"};

constexpr std::array<const char*, 8> Topics = {"a/b", "a/c", "a/+", "#", "a/#", "x", "+/b", ""};

// Enough to reach every timer path many times over, little enough that a long
// script of delays stays fast (the retry sweep ticks every 100 ms).
constexpr std::uint64_t MaxScriptMs = 30 * 60 * 1000;
constexpr std::size_t RecentIDCount = 8;

class TInput {
 public:
  TInput(const std::uint8_t* aData, std::size_t aSize) : FPos(aData), FEnd(aData + aSize) {}
  bool Empty() const { return FPos == FEnd; }
  std::uint8_t Byte() { return FPos == FEnd ? 0 : *FPos++; }
  std::string Bytes(std::size_t aCount) {
    const std::size_t Count = std::min(aCount, static_cast<std::size_t>(FEnd - FPos));
    std::string Result(reinterpret_cast<const char*>(FPos), Count);
    FPos += Count;
    return Result;
  }

 private:
  const std::uint8_t* FPos;
  const std::uint8_t* FEnd;
};

// The smallest PUBLISH that carries this topic and message at this QoS.
std::size_t PublishSize(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos) {
  const bool WithID = aQos == qtAT_LEAST_ONCE || aQos == qtEXACTLY_ONCE;
  const std::size_t Body = 2 + aTopic.size() + (WithID ? 2 : 0) + aMessage.size();
  std::size_t LengthBytes = 1;
  for (std::size_t Rest = Body; Rest >= 128; Rest /= 128) ++LengthBytes;
  return 1 + LengthBytes + Body;
}

class TSession;

// The fake link of the client tests, with every packet checked as it leaves
// and every connect attempt checked as it starts.
class TCheckedLink : public TFakeLink {
 public:
  TCheckedLink(TFakeLinkLog& aLog, TSession& aSession) : TFakeLink(aLog), FSession(aSession) {}
  void Connect(const std::string& aHost, std::uint16_t aPort) override;
  void Send(std::string_view aBytes) override;

 private:
  TSession& FSession;
};

class TSession {
 public:
  explicit TSession(TInput& anInput);
  void Run();
  [[noreturn]] void Fail(std::string_view aWhat) const;
  // Called by the link before it takes the bytes; aResets: the send will find the connection reset.
  void PacketSent(std::string_view aBytes, bool aResets);

 private:
  struct TBounce {
    std::string Topic;
    std::string Message;
    TMQTTQOSType Qos;
    int Count = 0;
  };

  void Configure();
  void Step();
  void Check();
  void Settle() { FLink->RunPendingClose(); }
  void Advance(std::uint64_t aMilliseconds);
  void Deliver(const std::string& aBytes);
  // The broker's packet just built joins the pending bytes, which go out unless held back.
  void Queue(bool aHold);
  std::uint16_t TakeID();
  std::string TakeTopic();
  std::string TakePayload();
  std::uint64_t TakeDelay();
  void ClientPublish();
  void ClientSubscribe();
  void ClientUnsubscribe();
  void RememberID(std::uint16_t anID);

  void MessageHandedOver(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained);
  void WentOnline();
  void WentOffline(bool aGraceful);
  void Failed(std::int32_t aReason, bool& CloseClient);
  void PublishAcknowledged(std::uint16_t anID);
  void Subscribed(const std::string& aFilter);

  TInput& FIn;
  TFakeLinkLog FLinkLog;
  TCheckedLink* FLink = nullptr;
  TManualClock* FClock = nullptr;
  std::unique_ptr<TMQTTClient> FClient;
  TMQTTParser FBroker;  // builds the broker's packets
  TMQTTParser FMirror;  // reads what the broker sent, as the client should
  std::string FPending;
  bool FFailureKeepsLink = false;
  std::uint64_t FElapsedMs = 0;

  std::size_t FStep = 0;
  const char* FOpName = "settings";
  bool FDelivering = false;
  bool FInAdvance = false;
  bool FInOperation = false;
  bool FRefused = false;
  bool FResetThisStep = false;
  std::optional<TBounce> FBounce;

  std::uint32_t FConnection = 0;  // counts accepted connections
  std::uint32_t FLoggedIn = 0;    // the connection on which OnOnline was raised
  bool FSeenOnline = false;
  bool FSentOnConnection = false;
  bool FDisconnectSent = false;

  std::set<std::tuple<TMQTTQOSType, bool, std::string, std::string>> FPublished;
  std::map<std::uint16_t, TMQTTQOSType> FOwnPublishes;  // identifier -> QoS, awaiting completion
  std::set<std::string> FRequested;                     // every filter the client was asked to subscribe
  std::vector<std::uint16_t> FRecentIDs;
};

void TCheckedLink::Connect(const std::string& aHost, std::uint16_t aPort) {
  if (State() != TState::Closed) FSession.Fail("connect attempt on a link that is still open");
  TFakeLink::Connect(aHost, aPort);
}

void TCheckedLink::Send(std::string_view aBytes) {
  FSession.PacketSent(aBytes, ResetOnSend);
  TFakeLink::Send(aBytes);
}

TSession::TSession(TInput& anInput) : FIn(anInput) {
  auto Link = std::make_unique<TCheckedLink>(FLinkLog, *this);
  auto Clock = std::make_unique<TManualClock>();
  FLink = Link.get();
  FClock = Clock.get();
  FClient = std::make_unique<TMQTTClient>(std::move(Link), std::move(Clock));
  FClock->BeforeExpiry = [this] { Settle(); };
  FClient->SetHost("broker.test");

  FClient->OnMsg = [this](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained) {
    MessageHandedOver(aTopic, aMessage, aQos, aRetained);
  };
  FClient->OnOnline = [this] { WentOnline(); };
  FClient->OnOffline = [this](bool aGraceful) { WentOffline(aGraceful); };
  FClient->OnFailure = [this](std::int32_t aReason, bool& CloseClient) { Failed(aReason, CloseClient); };
  FClient->OnPublishAcknowledged = [this](std::uint16_t anID) { PublishAcknowledged(anID); };
  FClient->OnSubscribed = [this](const std::string& aFilter, TMQTTQOSType) { Subscribed(aFilter); };
  FClient->OnLoginRefused = [this](std::uint8_t aCode) {
    if (aCode == 0 || FClient->Online()) Fail("login refused with code 0 or while online");
  };
  // Set so that the monitor texts are put together too.
  FClient->OnMon = [](const std::string&) {};

  FMirror.OnPublish = [this](std::uint16_t, const std::string& aTopic, const std::string& aMessage) {
    FPublished.emplace(FMirror.RxQos, FMirror.RxRetain, aTopic, aMessage);
  };
}

void TSession::Run() {
  Configure();
  while (!FIn.Empty()) Step();
}

void TSession::Fail(std::string_view aWhat) const {
  std::fprintf(stderr, "client invariant broken at step %zu (%s): %.*s\n", FStep, FOpName,
               static_cast<int>(aWhat.size()), aWhat.data());
  std::abort();
}

void TSession::Configure() {
  const std::uint8_t Flags = FIn.Byte();
  const std::uint8_t PacketSize = FIn.Byte();
  const std::uint8_t Held = FIn.Byte();
  const std::uint8_t Retry = FIn.Byte();
  FClient->SetClean((Flags & 0x01) != 0);
  FClient->SetAutoSubscribe((Flags & 0x02) != 0);
  FClient->SetLocalBounce((Flags & 0x04) != 0);
  if (Flags & 0x08) FClient->SetWill("will/t", "gone", qtAT_LEAST_ONCE, false);
  constexpr std::array<std::uint16_t, 4> KeepAlives = {0, 1, 10, 60};
  FClient->SetKeepAlive(KeepAlives[(Flags >> 4) & 3]);
  if ((Flags >> 6) == 2) FClient->SetMaxPacketSize(4 + std::size_t{PacketSize});
  if ((Flags >> 6) == 3) FClient->SetMaxPacketSize(4 + 16 * std::size_t{PacketSize});
  if (Held & 0x80) FClient->SetMaxHeldBytes(TMQTTClient::HeldMessageOverhead + 8 * std::size_t{Held & 0x7Fu});
  FClient->SetRetryTime(1 + 8 * (Retry & 7u));
  FClient->SetMaxRetries((Retry >> 3) & 7);
  FFailureKeepsLink = (Retry & 0x40) != 0;
  FMirror.SetMaxPacketSize(FClient->MaxPacketSize());
  if (Tracing) {
    std::fprintf(stderr, "settings: clean %d auto %d bounce %d keep %u max packet %zu max held %zu retry %u x%u\n",
                 FClient->Clean(), FClient->AutoSubscribe(), FClient->LocalBounce(), FClient->KeepAlive(),
                 FClient->MaxPacketSize(), FClient->MaxHeldBytes(), FClient->RetryTime(), FClient->MaxRetries());
  }
}

void TSession::Step() {
  const std::uint8_t Code = FIn.Byte();
  const auto Op = static_cast<TOp>((Code & 0x7F) % OpCount);
  const bool Hold = (Code & 0x80) != 0;
  ++FStep;
  FOpName = OpNames[Op];
  FResetThisStep = false;
  FLinkLog.Sent.clear();
  if (Tracing) std::fprintf(stderr, "step %zu: %s%s\n", FStep, FOpName, Hold ? " (held)" : "");
  const bool Connecting = FLink->State() == IMQTTLink::TState::Connecting;
  const bool Connected = FLink->State() == IMQTTLink::TState::Connected;
  try {
    switch (Op) {
      case OpAccept:
        if (!Connecting) break;
        ++FConnection;
        FSentOnConnection = false;
        FDisconnectSent = false;
        FPending.clear();
        FMirror.Reset();
        FLink->Accept();
        break;
      case OpRefuse:
        if (Connecting) FLink->Refuse(111);
        break;
      case OpConnAck:
        FBroker.SendConnAck(FIn.Byte() & 7);
        Queue(Hold);
        break;
      case OpPublish: {
        const std::uint8_t Flags = FIn.Byte();
        const auto Qos = static_cast<TMQTTQOSType>(Flags & 3);
        const std::uint16_t ID = Qos == qtAT_LEAST_ONCE || Qos == qtEXACTLY_ONCE ? TakeID() : 0;
        const std::string Topic = TakeTopic();
        FBroker.SendPublish(ID, Topic, TakePayload(), Qos, (Flags & 4) != 0, (Flags & 8) != 0);
        Queue(Hold);
        break;
      }
      case OpPubAck:
        FBroker.SendPubAck(TakeID());
        Queue(Hold);
        break;
      case OpPubRec:
        FBroker.SendPubRec(TakeID());
        Queue(Hold);
        break;
      case OpPubRel:
        FBroker.SendPubRel(TakeID());
        Queue(Hold);
        break;
      case OpPubComp:
        FBroker.SendPubComp(TakeID());
        Queue(Hold);
        break;
      case OpSubAck: {
        const std::uint16_t ID = TakeID();
        const std::uint8_t Granted = FIn.Byte();
        std::vector<TMQTTQOSType> Qoss;
        for (unsigned Position = 0; Position < (Granted & 3u); ++Position)
          Qoss.push_back(static_cast<TMQTTQOSType>((Granted >> (2 + 2 * Position)) & 3u));
        FBroker.SendSubAck(ID, Qoss);
        Queue(Hold);
        break;
      }
      case OpUnsubAck:
        FBroker.SendUnsubAck(TakeID());
        Queue(Hold);
        break;
      case OpPingResp:
        FBroker.SendPingResp();
        Queue(Hold);
        break;
      case OpRaw:
        FPending += FIn.Bytes(FIn.Byte());
        if (!Hold) Deliver(std::exchange(FPending, {}));
        break;
      case OpDeliverSplit: {
        const std::string Bytes = std::exchange(FPending, {});
        const std::size_t At = FIn.Byte() * Bytes.size() / 255;
        Deliver(Bytes.substr(0, At));
        Settle();
        Deliver(Bytes.substr(At));
        break;
      }
      case OpDeliverPrefix: {
        const std::size_t At = FIn.Byte() * FPending.size() / 255;
        Deliver(FPending.substr(0, At));
        FPending.erase(0, At);
        break;
      }
      case OpAdvance:
        Advance(TakeDelay());
        break;
      case OpDrop:
        if (Connected) FLink->DropFromFarSide();
        break;
      case OpResetNextSend:
        FLink->ResetOnSend = true;
        break;
      case OpClientPublish:
        ClientPublish();
        break;
      case OpSubscribe:
        ClientSubscribe();
        break;
      case OpUnsubscribe:
        ClientUnsubscribe();
        break;
      case OpDisable:
        FClient->Activate(false);
        break;
      case OpEnable:
        FClient->Activate(true);
        break;
      case OpCount:
        break;
    }
  } catch (const std::exception& anError) {
    Fail(std::string("exception escaped the client: ") + anError.what());
  }
  // The event loop carries out a requested delayed close before the next event.
  Settle();
  if (FLink->State() != IMQTTLink::TState::Connected) FPending.clear();
  Check();
}

void TSession::Advance(std::uint64_t aMilliseconds) {
  if (FElapsedMs + aMilliseconds > MaxScriptMs) return;
  FElapsedMs += aMilliseconds;
  Settle();
  FInAdvance = true;
  FClock->Advance(aMilliseconds);
  FInAdvance = false;
  Settle();
}

void TSession::Deliver(const std::string& aBytes) {
  if (aBytes.empty() || FLink->State() != IMQTTLink::TState::Connected) return;
  TraceBytes("broker:", aBytes);
  FMirror.Parse(aBytes);
  FDelivering = true;
  FLink->Deliver(aBytes);
  FDelivering = false;
}

void TSession::Queue(bool aHold) {
  FPending += FBroker.TxStream();
  if (!aHold) Deliver(std::exchange(FPending, {}));
}

std::uint16_t TSession::TakeID() {
  const std::uint8_t Choice = FIn.Byte();
  if (Choice >= 0xC0) {
    const std::uint16_t High = FIn.Byte();
    return static_cast<std::uint16_t>((High << 8) | FIn.Byte());
  }
  if (FRecentIDs.empty()) return Choice;
  return FRecentIDs[FRecentIDs.size() - 1 - Choice % FRecentIDs.size()];
}

std::string TSession::TakeTopic() {
  const std::uint8_t Choice = FIn.Byte();
  if (Choice >= 0xC0) return FIn.Bytes(Choice & 0x3Fu);
  return Topics[Choice % Topics.size()];
}

std::string TSession::TakePayload() {
  const std::uint8_t Length = FIn.Byte();
  if (Length >= 0xE0) return std::string(std::size_t{Length - 0xDFu} * 512, 'p');
  return FIn.Bytes(Length);
}

std::uint64_t TSession::TakeDelay() {
  constexpr std::array<std::uint64_t, 4> Units = {10, 100, 500, 1000};
  const std::uint8_t Delay = FIn.Byte();
  return (Delay & 0x3Fu) * Units[Delay >> 6];
}

void TSession::ClientPublish() {
  const std::uint8_t Flags = FIn.Byte();
  const auto Qos = static_cast<TMQTTQOSType>((Flags & 3u) % 3);
  const std::string Topic = TakeTopic();
  const std::string Message = TakePayload();
  FBounce = TBounce{Topic, Message, Qos};
  FInOperation = true;
  FRefused = false;
  const std::uint16_t ID = FClient->Publish(Topic, Message, Qos, (Flags & 4) != 0);
  FInOperation = false;
  FBounce.reset();
  if ((ID == 0) != FRefused) Fail("Publish returned 0 without a refusal, or an identifier with one");
  if (ID != 0 && Qos != qtAT_MOST_ONCE) FOwnPublishes[ID] = Qos;
}

void TSession::ClientSubscribe() {
  const std::uint8_t Shape = FIn.Byte();
  const auto Qos = [Shape](unsigned aPosition) {
    return static_cast<TMQTTQOSType>(((Shape >> (2 + 2 * aPosition)) & 3u) % 3);
  };
  FInOperation = true;
  if ((Shape & 3u) == 0) {
    const std::string Topic = TakeTopic();
    FRequested.insert(Topic);
    FClient->Subscribe(Topic, Qos(0));
  } else {
    TMQTTTopicList List;
    for (unsigned Position = 0; Position < (Shape & 3u); ++Position) {
      List.push_back({TakeTopic(), Qos(Position)});
      FRequested.insert(List.back().Text);
    }
    FClient->Subscribe(List);
  }
  FInOperation = false;
}

void TSession::ClientUnsubscribe() {
  const std::uint8_t Shape = FIn.Byte();
  FInOperation = true;
  if ((Shape & 3u) == 0) {
    FClient->Unsubscribe(TakeTopic());
  } else {
    TMQTTTopicList List;
    for (unsigned Position = 0; Position < (Shape & 3u); ++Position) List.push_back({TakeTopic(), 0});
    FClient->Unsubscribe(List);
  }
  FInOperation = false;
}

void TSession::RememberID(std::uint16_t anID) {
  if (anID == 0) return;
  if (FRecentIDs.size() == RecentIDCount) FRecentIDs.erase(FRecentIDs.begin());
  FRecentIDs.push_back(anID);
}

void TSession::PacketSent(std::string_view aBytes, bool aResets) {
  TraceBytes(aResets ? "client (reset):" : "client:", aBytes);
  if (FLink->State() != IMQTTLink::TState::Connected) Fail("send on a link that is not connected");
  const TSentPacket Packet = DecodeSent(aBytes);
  if (Packet.Fault != nullptr) Fail(Packet.Fault);
  if ((Packet.Type == mtCONNECT) == FSentOnConnection) Fail("CONNECT is not the first packet, or not the only one");
  FSentOnConnection = true;
  if (FDisconnectSent) Fail("packet sent after DISCONNECT");
  if (Packet.Type == mtPINGREQ && !FClient->Online()) Fail("PINGREQ before the login was accepted");
  if (Packet.AsksForAnswer && FClient->InFlight.GetPacket(Packet.ID) == nullptr)
    Fail("packet that asks for an answer is not kept for its retries");
  RememberID(Packet.ID);
  if (aResets) {
    FResetThisStep = true;
  } else if (Packet.Type == mtDISCONNECT) {
    FDisconnectSent = true;
  }
}

void TSession::MessageHandedOver(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos,
                                 bool aRetained) {
  if (Tracing)
    std::fprintf(stderr, "  OnMsg q%d retain%d topic %zu bytes, message %zu bytes\n", aQos, aRetained, aTopic.size(),
                 aMessage.size());
  if (FBounce) {
    if (aTopic != FBounce->Topic || aMessage != FBounce->Message || aQos != FBounce->Qos || aRetained)
      Fail("local bounce hands over something other than what was published");
    if (++FBounce->Count > 1) Fail("local bounce hands a publish over twice");
    return;
  }
  if (!FDelivering) Fail("message handed over outside a delivery from the broker");
  if (FLoggedIn != FConnection) Fail("message handed over on a connection without CONNACK 0");
  const TMQTTMessageType By = FClient->Parser.RxMsg;
  if (By != mtPUBLISH && By != mtPUBREL) Fail("message handed over by a packet other than PUBLISH or PUBREL");
  if ((aQos == qtEXACTLY_ONCE) != (By == mtPUBREL)) Fail("QoS 2 message not handed over at its PUBREL");
  // Only the answer to a QoS 1 PUBLISH goes out before the hand-over, and it may find the link reset.
  if (!FClient->Online() && !(aQos == qtAT_LEAST_ONCE && FResetThisStep)) Fail("message handed over while offline");
  if (PublishSize(aTopic, aMessage, aQos) > FClient->MaxPacketSize())
    Fail("message handed over from a PUBLISH over MaxPacketSize");
  if (FPublished.count({aQos, aRetained, aTopic, aMessage}) == 0)
    Fail("message handed over that the broker never published (topic, payload, QoS or retain differ)");
}

void TSession::WentOnline() {
  if (FSeenOnline) Fail("OnOnline twice without OnOffline");
  if (!FDelivering || FClient->Parser.RxMsg != mtCONNACK) Fail("OnOnline without a CONNACK");
  if (FLink->State() != IMQTTLink::TState::Connected) Fail("OnOnline on a link that is not connected");
  FSeenOnline = true;
  FLoggedIn = FConnection;
}

void TSession::WentOffline(bool aGraceful) {
  if (!FSeenOnline) Fail("OnOffline without OnOnline");
  if (aGraceful && !FDisconnectSent) Fail("graceful end reported without a DISCONNECT sent");
  FSeenOnline = false;
}

void TSession::Failed(std::int32_t aReason, bool& CloseClient) {
  switch (aReason) {
    case TMQTTClient::FailureRetriesExhausted:
      if (!FInAdvance) Fail("retries exhausted outside the retry sweep");
      break;
    case TMQTTClient::FailureNoFreeIdentifier:
    case TMQTTClient::FailurePacketTooLarge:
      // Operations and the re-subscription pass after a CONNACK take identifiers.
      if (!(FInOperation || FDelivering) || CloseClient)
        Fail("refusal outside an operation, or preset to close the link");
      if (aReason == TMQTTClient::FailureNoFreeIdentifier && FClient->InFlight.DistinctIDs() < 65535)
        Fail("no free identifier while identifiers are free");
      FRefused = true;
      break;
    default:
      Fail("OnFailure with an unknown reason");
  }
  if (FFailureKeepsLink) CloseClient = false;
}

void TSession::PublishAcknowledged(std::uint16_t anID) {
  const auto Own = FOwnPublishes.find(anID);
  if (Own == FOwnPublishes.end()) Fail("acknowledged a publish the client never made or already completed");
  // QoS 1 ends with PUBACK, QoS 2 with PUBCOMP, or with PUBACK from a broker that takes it at QoS 1.
  const TMQTTMessageType Received = FClient->Parser.RxMsg;
  const bool ItsAnswer =
      Received == mtPUBACK || (Own->second == qtEXACTLY_ONCE && Received == mtPUBCOMP);
  if (!FDelivering || !ItsAnswer) Fail("publish completed by a packet its QoS does not use");
  FOwnPublishes.erase(Own);
}

void TSession::Subscribed(const std::string& aFilter) {
  if (!FDelivering || FClient->Parser.RxMsg != mtSUBACK) Fail("OnSubscribed without a SUBACK");
  if (FRequested.count(aFilter) == 0) Fail("OnSubscribed for a filter the client never subscribed");
}

void TSession::Check() {
  const IMQTTLink::TState State = FLink->State();
  const bool Online = FClient->Online();
  const bool KeepAlive = FClient->KeepAlive() != 0;
  if (Online != FSeenOnline) Fail("Online() disagrees with OnOnline and OnOffline");
  if (Online && State != IMQTTLink::TState::Connected) Fail("online on a link that is not connected");
  if (!FClient->Enabled()) {
    if (State != IMQTTLink::TState::Closed) Fail("a disabled client keeps its link open");
    for (const int Timer :
         {TMQTTClient::ConnectTimer, TMQTTClient::PingTimer, TMQTTClient::RetryTimer, TMQTTClient::ResponseTimer}) {
      if (FClock->Armed(Timer)) Fail("a disabled client keeps a timer running");
    }
  } else if (State == IMQTTLink::TState::Closed && !FClock->Armed(TMQTTClient::ConnectTimer)) {
    Fail("an enabled client without a link schedules no reconnect");
  }
  // The sweep runs while a record counts down, and only then is it needed.
  bool Counting = false;
  for (std::size_t Index = 0; Index < FClient->InFlight.Count(); ++Index)
    Counting = Counting || FClient->InFlight.GetItem(static_cast<std::ptrdiff_t>(Index))->Counter != 0;
  if (Online && Counting && !FClock->Armed(TMQTTClient::RetryTimer)) Fail("a record counts down without the retry sweep");
  if (Online && KeepAlive && !FClock->Armed(TMQTTClient::PingTimer)) Fail("online without the keep-alive ping");
  if (State == IMQTTLink::TState::Connected && !Online && KeepAlive && !FClock->Armed(TMQTTClient::ResponseTimer))
    Fail("a login without an answer is waited for without end");

  if (FClient->InFlight.DistinctIDs() != FClient->InFlight.Count())
    Fail("InFlight holds two records with one identifier");
  TMQTTMessageStore& Held = FClient->Releasables;
  if (Held.DistinctIDs() != Held.Count()) Fail("Releasables holds two messages with one identifier");
  std::size_t HeldBytes = 0;
  for (std::size_t Index = 0; Index < Held.Count(); ++Index) {
    const TMQTTMessage* Message = Held.GetItem(static_cast<std::ptrdiff_t>(Index));
    HeldBytes += Message->Topic.size() + Message->Message.size() + TMQTTClient::HeldMessageOverhead;
  }
  if (HeldBytes > FClient->MaxHeldBytes()) Fail("held QoS 2 messages over MaxHeldBytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  TInput Input(aData, aSize);
  TSession Session(Input);
  Session.Run();
  return 0;
}
