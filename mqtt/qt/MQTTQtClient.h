// The MQTT client wired to the Qt binding: a TMQTTClient whose link is a
// QTcpSocket and whose timers are QTimers, living on the calling thread.
#pragma once

#include <memory>

#include "uMQTTComps.h"

std::unique_ptr<TMQTTClient> NewQtMQTTClient();
