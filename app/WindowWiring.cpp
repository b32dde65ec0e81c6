#include "WindowWiring.h"

#include "Unit_Main.h"
#include "Unit_Msg.h"

void ConnectWindows(TForm_Main& aMain, TForm_Msg& aMsg) {
  // The popup appears on the screen the main window is on.
  QObject::connect(&aMain, &TForm_Main::NoticeArrived, &aMsg,
                   [&aMain, &aMsg](const TNotice& aNotice) { aMsg.ShowNotice(aNotice, aMain.screen()); });
  QObject::connect(&aMsg, &TForm_Msg::MoreClicked, &aMain, &TForm_Main::OpenNoticeLink);
}
