/*
 * Keeps one-shot timers keyed by an integer id, each backed by its own single-shot QTimer. Arm
 * stores the due time and restarts the QTimer only when it is idle or would fire later than that
 * time. Kill only clears the armed flag. When the QTimer fires, Fired either starts it again for
 * the time that is still left, or disarms the timer and calls OnExpired.
 */
#include "MQTTQtTimers.h"

#include <QtGlobal>

#include <exception>

TMQTTQtTimers::TMQTTQtTimers(QObject* aParent) : QObject(aParent) {}

TMQTTQtTimers::~TMQTTQtTimers() {
  for (auto& [id, timer] : FTimers) timer.Timer->stop();
}

void TMQTTQtTimers::Start(TTimer& aTimer, TClock::time_point aNow) {
  // Rounding up means the QTimer never fires before Due (2.3 ms left becomes 3 ms), and a due time
  // already past becomes 0 ms.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(aTimer.Due - aNow);
  aTimer.TimerDue = aTimer.Due;
  aTimer.Timer->start(std::max(left, std::chrono::milliseconds(0)));
}

TMQTTQtTimers::TTimer* TMQTTQtTimers::Find(int anID) {
  for (auto& [id, timer] : FTimers)
    if (id == anID) return &timer;
  return nullptr;
}

const TMQTTQtTimers::TTimer* TMQTTQtTimers::Find(int anID) const {
  for (const auto& [id, timer] : FTimers)
    if (id == anID) return &timer;
  return nullptr;
}

void TMQTTQtTimers::Arm(int anID, std::uint32_t aMilliseconds) {
  TTimer* found = Find(anID);
  if (!found) found = &FTimers.emplace_back(anID, TTimer{}).second;
  TTimer& t = *found;
  if (!t.Timer) {
    // Created once per id and reused; the Qt parent deletes it.
    t.Timer = new QTimer(this);
    t.Timer->setSingleShot(true);
    t.Timer->setTimerType(Qt::PreciseTimer);
    // The lambda captures the id, not a pointer, because emplace_back can move the entries of
    // FTimers.
    connect(t.Timer, &QTimer::timeout, this, [this, anID] { Fired(anID); });
  }
  const auto now = TClock::now();
  t.Armed = true;
  t.Due = now + std::chrono::milliseconds(aMilliseconds);
  // A running QTimer that fires no later than the new due time is left alone.
  if (!t.Timer->isActive() || t.TimerDue > t.Due) Start(t, now);
}

void TMQTTQtTimers::Kill(int anID) {
  // An unknown id is ignored; a running QTimer keeps running and its Fired returns at the cleared
  // flag.
  if (TTimer* t = Find(anID)) t->Armed = false;
}

bool TMQTTQtTimers::IsArmed(int anID) const {
  const TTimer* t = Find(anID);
  return t && t->Armed;
}

void TMQTTQtTimers::Fired(int anID) {
  TTimer* found = Find(anID);
  if (!found || !found->Armed) return;
  TTimer& t = *found;
  const auto now = TClock::now();
  if (now < t.Due) {
    // Armed at 30 s left, then re-armed for 40 s: the QTimer fires at 30 s and is started again
    // for the 10 s that remain.
    Start(t, now);  // re-armed for later while the QTimer was running
    return;
  }
  // Cleared before the handler runs, so a handler that re-arms this id stays armed.
  t.Armed = false;
  if (!OnExpired) return;
  try {
    OnExpired(anID);
  } catch (const std::exception& e) {
    qWarning("MQTT timer %d: %s", anID, e.what());
  } catch (...) {
    qWarning("MQTT timer %d: unknown error", anID);
  }
}
