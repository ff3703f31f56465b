// The main panel: a modeless child dialog filling the main window, where a
// stream is picked, its header shown, the targets chosen and a patch started.
#ifndef QV_PANEL_H
#define QV_PANEL_H

#include <windows.h>

enum { FILE_TITLE_MAX = 260 };

INT_PTR CALLBACK PanelDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

// Prepares the Open dialog's record once, owned by owner (the main window).
void InitOpenFileName(HWND owner);

#endif
