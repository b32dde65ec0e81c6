// The receive half of TMQTTParser: a resumable state machine over the byte
// stream (fixed header, remaining length, body) and the body decoders.
// Bodies are collected with bulk copies, or decoded in place when a whole body
// is already in the caller's bytes. A PUBLISH that arrives in pieces keeps only
// its topic and identifier aside; its payload goes straight into the string
// handed to OnPublish, so every payload byte is copied once. The events are
// those of a machine that takes one byte at a time.
#include <algorithm>
#include <string>

#include "uMQTT.h"

namespace {

// The weight the fifth remaining-length byte would have.
constexpr std::int32_t FifthLengthByteMult = 128 * 128 * 128 * 128;

// Reads the fields of one body. Past the end a byte reads as 0 and a string
// whose declared length runs past the end reads as empty (its two length bytes
// stay consumed), so nothing is ever read beyond the body.
class TBodyReader {
 public:
  explicit TBodyReader(std::string_view aBody) : FPos(aBody.data()), FEnd(aBody.data() + aBody.size()) {}

  std::size_t Left() const { return static_cast<std::size_t>(FEnd - FPos); }

  std::uint8_t TakeByte() { return FPos == FEnd ? 0 : static_cast<std::uint8_t>(*FPos++); }

  std::uint16_t TakeID() {
    const std::uint16_t High = TakeByte();
    return static_cast<std::uint16_t>((High << 8) | TakeByte());
  }

  std::string_view TakeString() {
    const std::size_t Size = TakeID();
    if (Left() < Size) return {};
    std::string_view Result(FPos, Size);
    FPos += Size;
    return Result;
  }

  std::string_view TakeRest() {
    std::string_view Result(FPos, Left());
    FPos = FEnd;
    return Result;
  }

 private:
  const char* FPos;
  const char* FEnd;
};

// Replaces aTo's bytes with aFrom's in aTo's memory. Cheaper than assign, which
// must allow for aFrom lying inside aTo; here it never does.
void CopyInto(std::string& aTo, std::string_view aFrom) {
  aTo.clear();
  aTo.append(aFrom);
}

bool CarriesID(TMQTTQOSType aQos) { return aQos == qtAT_LEAST_ONCE || aQos == qtEXACTLY_ONCE; }

// The topic and identifier at the start of a PUBLISH body; the identifier is
// 0 at QoS 0 and 3.
std::uint16_t TakePublishHead(TBodyReader& aReader, TMQTTQOSType aQos, std::string& aTopic) {
  CopyInto(aTopic, aReader.TakeString());
  return CarriesID(aQos) ? aReader.TakeID() : 0;
}

// How many remaining-length bytes were read, from the weight the next one would have.
std::size_t LengthBytes(std::int32_t aNextMult) {
  std::size_t Count = 0;
  for (std::int32_t Mult = 1; Mult < aNextMult; Mult *= 128) ++Count;
  return Count;
}

}  // namespace

