/*
 * Builds a TMQTTClient owning a fresh TMQTTQtLink for aSecurity and fresh TMQTTQtTimers.
 */
#include "MQTTQtClient.h"

#include "MQTTQtLink.h"
#include "MQTTQtTimers.h"

std::unique_ptr<TMQTTClient> NewQtMQTTClient(const TMQTTLinkSecurity& aSecurity) {
  return std::make_unique<TMQTTClient>(std::make_unique<TMQTTQtLink>(aSecurity), std::make_unique<TMQTTQtTimers>());
}
