// uMQTTComps: the MQTT 3.1 client. Owns one codec, the stores of unanswered
// packets and held messages, the subscription list, and talks to the network and
// the clock only through IMQTTLink and IMQTTTimers. It never blocks, never
// starts a thread and never reaches a socket or a timer of its own.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MQTTLink.h"
#include "uMQTT.h"
#include "uMQTTStores.h"
#include "uMQTTTopics.h"

class TMQTTClient {
 public:
  // Timer ids on the IMQTTTimers given to the client.
  // Connect: 100 ms after Activate(true). After a connection ended or an attempt
  // could not even start (Connect threw): 5000 ms plus Timers->Draw(Spread), where
  // Spread is 2000 ms for the first attempt after an accepted login or Activate,
  // doubled for each further attempt without CONNACK 0, up to 32000 ms (5-7, 5-9,
  // 5-13, 5-21, then 5-37 s), so that attempts fall out of step with a broker that
  // restarts in a steady rhythm. After a refused login (CONNACK 1, 2, 4, 5 or a
  // reserved code) or a subscription the broker probably refuses (OnSubscribeRefused):
  // 300000 ms plus Timers->Draw(300000) (5 to 10 min), so that many refused clients
  // do not storm the broker; the client stays on and logs in once the broker lets it.
  // CONNACK 3 (server unavailable) counts as an ordinary failed attempt.
  static constexpr int ConnectTimer = 1;
  // Ping: KeepAlive x 750 ms after the last packet sent.
  static constexpr int PingTimer = 2;
  // Retry sweep: every 100 ms while online and a record in InFlight counts
  // down to its re-issue; an idle client arms it not at all. A sweep that sees
  // the client go offline stops, and the next CONNACK 0 starts it again.
  static constexpr int RetryTimer = 3;
  // Dead-link watch: armed for KeepAlive seconds when a packet that asks for
  // an answer goes out (CONNECT, PINGREQ, PUBLISH at QoS 1 and 2, PUBREL,
  // SUBSCRIBE, UNSUBSCRIBE; KeepAlive != 0; not re-armed while already
  // running), killed when a complete packet arrives. A window in which at
  // least KeepAlive x ProgressBytesPerSecond bytes arrived (4 KiB/s on average)
  // extends the deadline by one more window: a 1 MiB notice over a 32 KB/s link
  // (320 KB per 10 s window) and a 16 MiB one over 256 KB/s arrive whole, while
  // a drip of a few bytes every few seconds is cut at the end of the first
  // window, KeepAlive seconds after the question, as any silent peer. On expiry
  // the client closes the link itself and handles it as any ended connection:
  // OnOffline if it was online, the next attempt after the reconnect delay.
  static constexpr int ResponseTimer = 4;
  static constexpr std::size_t ProgressBytesPerSecond = 4096;
  static constexpr int ProbableRefusalCuts = 3;

  // OnFailure reasons.
  static constexpr std::int32_t FailureRetriesExhausted = 1;  // a packet used up its retries
  static constexpr std::int32_t FailureNoFreeIdentifier = 2;  // all 65,535 ids are in flight; the operation was refused
  // The packet would not fit the wire format (a string over 65,535 bytes, a
  // packet over 256 MiB): the operation was refused, or a login that can never
  // be sent switched the client off.
  static constexpr std::int32_t FailurePacketTooLarge = 3;

  // The end of the monitor text of an own QoS 2 PUBLISH that the broker answered with PUBACK
  // (RabbitMQ takes QoS 2 as QoS 1): the exchange is complete, at QoS 1.
  static constexpr std::string_view DowngradedAckText = ": the broker acknowledged the QoS 2 message at QoS 1.";

  // Bytes of QoS 2 messages held until their PUBREL, by default: an honest
  // broker keeps only a small window of messages unreleased, so this is room
  // for many large ones; a broker that goes past it is cut off.
  static constexpr std::size_t DefaultMaxHeldBytes = 64u << 20;
  // What a held message counts beyond its topic and payload: its record.
  static constexpr std::size_t HeldMessageOverhead = 128;

