// TMQTTClient: switching on and off, the connect attempt, login, the path of
// received bytes into the parser, the end of a connection, and the timers.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "uMQTTComps.h"

namespace {
constexpr std::uint32_t ConnectDelayMs = 100;
// After an ended connection, the next attempt follows within 5 to 7 s, spread evenly:
// clients that lost their broker at the same instant must not all come back at once.
// Each further failed attempt doubles the spread, up to the cap.
constexpr std::uint32_t ReconnectDelayMinMs = 5000;
constexpr std::uint32_t ReconnectSpreadMs = 2000;
constexpr std::uint32_t ReconnectSpreadCapMs = 32000;
// After a refusal the broker will repeat until someone changes its settings.
constexpr std::uint32_t BackOffMinMs = 5 * 60 * 1000;
constexpr std::uint32_t BackOffSpreadMs = 5 * 60 * 1000;
// CONNACK 3: the broker cannot serve now, which says nothing about this client.
constexpr std::uint8_t ServerUnavailable = 3;

std::uint32_t ReconnectSpread(std::uint32_t aFailedAttempts) {
  return std::min(ReconnectSpreadMs << std::min(aFailedAttempts, 4u), ReconnectSpreadCapMs);
}
}  // namespace

void TMQTTClient::Activate(bool Enable) {
  if (Enable == FEnable) return;
  FEnable = Enable;
  try {
    if (Link->State() == IMQTTLink::TState::Connected) {
      Parser.SendDisconnect();
      FGraceful = true;
    }
    Link->CloseDelayed();
  } catch (const std::exception&) {
    // A link that cannot say goodbye is closed all the same when it ends.
  }
  if (Enable) {
    FFailedAttempts = 0;
    FBackOff = false;
    Timers->Arm(ConnectTimer, ConnectDelayMs);
  } else {
    for (const int Timer : {ConnectTimer, PingTimer, RetryTimer, ResponseTimer}) Timers->Kill(Timer);
  }
  if (OnEnableChange) OnEnableChange();
}

void TMQTTClient::TimerProc(int anID) {
  Timers->Kill(anID);
  switch (anID) {
    case ConnectTimer:
      ConnectAttempt();
      break;
    case PingTimer:
      // No PINGREQ before the login is accepted; it goes out with the CONNACK.
      if (FOnline) {
        Ping();
      } else {
        FPingDue = true;
      }
      break;
    case RetryTimer:
      RetrySweep();
      break;
    case ResponseTimer:
      ResponseWindowEnded();
      break;
    default:
      break;
  }
}

void TMQTTClient::ConnectAttempt() {
  MonText("Connecting to ", FHost, " on Port ", FPort);
  try {
    if (FPort < 0 || FPort > 65535) throw std::out_of_range("port " + std::to_string(FPort));
    Link->Connect(FHost, static_cast<std::uint16_t>(FPort));
  } catch (const std::exception&) {
    // No closed event follows an attempt that never started: schedule the
    // next one as after an ended connection.
    ScheduleAttempt();
  }
}

void TMQTTClient::ScheduleAttempt() {
  if (!FEnable) return;
  if (std::exchange(FBackOff, false)) {
    Timers->Arm(ConnectTimer, BackOffMinMs + Timers->Draw(BackOffSpreadMs));
  } else {
    Timers->Arm(ConnectTimer, ReconnectDelayMinMs + Timers->Draw(ReconnectSpread(FFailedAttempts)));
  }
  ++FFailedAttempts;
}

void TMQTTClient::LinkConnected(int anError) {
  if (anError != 0) {
    const std::string Reason = Link->FailureText();
    if (!Reason.empty()) MonText("Connection failed: ", Reason);
    return;
  }
  FGraceful = false;
  FAwaitingResponse = false;
  FRxDiscard = false;
  FConnAckSeen = false;
  FPingDue = false;
  Parser.Reset();
  std::string ID = Parser.ClientID;
  if (ID.empty()) ID = "CID" + std::to_string(Link->LocalPort());
  if (OnClientID) OnClientID(ID);
  Parser.ClientID = ID;
  if (Parser.Clean) {
    InFlight.Clear();
    Releasables.Clear();
    FHeldBytes = 0;
  }
  try {
    if (FBroker) {
      Parser.SendBrokerConnect(ID, Parser.UserName, Parser.Password, Parser.KeepAlive(), Parser.Clean);
    } else {
      Parser.SendConnect(ID, Parser.UserName, Parser.Password, Parser.KeepAlive(), Parser.Clean);
    }
  } catch (const EMQTTPacketTooLarge&) {
    // A login that cannot be built now never can: trying again would only fail again.
    bool CloseClient = true;
    if (OnFailure) OnFailure(FailurePacketTooLarge, CloseClient);
    Activate(false);
  }
}

