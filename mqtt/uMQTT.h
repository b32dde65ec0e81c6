// uMQTT: the MQTT 3.1 codec. Builds every packet type (client and broker side)
// and parses an incoming byte stream incrementally into events.
// The codec never touches a socket or a timer: bytes go out through OnSend and
// come in through Parse. Standard C++ only.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

enum TMQTTMessageType : std::uint8_t {
  mtBROKERCONNECT = 0, mtCONNECT, mtCONNACK, mtPUBLISH, mtPUBACK, mtPUBREC, mtPUBREL, mtPUBCOMP,
  mtSUBSCRIBE, mtSUBACK, mtUNSUBSCRIBE, mtUNSUBACK, mtPINGREQ, mtPINGRESP, mtDISCONNECT, mtReserved15
};

enum TMQTTQOSType : std::uint8_t { qtAT_MOST_ONCE = 0, qtAT_LEAST_ONCE, qtEXACTLY_ONCE, qtReserved3 };

// The fixed-header byte of every packet: type in bits 7-4, DUP bit 3, QoS bits 2-1, RETAIN bit 0.
struct TMQTTFixedHeader {
  TMQTTMessageType Type;
  bool Dup;
  TMQTTQOSType Qos;
  bool Retain;

  static constexpr TMQTTFixedHeader Read(std::uint8_t aByte) {
    return {static_cast<TMQTTMessageType>(aByte >> 4), (aByte & 0x08) != 0,
            static_cast<TMQTTQOSType>((aByte >> 1) & 0x03), (aByte & 0x01) != 0};
  }
  // Type and QoS are kept to their bits, so a stray ordinal never spills into the next field.
  constexpr std::uint8_t Byte() const {
    return static_cast<std::uint8_t>(((Type & 0x0F) << 4) | (Dup ? 0x08 : 0) | ((Qos & 0x03) << 1) |
                                     (Retain ? 0x01 : 0));
  }
};

extern const char* const MessageTypeTexts[16];
extern const char* const QosTexts[4];
extern const char* const YesNoTexts[2];

// "ACCEPTED", "NOT AUTHORISED", ... and "RESERVED <n>" above 5.
std::string ConnAckText(std::uint8_t aCode);

// One entry of a topic list: the filter as UTF-8 and its attached integer
// (the requested QoS in the low two bits for SUBSCRIBE).
struct TMQTTTopicItem {
  std::string Text;
  std::uint32_t Tag = 0;
  friend bool operator==(const TMQTTTopicItem&, const TMQTTTopicItem&) = default;
};
using TMQTTTopicList = std::vector<TMQTTTopicItem>;

// Raised by a builder asked for something the wire format cannot carry: a string
// over 65,535 bytes or a remaining length over 268,435,455. Nothing is built
// or sent in that case; the transmit buffer is left empty.
class EMQTTPacketTooLarge : public std::length_error {
 public:
  using std::length_error::length_error;
};

class TMQTTParser {
 public:
  static constexpr std::size_t MaxStringBytes = 65535;
  static constexpr std::size_t MaxRemainingLength = 268435455;
  // The largest packet the format can frame: header byte, four length bytes, body.
  static constexpr std::size_t MaxPacketBytes = 1 + 4 + MaxRemainingLength;
  // The most memory reserved for an incoming body or payload before its bytes
  // arrive (the announced length is the peer's claim, not bytes in hand), and
  // the most a delivered one leaves behind with the codec.
  static constexpr std::size_t MaxUpfrontReserve = std::size_t{1} << 20;
  // A SUBACK return byte from this up refuses its filter.
  static constexpr std::uint8_t SubAckRefusal = 0x80;

  // Whether the packet the builder of the same name would make fits the wire
  // format; a client asks before it takes an identifier for it.
  static bool PublishFits(std::string_view aTopic, std::size_t aMessageSize, TMQTTQOSType aQOS);
  static bool SubscribeFits(std::string_view aTopic);
  static bool SubscribeFits(const TMQTTTopicList& Topics);
  static bool UnsubscribeFits(std::string_view aTopic);
  static bool UnsubscribeFits(const TMQTTTopicList& Topics);

  TMQTTParser();
  virtual ~TMQTTParser() = default;
  TMQTTParser(const TMQTTParser&) = delete;
  TMQTTParser& operator=(const TMQTTParser&) = delete;