  TMQTTClient(std::unique_ptr<IMQTTLink> aLink, std::unique_ptr<IMQTTTimers> aTimers);
  ~TMQTTClient();
  TMQTTClient(const TMQTTClient&) = delete;
  TMQTTClient& operator=(const TMQTTClient&) = delete;

  // --- properties -------------------------------------------------------------
  const std::string& ClientID() const { return Parser.ClientID; }
  void SetClientID(std::string aValue) { Parser.ClientID = std::move(aValue); }
  std::uint16_t KeepAlive() const { return Parser.KeepAlive(); }
  void SetKeepAlive(std::uint16_t aValue) { Parser.SetKeepAlive(aValue); }
  std::int32_t MaxRetries() const { return Parser.MaxRetries(); }
  void SetMaxRetries(std::int32_t aValue) { Parser.SetMaxRetries(static_cast<std::uint16_t>(aValue)); }
  std::uint32_t RetryTime() const { return Parser.RetryTime(); }
  void SetRetryTime(std::uint32_t aValue) { Parser.SetRetryTime(static_cast<std::uint16_t>(aValue)); }
  bool Clean() const { return Parser.Clean; }
  void SetClean(bool aValue) { Parser.Clean = aValue; }
  bool Broker() const { return FBroker; }
  void SetBroker(bool aValue) { FBroker = aValue; }
  bool AutoSubscribe() const { return FAutoSubscribe; }
  void SetAutoSubscribe(bool aValue) { FAutoSubscribe = aValue; }
  const std::string& Username() const { return Parser.UserName; }
  void SetUsername(std::string aValue) { Parser.UserName = std::move(aValue); }
  const std::string& Password() const { return Parser.Password; }
  void SetPassword(std::string aValue) { Parser.Password = std::move(aValue); }
  const std::string& Host() const { return FHost; }
  void SetHost(std::string aValue) { FHost = std::move(aValue); }
  std::int32_t Port() const { return FPort; }
  void SetPort(std::int32_t aValue) { FPort = aValue; }
  bool LocalBounce() const { return FLocalBounce; }
  void SetLocalBounce(bool aValue) { FLocalBounce = aValue; }
  // The largest packet taken from the broker, header included (default: the
  // largest the format can frame). A PUBLISH over it is counted off as it
  // arrives, never kept or delivered, acknowledged by its QoS so that it is
  // not sent again, and reported by a monitor text; any other packet over it
  // is a protocol error that closes the link.
  std::size_t MaxPacketSize() const { return Parser.MaxPacketSize(); }
  void SetMaxPacketSize(std::size_t aValue) { Parser.SetMaxPacketSize(aValue); }
  // Topic and payload bytes (plus HeldMessageOverhead each) of the QoS 2
  // messages held until their PUBREL; a PUBLISH that would go past it is a
  // protocol error that closes the link.
  std::size_t MaxHeldBytes() const { return FMaxHeldBytes; }
  void SetMaxHeldBytes(std::size_t aValue) { FMaxHeldBytes = aValue; }

  // --- operations -------------------------------------------------------------
  void Activate(bool Enable);
  bool Enabled() const { return FEnable; }
  bool Online() const { return FOnline; }
  // No connection or attempt is open, nor a close still under way.
  bool Disconnected() const { return Link->State() == IMQTTLink::TState::Closed; }
  // The last connection was ended by the broker or the network, not by this client (its
  // goodbye, a protocol error or a missed deadline); valid from OnOffline on.
  bool EndedByBroker() const { return FEndedByBroker; }
  // The next free packet identifier, or 0 when every identifier is held in
  // InFlight. Publish, Subscribe, Unsubscribe and the re-subscription pass
  // that find no free identifier are refused: nothing is sent, nothing changes,
  // and OnFailure(FailureNoFreeIdentifier, CloseClient) is raised with
  // CloseClient preset false; a handler that sets it true closes the link.
  // A packet that would be too large is refused the same way, before an
  // identifier is taken, with FailurePacketTooLarge.
  std::uint16_t NextMessageID();
  void Subscribe(std::string_view aTopic, TMQTTQOSType aQos);
  void Subscribe(const TMQTTTopicList& Topics);
  void Unsubscribe(std::string_view aTopic);
  void Unsubscribe(const TMQTTTopicList& Topics);
  void Ping();
  // Returns the identifier the PUBLISH took (at QoS 0 too), or 0 when it was refused.
  std::uint16_t Publish(std::string_view aTopic, std::string_view aMessage, TMQTTQOSType aQos, bool aRetain);
  void SetWill(std::string aTopic, std::string aMessage, TMQTTQOSType aQos, bool aRetain);
  void Mon(const std::string& aStr);

