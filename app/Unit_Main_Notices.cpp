// The main window's notice handlers: every login renews the subscription of the
// notice topic, and every delivered message that reads as a notice is handed on
// through NoticeArrived (to the popup, as the program wires it). Anything that is
// not a JSON object is dropped without a popup.
#include "CodePage.h"
#include "Notice.h"
#include "Unit_Main.h"

void TForm_Main::MQTTClient1Online() {
  NoticeStatus->Online();
  MQTTClient1->Subscribe("/velum", qtEXACTLY_ONCE);
}

// Every notice is shown alike, whatever its topic, QoS or retained flag.
void TForm_Main::MQTTClient1Msg(const std::string& /*aTopic*/, const std::string& aMessage, TMQTTQOSType /*aQos*/,
                                bool /*aRetained*/) {
  const std::optional<TNotice> notice = ReadNoticePayload(aMessage, CodePage::SystemName());
  if (notice) emit NoticeArrived(*notice);
}