void TMQTTParser::Parse(std::string_view aStr) {
  const char* Pos = aStr.data();
  const char* const End = Pos + aStr.size();
  while (Pos != End) {
    switch (FRxState) {
      case rsHeader: {
        const TMQTTFixedHeader Header = TMQTTFixedHeader::Read(static_cast<std::uint8_t>(*Pos++));
        RxMsg = Header.Type;
        RxDup = Header.Dup;
        RxQos = Header.Qos;
        RxRetain = Header.Retain;
        FRxMult = 1;
        FRxVal = 0;
        FRxState = rsLength;
        if (OnHeader) OnHeader(RxMsg, RxDup, RxQos, RxRetain);
        break;
      }
      case rsLength: {
        const auto Byte = static_cast<std::uint8_t>(*Pos++);
        FRxVal += (Byte & 0x7F) * FRxMult;
        FRxMult *= 128;
        if (Byte & 0x80) {
          // A fourth byte asking for a fifth: the stream can no longer be framed.
          // Nothing after it is decoded as a body; the next byte of this call,
          // if any, is taken as a new fixed header.
          if (FRxMult == FifthLengthByteMult) {
            ResetReceive();
            if (OnProtocolError) OnProtocolError();
          }
          break;
        }
        FKeepAliveCount = static_cast<std::uint32_t>(FKeepAlive) * 10;
        FRxStream.clear();
        if (FRxVal > 0) {
          BeginBody(LengthBytes(FRxMult));
          break;
        }
        FRxState = rsHeader;
        EndPacket();
        switch (RxMsg) {
          case mtPINGREQ:
            if (OnPing) OnPing();
            break;
          case mtPINGRESP:
            if (OnPingResp) OnPingResp();
            break;
          case mtDISCONNECT:
            if (OnDisconnect) OnDisconnect();
            break;
          default:
            break;
        }
        break;
      }
      case rsSkip:
        Pos = SkipBody(Pos, End);
        break;
      case rsBody: {
        const auto Available = static_cast<std::size_t>(End - Pos);
        const auto Expected = static_cast<std::size_t>(FRxVal);
        std::string_view Body;
        if (RxMsg >= mtPINGREQ) {
          // Bodies of these types are discarded unread: count them off, keep nothing.
          const std::size_t Taken = std::min(Expected, Available);
          Pos += Taken;
          FRxVal -= static_cast<std::int32_t>(Taken);
          if (FRxVal > 0) break;
        } else if (FRxStream.empty() && Available >= Expected) {
          // The whole body is in hand: decode it where it lies.
          Body = std::string_view(Pos, Expected);
          Pos += Expected;
          FRxVal = 0;
        } else {
          const bool Publish = RxMsg == mtPUBLISH;
          const std::size_t Wanted = Publish ? PublishHeadSize() - FRxStream.size() : Expected;
          if (FRxStream.empty() && !Publish) FRxStream.reserve(std::min(Expected, MaxUpfrontReserve));
          const std::size_t Taken = std::min(Wanted, Available);
          FRxStream.append(Pos, Taken);
          Pos += Taken;
          FRxVal -= static_cast<std::int32_t>(Taken);
          if (FRxVal > 0) {
            if (Publish && FRxStream.size() == PublishHeadSize()) BeginPayload();
            break;
          }
          Body = FRxStream;
        }
        // Awaiting a header again before any handler runs, so an exception
        // escaping a handler leaves the decoder in step for the next call.
        FRxState = rsHeader;
        EndPacket();
        DecodeBody(Body);
        FKeepAliveCount = static_cast<std::uint32_t>(FKeepAlive) * 10;
        if (FRxStream.capacity() > MaxUpfrontReserve) std::string().swap(FRxStream);
        break;
      }
      case rsPayload: {
        const std::size_t Taken = std::min(static_cast<std::size_t>(FRxVal), static_cast<std::size_t>(End - Pos));
        FRxPayload.append(Pos, Taken);
        Pos += Taken;
        FRxVal -= static_cast<std::int32_t>(Taken);
        if (FRxVal == 0) EndPayload();
        break;
      }
    }
  }
}

// How many bytes of the PUBLISH body being collected come before its payload,
// as far as the bytes in FRxStream tell: the topic length first, then the topic
// and the identifier. A body too short for them is collected whole and decoded
// as any other.
std::size_t TMQTTParser::PublishHeadSize() const {
  const std::size_t Body = FRxStream.size() + static_cast<std::size_t>(FRxVal);
  if (FRxStream.size() < 2) return std::min<std::size_t>(Body, 2);
  const std::size_t TopicLength =
      (std::size_t{static_cast<std::uint8_t>(FRxStream[0])} << 8) | static_cast<std::uint8_t>(FRxStream[1]);
  return std::min(Body, 2 + TopicLength + (CarriesID(RxQos) ? 2 : 0));
}

// The topic and identifier of a PUBLISH are in FRxStream and payload bytes are
// still to come: they are collected in FRxPayload itself.
void TMQTTParser::BeginPayload() {
  FRxState = rsPayload;
  FRxPayload.clear();
  FRxPayload.reserve(std::min(static_cast<std::size_t>(FRxVal), MaxUpfrontReserve));
}

// The last payload byte has arrived. The topic and identifier are read before
// any handler runs: OnPacketEnd may reset the codec, which empties FRxStream.
void TMQTTParser::EndPayload() {
  FRxState = rsHeader;
  TBodyReader Reader(FRxStream);
  const std::uint16_t ID = TakePublishHead(Reader, RxQos, FRxTopic);
  EndPacket();
  DeliverPublish(ID);
  FKeepAliveCount = static_cast<std::uint32_t>(FKeepAlive) * 10;
}