void TMQTTClient::LinkDataAvailable(std::string_view aBytes) {
  if (aBytes.empty()) return;
  if (FAwaitingResponse) FWindowBytes += aBytes.size();
  Parser.Parse(aBytes);
}

// A complete packet meets the response deadline, and must come in the order
// the protocol allows: CONNACK first and once, everything else after an accepted login.
// Only a CONNACK that decodes answers the login, so ParserConnAck meets the
// deadline for it: a malformed one leaves the login waiting for its answer.
void TMQTTClient::PacketArrived() {
  if (Parser.RxMsg == mtCONNACK) {
    if (FConnAckSeen && !FRxDiscard) ProtocolError("second CONNACK");
    return;
  }
  ResponseArrived();
  if (FRxDiscard) return;
  if (!FOnline) {
    ProtocolError(std::string(MessageTypeTexts[Parser.RxMsg & 15u]) + " without an accepted login");
  }
}

void TMQTTClient::ResponseArrived() {
  FWindowBytes = 0;
  if (!FAwaitingResponse) return;
  FAwaitingResponse = false;
  Timers->Kill(ResponseTimer);
}

// The answer may be queued behind a large packet on a slow link: bytes that
// keep coming at a fair rate prove the peer alive, a drip does not.
void TMQTTClient::ResponseWindowEnded() {
  const std::uint16_t KeepAliveSeconds = Parser.KeepAlive();
  const bool Progress = KeepAliveSeconds != 0 && FWindowBytes >= KeepAliveSeconds * ProgressBytesPerSecond;
  FWindowBytes = 0;
  if (Link->State() != IMQTTLink::TState::Connected) {
    FAwaitingResponse = false;
    return;
  }
  if (Progress) {
    ArmResponseWindow();
    return;
  }
  FAwaitingResponse = false;
  MonText("No answer from the broker within ", KeepAliveSeconds, " s");
  DropLink();
}

// Nothing more of this connection is looked at; it is closed at once.
void TMQTTClient::ProtocolError(std::string_view aWhat) {
  if (FRxDiscard) return;
  FRxDiscard = true;
  MonText("Protocol error: ", aWhat);
  DropLink();
}

void TMQTTClient::LinkClosed(int /*anError*/) {
  Timers->Kill(PingTimer);
  Timers->Kill(RetryTimer);
  Timers->Kill(ResponseTimer);
  FAwaitingResponse = false;
  FWindowBytes = 0;
  FEndedByBroker = !FDropping && !FGraceful;
  const bool EndedByBroker = FEndedByBroker;
  const auto Unanswered = std::exchange(FUnansweredFilters, {});
  if (OnOffline && FOnline) OnOffline(FGraceful);
  FOnline = false;
  if (EndedByBroker && !Unanswered.empty()) SubscribeCut(Unanswered);
  ScheduleAttempt();
}

// Closes the link at once; Close raises no event, so the closed-link handling
// runs here, exactly once.
void TMQTTClient::DropLink() {
  if (Link->State() == IMQTTLink::TState::Closed) return;
  Link->Close();
  FDropping = true;
  LinkClosed(0);
  FDropping = false;
}

void TMQTTClient::ParserConnAck(std::uint8_t aCode) {
  // A CONNACK parsed after the link ended under us (a send that found it
  // reset) must not put a closed client online.
  if (Link->State() != IMQTTLink::TState::Connected) return;
  ResponseArrived();
  FConnAckSeen = true;
  MonText("Connection ", ConnAckText(aCode));
  if (aCode != 0) {
    // Any other refusal stands until the broker's settings change: the next attempt waits long.
    FBackOff = aCode != ServerUnavailable;
    if (OnLoginRefused) OnLoginRefused(aCode);
    Link->CloseDelayed();
    return;
  }
  FOnline = true;
  FFailedAttempts = 0;
  FGraceful = false;
  StartRetrySweep();
  if (OnOnline) OnOnline();
  if (FAutoSubscribe && !Subscriptions.empty()) Resubscribe();
  // The keep-alive ran out while waiting for the login; any packet sent since clears it.
  if (FPingDue && FOnline) Ping();
}
