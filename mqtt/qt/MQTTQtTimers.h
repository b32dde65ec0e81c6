// TMQTTQtTimers: the client's one-shot timers over QTimer, one single-shot timer
// per id, expiring on the owner's thread. An exception escaping OnExpired is
// reported with qWarning and never reaches Qt's event loop.
#pragma once

#include <QObject>
#include <QTimer>

#include <map>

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
  void Expired(int anID);

  std::map<int, QTimer*> FTimers;  // owned through the Qt parent
};