  // --- settings -------------------------------------------------------------
  std::uint16_t KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(std::uint16_t aValue);  // also arms the countdown: value x 10
  std::uint16_t MaxRetries() const { return FMaxRetries; }
  void SetMaxRetries(std::uint16_t aValue) { FMaxRetries = aValue; }
  std::uint16_t RetryTime() const { return FRetryTime; }
  void SetRetryTime(std::uint16_t aValue) { FRetryTime = aValue; }
  bool WillFlag() const { return FWillFlag; }
  // Incoming packets larger than this (whole packet, header included) are never
  // buffered: a PUBLISH is skipped as it arrives and reported by OnPublishSkipped,
  // any other packet is skipped and reported by OnProtocolError.
  std::size_t MaxPacketSize() const { return FMaxPacketSize; }
  void SetMaxPacketSize(std::size_t aValue) { FMaxPacketSize = aValue; }
  void SetWill(std::string aTopic, std::string aMessage, TMQTTQOSType aQos, bool aRetain);

  // --- builders: each encodes one packet and raises OnSend once -------------
  void SendConnect(const std::string& aClientID, const std::string& aUsername, const std::string& aPassword,
                   std::uint16_t aKeepAlive, bool aClean);
  void SendBrokerConnect(const std::string& aClientID, const std::string& aUsername, const std::string& aPassword,
                         std::uint16_t aKeepAlive, bool aClean);
  void SendConnAck(std::uint8_t aCode);
  void SendPublish(std::uint16_t anID, std::string_view aTopic, std::string_view aMessage, TMQTTQOSType aQOS,
                   bool aDup, bool aRetain);
  void SendPubAck(std::uint16_t anID);
  void SendPubRec(std::uint16_t anID);
  void SendPubRel(std::uint16_t anID, bool aDup = false);
  void SendPubComp(std::uint16_t anID);
  void SendSubscribe(std::uint16_t anID, std::string_view aTopic, TMQTTQOSType aQOS);
  void SendSubscribe(std::uint16_t anID, const TMQTTTopicList& Topics);
  void SendUnsubscribe(std::uint16_t anID, std::string_view aTopic);
  void SendUnsubscribe(std::uint16_t anID, const TMQTTTopicList& Topics);
  void SendSubAck(std::uint16_t anID, const std::vector<TMQTTQOSType>& Qoss);
  void SendUnsubAck(std::uint16_t anID);
  void SendPing();
  void SendPingResp();
  void SendDisconnect();

  // --- receiving ------------------------------------------------------------
  // Consumes every byte; a packet may be split across any number of calls.
  void Parse(std::string_view aStr);
  // Back to awaiting a fixed header; empties both buffers and the Rx fields.
  void Reset();
  // The memory held for receiving: the strings that collect bodies, topics and
  // payloads, counted by their capacity.
  std::size_t ReceiveBufferBytes() const;
  // Counts the keep-alive countdown down; false exactly once per expiry.
  bool CheckKeepAlive();
  void Mon(const std::string& aStr);  // raises OnMon with "P " + aStr

  // The packet last built (for a handler without OnSend, and for tests).
  const std::string& TxStream() const { return FTxStream; }