void TMQTTParser::DeliverPublish(std::uint16_t anID) {
  if (OnPublish) OnPublish(anID, FRxTopic, FRxPayload);
  // A large message's memory goes back rather than staying with the codec.
  if (FRxPayload.capacity() > MaxUpfrontReserve) std::string().swap(FRxPayload);
}

// The remaining length is known and not 0: collect the body, or count it off
// when the packet is over the maximum size.
void TMQTTParser::BeginBody(std::size_t aLengthBytes) {
  const auto Body = static_cast<std::size_t>(FRxVal);
  const std::size_t Size = 1 + aLengthBytes + Body;
  if (Size <= FMaxPacketSize) {
    FRxState = rsBody;
    return;
  }
  FRxState = rsSkip;
  FSkipSize = Size;
  FSkipSeen = 0;
  FSkipTopicLength = 0;
  FSkipID = 0;
  if (RxMsg != mtPUBLISH && OnProtocolError) OnProtocolError();
}

// Counts off the body of an oversize packet without keeping it; of a PUBLISH
// only the topic length and the identifier behind the topic are gathered.
const char* TMQTTParser::SkipBody(const char* aPos, const char* anEnd) {
  const bool Publish = RxMsg == mtPUBLISH;
  const bool WithID = CarriesID(RxQos);
  while (aPos != anEnd && FRxVal > 0) {
    const std::size_t IDAt = 2 + std::size_t{FSkipTopicLength};
    const bool Gathered = Publish && (FSkipSeen < 2 || (WithID && FSkipSeen >= IDAt && FSkipSeen < IDAt + 2));
    if (Gathered) {
      const auto Byte = static_cast<std::uint8_t>(*aPos++);
      if (FSkipSeen < 2) {
        FSkipTopicLength = static_cast<std::uint16_t>((FSkipTopicLength << 8) | Byte);
      } else {
        FSkipID = static_cast<std::uint16_t>((FSkipID << 8) | Byte);
      }
      ++FSkipSeen;
      --FRxVal;
      continue;
    }
    std::size_t Taken = std::min(static_cast<std::size_t>(FRxVal), static_cast<std::size_t>(anEnd - aPos));
    if (Publish && WithID && FSkipSeen < IDAt) Taken = std::min(Taken, IDAt - FSkipSeen);
    aPos += Taken;
    FSkipSeen += Taken;
    FRxVal -= static_cast<std::int32_t>(Taken);
  }
  if (FRxVal > 0) return aPos;
  FRxState = rsHeader;
  EndPacket();
  const std::size_t Needed = 2 + std::size_t{FSkipTopicLength} + (WithID ? 2 : 0);
  if (Publish && FSkipSeen >= Needed && OnPublishSkipped) OnPublishSkipped(WithID ? FSkipID : 0, FSkipSize);
  FKeepAliveCount = static_cast<std::uint32_t>(FKeepAlive) * 10;
  return aPos;
}

void TMQTTParser::EndPacket() {
  if (OnPacketEnd) OnPacketEnd();
}

