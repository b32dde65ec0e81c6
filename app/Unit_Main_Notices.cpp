// The main window's notice handlers: every login renews the subscription of the
// notice topic, and every delivered message that passes the notice keys and reads
// as a notice is handed on through NoticeArrived (to the popup, as the program
// wires it). Anything that is not a JSON object is dropped without a popup.
#include <QDateTime>

#include "CodePage.h"
#include "Notice.h"
#include "Unit_Main.h"

void TForm_Main::MQTTClient1Online() {
  NoticeStatus->Online();
  MQTTClient1->Subscribe("/velum", qtEXACTLY_ONCE);
}

// Every notice is shown alike, whatever its QoS or retained flag; with notice keys, only one
// signed for its topic, unexpired and not seen before.
void TForm_Main::MQTTClient1Msg(const std::string& aTopic, const std::string& aMessage, TMQTTQOSType /*aQos*/,
                                bool /*aRetained*/) {
  if (!FNoticeVerifier) return;
  const TNoticeCheck check = FNoticeVerifier->Check(aTopic, aMessage, QDateTime::currentSecsSinceEpoch());
  if (check != TNoticeCheck::Shown) {
    qWarning("A notice was dropped: %s", std::string(NoticeCheckText(check)).c_str());
    return;
  }
  const std::optional<TNotice> notice = ReadNoticePayload(aMessage, CodePage::SystemName());
  if (notice) emit NoticeArrived(*notice);
}