  // --- events (unset by default) -----------------------------------------------
  std::function<void(std::string& aClientID)> OnClientID;
  std::function<void(const std::string& aStr)> OnMon;
  std::function<void()> OnOnline;
  std::function<void(bool Graceful)> OnOffline;
  std::function<void()> OnEnableChange;
  std::function<void(std::int32_t aReason, bool& CloseClient)> OnFailure;
  std::function<void(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained)> OnMsg;
  // The broker refused the login with CONNACK aCode (before the client acts on it).
  std::function<void(std::uint8_t aCode)> OnLoginRefused;
  // A SUBACK granted aGranted for a filter of the subscription list.
  std::function<void(const std::string& aFilter, TMQTTQOSType aGranted)> OnSubscribed;
  // A SUBACK refused aFilter (a return byte of 0x80 or more; aProbable false): it
  // stays in the list, asked for again at the requested QoS by the re-subscription
  // pass. Or the broker ended the connection with a SUBSCRIBE for aFilter unanswered
  // ProbableRefusalCuts times in a row, no SUBACK between (aProbable true): the next
  // attempt waits the long back-off of a refused login (see ConnectTimer).
  std::function<void(const std::string& aFilter, bool aProbable)> OnSubscribeRefused;
  // The broker completed the exchange of an own PUBLISH: PUBACK at QoS 1,
  // PUBCOMP at QoS 2, for an identifier that InFlight held. A PUBACK for a
  // QoS 2 PUBLISH still awaiting its PUBREC completes it too (taken at QoS 1).
  std::function<void(std::uint16_t anID)> OnPublishAcknowledged;

  // --- owned parts, public as the rest of the client reaches them ------------
  TMQTTParser Parser;
  TMQTTPacketStore InFlight;
  TMQTTMessageStore Releasables;
  TMQTTTopicList Subscriptions;  // Text = filter, Tag = subscription tag
  std::unique_ptr<IMQTTLink> Link;
  std::unique_ptr<IMQTTTimers> Timers;

 private:
  std::uint16_t FMessageID = 0;
  std::string FHost;
  std::int32_t FPort = 1883;
  bool FEnable = false;
  bool FOnline = false;
  bool FEndedByBroker = false;
  bool FGraceful = false;
  bool FLocalBounce = false;
  bool FAutoSubscribe = false;
  bool FBroker = false;
  bool FAwaitingResponse = false;  // the response timer runs
  bool FRxDiscard = false;         // the rest of the bytes being parsed are not looked at
  bool FPingDue = false;           // the ping timer ran out before the login was accepted
  bool FConnAckSeen = false;       // the current connection has had its CONNACK
  bool FRetryArmed = false;        // the retry sweep's timer runs (while online)
  std::size_t FMaxHeldBytes = DefaultMaxHeldBytes;
  std::size_t FHeldBytes = 0;      // what the held QoS 2 messages count against FMaxHeldBytes
  std::size_t FWindowBytes = 0;    // bytes received in the current window of the response timer
  std::uint32_t FFailedAttempts = 0;  // attempts scheduled since the last accepted login or Activate
  bool FBackOff = false;              // the next attempt waits the long back-off
  bool FDropping = false;             // the client itself is closing the link
  int FSubscribeCuts = 0;             // connections the broker ended with a SUBSCRIBE unanswered, since a SUBACK
  // Identifier and filter of each SUBSCRIBE sent on this connection and not yet answered, in packet order.
  std::vector<std::pair<std::uint16_t, std::string>> FUnansweredFilters;

