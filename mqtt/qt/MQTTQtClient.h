// The MQTT client wired to the Qt binding: a TMQTTClient whose link is a
// QTcpSocket (a QSslSocket when aSecurity asks for TLS) and whose timers are
// QTimers, living on the calling thread.
#pragma once

#include <memory>

#include "MQTTQtTls.h"
#include "uMQTTComps.h"

std::unique_ptr<TMQTTClient> NewQtMQTTClient(const TMQTTLinkSecurity& aSecurity = {});
