// TClientProbe: a Qt-bound MQTT client whose events are recorded for tests, with
// bounded waits that keep the event loop running.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "EventWait.h"
#include "MQTTQtClient.h"

struct TReceived {
  std::string Topic;
  std::string Message;
  TMQTTQOSType Qos;
  bool Retained;
};

class TClientProbe {
 public:
  explicit TClientProbe(std::uint16_t aPort, std::uint16_t aKeepAlive = 10, const TMQTTLinkSecurity& aSecurity = {})
      : Client(NewQtMQTTClient(aSecurity)) {
    Client->SetHost("127.0.0.1");
    Client->SetPort(aPort);
    Client->SetKeepAlive(aKeepAlive);
    // The handlers capture this, but they live in the owned Client, so they cannot outlast the
    // probe.
    Client->OnOnline = [this] { ++Onlines; };
    Client->OnOffline = [this](bool aGraceful) { Offlines.push_back(aGraceful); };
    Client->OnEnableChange = [this] { ++EnableChanges; };
    Client->OnMon = [this](const std::string& aText) { Mons.push_back(aText); };
    Client->OnMsg = [this](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetained) {
      Received.push_back({aTopic, aMessage, aQos, aRetained});
    };
  }
  ~TClientProbe() {
    // Say goodbye so that the broker's log stays tidy; the link is closed with the client.
    if (Client->Enabled()) Client->Activate(false);
  }

  bool WaitOnlines(int aCount, std::chrono::milliseconds aLimit = std::chrono::seconds(10)) {
    return TestSupport::WaitUntil([&] { return Onlines >= aCount; }, aLimit);
  }
  bool WaitOfflines(std::size_t aCount, std::chrono::milliseconds aLimit = std::chrono::seconds(10)) {
    return TestSupport::WaitUntil([&] { return Offlines.size() >= aCount; }, aLimit);
  }
  bool WaitReceived(std::size_t aCount, std::chrono::milliseconds aLimit = std::chrono::seconds(10)) {
    return TestSupport::WaitUntil([&] { return Received.size() >= aCount; }, aLimit);
  }
  bool WaitMon(const std::string& aText, std::chrono::milliseconds aLimit = std::chrono::seconds(10)) {
    return TestSupport::WaitUntil([&] { return CountMon(aText) > 0; }, aLimit);
  }
  // Subscribes and waits for the broker's SUBACK (the in-flight record is gone).
  bool SubscribeAndWait(const std::string& aFilter, TMQTTQOSType aQos) {
    Client->Subscribe(aFilter, aQos);
    // Any other request still in flight keeps the count above zero, so call this only with nothing
    // else pending.
    return TestSupport::WaitUntil([&] { return Client->InFlight.Count() == 0; }, std::chrono::seconds(10));
  }
  std::size_t CountMon(const std::string& aText) const {
    // Counts texts that contain aText anywhere, not only exact matches, and WaitMon relies on
    // this.
    return static_cast<std::size_t>(
        std::count_if(Mons.begin(), Mons.end(), [&](const std::string& m) { return m.find(aText) != std::string::npos; }));
  }

  std::unique_ptr<TMQTTClient> Client;
  int Onlines = 0;
  int EnableChanges = 0;
  std::vector<bool> Offlines;
  std::vector<std::string> Mons;
  std::vector<TReceived> Received;
};