  // Several monitor texts sit on the per-message path: the text is put
  // together only when someone listens, in a buffer kept between texts
  // (a text raised from inside OnMon gets a buffer of its own).
  template <class... TParts>
  void MonText(const TParts&... aParts) {
    if (!OnMon) return;
    if (FMonBusy) {
      std::string Text;
      (AppendMonPart(Text, aParts), ...);
      OnMon(Text);
      return;
    }
    FMonBusy = true;
    FMonText.clear();
    (AppendMonPart(FMonText, aParts), ...);
    try {
      OnMon(FMonText);
    } catch (...) {
      FMonBusy = false;
      throw;
    }
    FMonBusy = false;
  }
  static void AppendMonPart(std::string& aText, std::string_view aPart) { aText += aPart; }
  static void AppendMonPart(std::string& aText, std::integral auto aNumber) {
    char Digits[24];
    aText.append(Digits, std::to_chars(Digits, Digits + sizeof Digits, aNumber).ptr);
  }
  std::string FMonText;
  bool FMonBusy = false;

  // session (uMQTTSession.cpp)
  void TimerProc(int anID);
  void ConnectAttempt();
  void ScheduleAttempt();
  void LinkConnected(int anError);
  void LinkDataAvailable(std::string_view aBytes);
  void LinkClosed(int anError);
  void DropLink();
  void ProtocolError(std::string_view aWhat);
  void PacketArrived();
  void ResponseArrived();  // meets the response deadline, if one runs
  void ResponseWindowEnded();
  void ParserConnAck(std::uint8_t aCode);
  // transmit path and identifiers (uMQTTTransmit.cpp)
  void ParserSend(std::uint16_t anID, std::int32_t Retry, const std::string& aStream);
  void ArmResponseWindow();
  bool IdentifierLeft() const;
  void Refuse(std::int32_t aReason);
  // Refuses with FailureNoFreeIdentifier or FailurePacketTooLarge; true when the operation may go on.
  bool MayTakeIdentifier(bool aPacketFits);
  // QoS delivery and retries (uMQTTDelivery.cpp)
  void ParserPublish(std::uint16_t anID, const std::string& aTopic, const std::string& aMessage);
  void ParserPubAck(std::uint16_t anID);
  void ParserPubRec(std::uint16_t anID);
  void ParserPubRel(std::uint16_t anID);
  void ParserPubComp(std::uint16_t anID);
  void ParserPublishSkipped(std::uint16_t anID, std::size_t aSize);
  void ForgetHeld(const TMQTTMessage& aMessage);
  // What one held message counts against MaxHeldBytes.
  static std::size_t HeldCost(std::string_view aTopic, std::string_view aMessage) {
    return aTopic.size() + aMessage.size() + HeldMessageOverhead;
  }
  void RetrySweep();
  // Arms the sweep unless it runs already; only online and enabled.
  void WatchRetries();
  // At CONNACK 0: the sweep again for the records kept from the last connection.
  void StartRetrySweep();
  static void SetDupFlag(std::string& aStream, bool aDup);
  // subscriptions (uMQTTSubscriptions.cpp)
  void ParserSubAck(std::uint16_t anID, const std::vector<TMQTTQOSType>& Qoss);
  void ParserUnsubAck(std::uint16_t anID);
  void Resubscribe();
  void SubscribeSending(std::uint16_t anID, std::string_view aFilter);
  void SubscribeCut(const std::vector<std::pair<std::uint16_t, std::string>>& anUnanswered);
  void LocalBounce(std::string_view aTopic, std::string_view aMessage, TMQTTQOSType aQos);
};
