// The About box: the large logo, two contact lines and "OK".
#ifndef QV_ABOUT_H
#define QV_ABOUT_H

#include <windows.h>

INT_PTR CALLBACK AboutDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

// Runs dialog 103 modally, owned by owner; returns when it is closed.
void RunAboutBox(HWND owner);

#endif