// Size tests and fields per packet type; a body that fails its test is
// dropped without an event.
void TMQTTParser::DecodeBody(std::string_view aBody) {
  TBodyReader Reader(aBody);
  switch (RxMsg) {
    case mtBROKERCONNECT:
    case mtCONNECT:
      if (OnSetWill || (RxMsg == mtCONNECT ? OnConnect : OnBrokerConnect)) DecodeConnect(aBody);
      break;
    case mtCONNACK:
      if (aBody.size() != 2) break;
      Reader.TakeByte();
      if (OnConnAck) OnConnAck(Reader.TakeByte());
      break;
    case mtPUBLISH: {
      if (aBody.size() < (CarriesID(RxQos) ? 4u : 2u)) break;
      const std::uint16_t ID = TakePublishHead(Reader, RxQos, FRxTopic);
      CopyInto(FRxPayload, Reader.TakeRest());
      DeliverPublish(ID);
      break;
    }
    case mtPUBACK:
    case mtPUBREC:
    case mtPUBREL:
    case mtPUBCOMP:
    case mtUNSUBACK: {
      if (aBody.size() != 2) break;
      const std::uint16_t ID = Reader.TakeID();
      const auto& Event = RxMsg == mtPUBACK   ? OnPubAck
                          : RxMsg == mtPUBREC ? OnPubRec
                          : RxMsg == mtPUBREL ? OnPubRel
                          : RxMsg == mtPUBCOMP ? OnPubComp
                                               : OnUnsubAck;
      if (Event) Event(ID);
      break;
    }
    case mtSUBSCRIBE: {
      // Broker-side packets cost nothing unless someone handles them.
      if (aBody.size() < 2 || !OnSubscribe) break;
      const std::uint16_t ID = Reader.TakeID();
      TMQTTTopicList Topics;
      while (Reader.Left() >= 3) {
        TMQTTTopicItem Item;
        Item.Text = Reader.TakeString();
        Item.Tag = Reader.TakeByte() & 0x03;
        Topics.push_back(std::move(Item));
      }
      if (OnSubscribe) OnSubscribe(ID, Topics);
      break;
    }
    case mtSUBACK: {
      if (aBody.size() < 2) break;
      const std::uint16_t ID = Reader.TakeID();
      std::vector<TMQTTQOSType> Qoss;
      Qoss.reserve(Reader.Left());
      while (Reader.Left() > 0) {
        const std::uint8_t Return = Reader.TakeByte();
        Qoss.push_back(static_cast<TMQTTQOSType>(Return >= SubAckRefusal ? Return : Return & 0x03));
      }
      if (OnSubAck) OnSubAck(ID, Qoss);
      break;
    }
    case mtUNSUBSCRIBE: {
      if (aBody.size() < 2 || !OnUnsubscribe) break;
      const std::uint16_t ID = Reader.TakeID();
      TMQTTTopicList Topics;
      while (Reader.Left() >= 2) Topics.push_back({std::string(Reader.TakeString()), 0});
      if (OnUnsubscribe) OnUnsubscribe(ID, Topics);
      break;
    }
    default:
      break;
  }
}

// Every field is read before any event is raised, so a handler that resets
// the codec cannot pull the body out from under the decoder. Fields past the
// end read as 0 and empty strings.
void TMQTTParser::DecodeConnect(std::string_view aBody) {
  TBodyReader Reader(aBody);
  const std::string Protocol(Reader.TakeString());
  const std::uint8_t Version = Reader.TakeByte();
  const std::uint8_t Flags = Reader.TakeByte();
  const std::uint16_t RxKeepAlive = Reader.TakeID();
  const std::string RxClientID(Reader.TakeString());
  const bool HasWill = (Flags & 0x04) != 0;
  std::string RxWillTopic;
  std::string RxWillMessage;
  if (HasWill) {
    RxWillTopic = Reader.TakeString();
    RxWillMessage = Reader.TakeString();
  }
  std::string RxUserName;
  std::string RxPassword;
  if (Flags & 0x80) RxUserName = Reader.TakeString();
  if (Flags & 0x40) RxPassword = Reader.TakeString();
  const bool RxClean = (Flags & 0x02) != 0;
  const TMQTTMessageType Type = RxMsg;

  if (HasWill && OnSetWill)
    OnSetWill(RxWillTopic, RxWillMessage, static_cast<TMQTTQOSType>((Flags & 0x18) >> 3), (Flags & 0x20) != 0);
  const ConnectEvent& Event = Type == mtCONNECT ? OnConnect : OnBrokerConnect;
  if (Event) Event(Protocol, Version, RxClientID, RxUserName, RxPassword, RxKeepAlive, RxClean);
}

void TMQTTParser::Reset() {
  FTxStream.clear();
  ResetReceive();
}

// Back to awaiting a fixed header; the countdown, FRxMult and FRxVal are left
// as they are (the next header byte sets the latter two afresh).
void TMQTTParser::ResetReceive() {
  // A payload cut off here is never delivered: a large one's memory goes back.
  if (FRxState == rsPayload && FRxPayload.capacity() > MaxUpfrontReserve) std::string().swap(FRxPayload);
  FRxState = rsHeader;
  FRxStream.clear();
  RxMsg = mtReserved15;
  RxDup = false;
  RxQos = qtAT_MOST_ONCE;
  RxRetain = false;
}

std::size_t TMQTTParser::ReceiveBufferBytes() const {
  return FRxStream.capacity() + FRxTopic.capacity() + FRxPayload.capacity();
}

bool TMQTTParser::CheckKeepAlive() {
  if (FKeepAliveCount == 0) return true;
  --FKeepAliveCount;
  return FKeepAliveCount > 0;
}

void TMQTTParser::Mon(const std::string& aStr) {
  if (OnMon) OnMon("P " + aStr);
}
