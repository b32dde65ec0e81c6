// The main window's notice handlers: every login renews the subscription of the
// notice topic, and every delivered message that reads as a notice fills and
// shows the popup. Anything that is not a JSON object is dropped without a popup.
#include "CodePage.h"
#include "Notice.h"
#include "Unit_Main.h"
#include "Unit_Msg.h"

void TForm_Main::MQTTClient1Online() { MQTTClient1->Subscribe("/velum", qtEXACTLY_ONCE); }

// Every notice is shown alike, whatever its topic, QoS or retained flag.
void TForm_Main::MQTTClient1Msg(const std::string& /*aTopic*/, const std::string& aMessage, TMQTTQOSType /*aQos*/,
                                bool /*aRetained*/) {
  const std::optional<TNotice> notice = ReadNoticePayload(aMessage, CodePage::SystemName());
  if (notice && Form_Msg) Form_Msg->ShowNotice(*notice);
}
