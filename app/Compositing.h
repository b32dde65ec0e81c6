// Compositing: whether the desktop blends a window's transparent pixels with what lies behind
// it. Without a compositing manager an X11 window's alpha is ignored and its transparent pixels
// show black, so a window with a shaped picture cuts its shape out instead.
#pragma once

// True unless the program runs on X11 and no compositing manager owns the screen's
// _NET_WM_CM_S0 selection; other platforms always composite.
bool CompositingManagerRunning();
