// TMQTTClient: switching on and off, the connect attempt, login, the path of
// received bytes into the parser, the end of a connection, and the timers.
#include <stdexcept>

#include "uMQTTComps.h"

namespace {
constexpr std::uint32_t ConnectDelayMs = 100;
constexpr std::uint32_t ReconnectDelayMs = 6000;
constexpr std::uint32_t RetryTickMs = 100;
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
      Ping();
      break;
    case RetryTimer:
      RetrySweep();
      // A sweep that saw the client go offline leaves the countdowns standing
      // until the next CONNACK 0 starts the sweep again.
      if (FOnline && FEnable) Timers->Arm(RetryTimer, RetryTickMs);
      break;
    case ResponseTimer:
      FAwaitingResponse = false;
      if (Link->State() == IMQTTLink::TState::Connected) DropLink();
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
    if (FEnable) Timers->Arm(ConnectTimer, ReconnectDelayMs);
  }
}

void TMQTTClient::LinkConnected(int anError) {
  if (anError != 0) return;
  FGraceful = false;
  FAwaitingResponse = false;
  FRxDiscard = false;
  Parser.Reset();
  std::string ID = Parser.ClientID;
  if (ID.empty()) ID = "CID" + std::to_string(Link->LocalPort());
  if (OnClientID) OnClientID(ID);
  Parser.ClientID = ID;
  if (Parser.Clean) {
    InFlight.Clear();
    Releasables.Clear();
  }
  if (FBroker) {
    Parser.SendBrokerConnect(ID, Parser.UserName, Parser.Password, Parser.KeepAlive(), Parser.Clean);
  } else {
    Parser.SendConnect(ID, Parser.UserName, Parser.Password, Parser.KeepAlive(), Parser.Clean);
  }
}

void TMQTTClient::LinkDataAvailable(std::string_view aBytes) {
  if (aBytes.empty()) return;
  Timers->Kill(ResponseTimer);
  FAwaitingResponse = false;
  Parser.Parse(aBytes);
}

void TMQTTClient::LinkClosed(int /*anError*/) {
  Timers->Kill(PingTimer);
  Timers->Kill(RetryTimer);
  Timers->Kill(ResponseTimer);
  FAwaitingResponse = false;
  if (OnOffline && FOnline) OnOffline(FGraceful);
  FOnline = false;
  if (FEnable) Timers->Arm(ConnectTimer, ReconnectDelayMs);
}

// Closes the link at once; Close raises no event, so the closed-link handling
// runs here, exactly once.
void TMQTTClient::DropLink() {
  if (Link->State() == IMQTTLink::TState::Closed) return;
  Link->Close();
  LinkClosed(0);
}

void TMQTTClient::ParserConnAck(std::uint8_t aCode) {
  // A CONNACK parsed after the link ended under us (a send that found it
  // reset) must not put a closed client online.
  if (Link->State() != IMQTTLink::TState::Connected) return;
  MonText("Connection ", ConnAckText(aCode));
  if (aCode != 0) {
    Activate(false);
    return;
  }
  FOnline = true;
  FGraceful = false;
  Timers->Arm(RetryTimer, RetryTickMs);
  if (OnOnline) OnOnline();
  if (FAutoSubscribe && !Subscriptions.empty()) Resubscribe();
}
