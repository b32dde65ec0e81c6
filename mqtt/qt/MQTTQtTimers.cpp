#include "MQTTQtTimers.h"

#include <QtGlobal>

#include <exception>

TMQTTQtTimers::TMQTTQtTimers(QObject* aParent) : QObject(aParent) {}

TMQTTQtTimers::~TMQTTQtTimers() {
  for (auto& [id, timer] : FTimers) timer->stop();
}

void TMQTTQtTimers::Arm(int anID, std::uint32_t aMilliseconds) {
  QTimer*& timer = FTimers[anID];
  if (!timer) {
    timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, anID] { Expired(anID); });
  }
  timer->start(std::chrono::milliseconds(aMilliseconds));
}

void TMQTTQtTimers::Kill(int anID) {
  auto it = FTimers.find(anID);
  if (it != FTimers.end()) it->second->stop();
}

bool TMQTTQtTimers::IsArmed(int anID) const {
  auto it = FTimers.find(anID);
  return it != FTimers.end() && it->second->isActive();
}

void TMQTTQtTimers::Expired(int anID) {
  if (!OnExpired) return;
  try {
    OnExpired(anID);
  } catch (const std::exception& e) {
    qWarning("MQTT timer %d: %s", anID, e.what());
  } catch (...) {
    qWarning("MQTT timer %d: unknown error", anID);
  }
}
