// A scripted IMQTTLink for the client tests: records what the client sends and
// asks for, and lets the test play the network: complete or refuse a connect
// attempt, deliver broker bytes, end the connection from the far side, make the
// next send find the connection reset, and carry out a requested delayed close.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "MQTTLink.h"

// What the link saw, kept by the test so that it outlives the link (the client
// owns the link and destroys it).
struct TFakeLinkLog {
  std::vector<std::string> ConnectAttempts;  // "host:port"
  std::vector<std::string> Sent;             // one entry per Send, in order
  int DelayedCloses = 0;
  int Closes = 0;
  bool Destroyed = false;
};

class TFakeLink : public IMQTTLink {
 public:
  static constexpr int ResetError = 10054;

  explicit TFakeLink(TFakeLinkLog& aLog) : FLog(aLog) {}
  // Like a socket component that reports the end of its connection while it
  // is destroyed: the client must have unhooked itself by then.
  ~TFakeLink() override {
    FLog.Destroyed = true;
    if (OnClosed) OnClosed(0);
  }

  // --- IMQTTLink ---------------------------------------------------------------
  void Connect(const std::string& aHost, std::uint16_t aPort) override {
    FLog.ConnectAttempts.push_back(aHost + ":" + std::to_string(aPort));
    if (aHost.empty() || ThrowOnConnect) throw std::runtime_error("cannot start a connection to '" + aHost + "'");
    FState = TState::Connecting;
  }
  TState State() const override { return FState; }
  void Send(std::string_view aBytes) override {
    if (FState != TState::Connected) throw std::logic_error("send on a link that is not connected");
    if (ResetOnSend) {
      ResetOnSend = false;
      FState = TState::Closed;
      FClosePending = false;
      if (OnClosed) OnClosed(ResetError);
      return;
    }
    FLog.Sent.emplace_back(aBytes);
  }
  void CloseDelayed() override {
    ++FLog.DelayedCloses;
    if (FState != TState::Closed) FClosePending = true;
  }
  void Close() override {
    ++FLog.Closes;
    FState = TState::Closed;
    FClosePending = false;
  }
  std::uint16_t LocalPort() const override { return Port; }
  std::string FailureText() const override { return Failure; }

  // --- the network, played by the test -------------------------------------------
  void Accept() {
    Expect(TState::Connecting, "accept");
    FState = TState::Connected;
    if (OnConnected) OnConnected(0);
  }
  void Refuse(int anError) {
    Expect(TState::Connecting, "refuse");
    if (OnConnected) OnConnected(anError);
    FState = TState::Closed;
    if (OnClosed) OnClosed(anError);
  }
  void Deliver(std::string_view aBytes) {
    Expect(TState::Connected, "deliver");
    if (OnData) OnData(aBytes);
  }
  void DropFromFarSide() {
    Expect(TState::Connected, "drop");
    FState = TState::Closed;
    FClosePending = false;
    if (OnClosed) OnClosed(ResetError);
  }
  // The event loop reaching a requested delayed close.
  void RunPendingClose() {
    if (!FClosePending) return;
    FClosePending = false;
    FState = TState::Closed;
    if (OnClosed) OnClosed(0);
  }
  bool ClosePending() const { return FClosePending; }

  bool ThrowOnConnect = false;
  bool ResetOnSend = false;
  std::uint16_t Port = 50123;
  std::string Failure;  // what FailureText tells

 private:
  void Expect(TState aState, const char* anAction) const {
    if (FState != aState) throw std::logic_error(std::string("fake link cannot ") + anAction + " in this state");
  }

  TFakeLinkLog& FLog;
  TState FState = TState::Closed;
  bool FClosePending = false;
};