  // --- events (unset by default; each tested just before it is raised) -------
  std::function<void(std::uint16_t anID, std::int32_t Retry, const std::string& aStream)> OnSend;
  std::function<void(std::uint8_t aCode)> OnConnAck;
  std::function<void(std::uint16_t anID)> OnUnsubAck;
  std::function<void(std::uint16_t anID, const TMQTTTopicList& Topics)> OnSubscribe;
  std::function<void()> OnPing;
  std::function<void()> OnDisconnect;
  std::function<void()> OnPingResp;
  // aTopic and aMessage are the codec's own strings, valid during the call; the
  // payload's bytes were copied once, from the bytes given to Parse.
  std::function<void(std::uint16_t anID, const std::string& aTopic, const std::string& aMessage)> OnPublish;
  using ConnectEvent = std::function<void(const std::string& Protocol, std::uint8_t Version, const std::string& ClientID,
                                          const std::string& UserName, const std::string& Password,
                                          std::uint16_t KeepAlive, bool Clean)>;
  ConnectEvent OnConnect;
  std::function<void(std::uint16_t anID, const TMQTTTopicList& Topics)> OnUnsubscribe;
  // One value per return byte: a grant masked to its two QoS bits, or a refusal
  // (SubAckRefusal or more) passed as it came.
  std::function<void(std::uint16_t anID, const std::vector<TMQTTQOSType>& Qoss)> OnSubAck;
  std::function<void(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetain)> OnSetWill;
  std::function<void(TMQTTMessageType MsgType, bool Dup, TMQTTQOSType Qos, bool Retain)> OnHeader;
  std::function<void(const std::string& aStr)> OnMon;
  std::function<void(std::uint16_t anID)> OnPubAck;
  std::function<void(std::uint16_t anID)> OnPubRel;
  std::function<void(std::uint16_t anID)> OnPubComp;
  std::function<void(std::uint16_t anID)> OnPubRec;
  ConnectEvent OnBrokerConnect;
  // A remaining-length field with a fifth byte (the stream can no longer be
  // framed: raised on the fourth length byte, the receive state reset and the
  // next byte taken as a fixed header), or a packet other than PUBLISH over
  // MaxPacketSize (raised once its length is known; its body is skipped).
  // The owner should drop the link.
  std::function<void()> OnProtocolError;
  // A PUBLISH over MaxPacketSize has been counted off to its last byte without
  // being kept. RxQos, RxDup and RxRetain describe it; anID is its identifier
  // (0 at QoS 0 and 3). A PUBLISH too short to hold its topic and identifier
  // is dropped without this event, as any malformed packet is.
  std::function<void(std::uint16_t anID, std::size_t aSize)> OnPublishSkipped;
  // The last byte of a packet has arrived, before the packet's own event;
  // RxMsg tells its type.
  std::function<void()> OnPacketEnd;

  // --- public fields --------------------------------------------------------
  std::int32_t NosRetries = 0;
  TMQTTMessageType RxMsg = mtReserved15;
  TMQTTQOSType RxQos = qtAT_MOST_ONCE;
  bool RxDup = false;
  bool RxRetain = false;
  std::string UserName;
  std::string Password;
  std::string WillTopic;
  std::string WillMessage;
  bool WillRetain = false;
  TMQTTQOSType WillQos = qtAT_LEAST_ONCE;
  std::string ClientID;
  bool Clean = false;

 private:
  // implementation fields (FTxStream, FRxStream, FKeepAliveCount, FKeepAlive,
  // FWillFlag, FRxState, FRxMult, FRxVal, FMaxRetries, FRetryTime, ...)
  std::string FTxStream;
  std::string FRxStream;
  std::uint32_t FKeepAliveCount = 0;
  std::uint16_t FKeepAlive = 0;
  bool FWillFlag = false;
  // Where the receive state machine stands in the byte stream.
  enum TRxState : std::uint8_t {
    rsHeader,   // awaiting a fixed-header byte
    rsLength,   // reading the remaining length
    rsBody,     // collecting or counting off a body
    rsPayload,  // collecting the payload of a PUBLISH straight into FRxPayload
    rsSkip,     // counting off the body of a packet over MaxPacketSize
  };
  TRxState FRxState = rsHeader;
  std::int32_t FRxMult = 0;
  std::int32_t FRxVal = 0;
  std::uint16_t FMaxRetries = 8;
  std::uint16_t FRetryTime = 60;
  // Reused from packet to packet for the topic and payload handed to OnPublish.
  // A PUBLISH arriving in pieces has its topic and identifier collected in
  // FRxStream and its payload in FRxPayload.
  std::string FRxTopic;
  std::string FRxPayload;
  std::size_t FMaxPacketSize = MaxPacketBytes;
  // An oversize packet being counted off: its total size, the body bytes seen,
  // and for a PUBLISH the topic length and identifier gathered on the way.
  std::size_t FSkipSize = 0;
  std::size_t FSkipSeen = 0;
  std::uint16_t FSkipTopicLength = 0;
  std::uint16_t FSkipID = 0;

  // Hands the packet just built to OnSend.
  void Transmit(std::uint16_t anID);
  void SendConnectPacket(TMQTTMessageType aType, const std::string& aClientID, const std::string& aUsername,
                         const std::string& aPassword, std::uint16_t aKeepAlive, bool aClean);
  void DecodeBody(std::string_view aBody);
  void BeginBody(std::size_t aLengthBytes);
  const char* SkipBody(const char* aPos, const char* anEnd);
  std::size_t PublishHeadSize() const;
  void BeginPayload();
  void EndPayload();
  void DeliverPublish(std::uint16_t anID);
  void EndPacket();
  void DecodeConnect(std::string_view aBody);
  void ResetReceive();
};
