#include "WindowWiring.h"

#include "Unit_Main.h"
#include "Unit_Msg.h"

void ConnectWindows(TForm_Main& aMain, TForm_Msg& aMsg) {
  QObject::connect(&aMain, &TForm_Main::NoticeArrived, &aMsg, &TForm_Msg::ShowNotice);
  QObject::connect(&aMsg, &TForm_Msg::MoreClicked, &aMain, &TForm_Main::OpenNoticeLink);
}
