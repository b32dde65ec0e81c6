// The MQTT client wired to the Qt binding: a TMQTTClient whose link is a
// TMQTTQtLink (over TLS when aSecurity asks for it) and whose timers are
// QTimers, living on the calling thread.
#pragma once

#include <memory>

#include "MQTTQtTls.h"
#include "uMQTTComps.h"

std::unique_ptr<TMQTTClient> NewQtMQTTClient(const TMQTTLinkSecurity& aSecurity = {});
