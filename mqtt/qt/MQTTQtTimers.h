// TMQTTQtTimers: the client's one-shot timers over QTimer, one per id, expiring
// on the owner's thread. An exception escaping OnExpired is reported with
// qWarning and never reaches Qt's event loop.
//
// The client re-arms its ping timer with every packet it sends. Re-registering a
// Qt timer each time would cost more than the packet, so arming a timer later
// than its running QTimer only moves the due time, and killing only marks it
// disarmed; the QTimer, when it fires, starts again for the rest or does nothing.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <utility>
#include <vector>

#include "MQTTLink.h"

class TMQTTQtTimers : public QObject, public IMQTTTimers {
  Q_OBJECT

 public:
  explicit TMQTTQtTimers(QObject* aParent = nullptr);
  ~TMQTTQtTimers() override;

  void Arm(int anID, std::uint32_t aMilliseconds) override;
  void Kill(int anID) override;
  bool IsArmed(int anID) const;

 private:
  using TClock = std::chrono::steady_clock;
  struct TTimer {
    QTimer* Timer = nullptr;       // owned through the Qt parent
    bool Armed = false;
    TClock::time_point Due;        // when the armed timer expires
    TClock::time_point TimerDue;   // when the running QTimer fires
  };

  void Fired(int anID);
  void Start(TTimer& aTimer, TClock::time_point aNow);
  // The timer of anID, or nullptr before its first Arm.
  TTimer* Find(int anID);
  const TTimer* Find(int anID) const;

  // A client uses a handful of ids, looked up with every packet: a short list beats a tree.
  std::vector<std::pair<int, TTimer>> FTimers;
};
