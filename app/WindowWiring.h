// How the program's two windows talk: each says what happened through its signals, and this,
// called where both are created, connects them. Neither window names the other.
#pragma once

class TForm_Main;
class TForm_Msg;

// Notices from the main window fill and show the popup, on the main window's screen; the popup's "查看更多" opens in the main
// window (or the default browser) as TForm_Main::OpenNoticeLink decides.
void ConnectWindows(TForm_Main& aMain, TForm_Msg& aMsg);
