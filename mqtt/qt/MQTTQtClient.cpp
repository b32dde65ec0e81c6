#include "MQTTQtClient.h"

#include "MQTTQtLink.h"
#include "MQTTQtTimers.h"

std::unique_ptr<TMQTTClient> NewQtMQTTClient() {
  return std::make_unique<TMQTTClient>(std::make_unique<TMQTTQtLink>(), std::make_unique<TMQTTQtTimers>());
}
