// The dark theme shared by every dialog: black background, green texts and
// buttons, cyan list box; edit boxes keep the system's colours.
#ifndef QV_THEME_H
#define QV_THEME_H

#include <windows.h>

// A dialog's own black brush, made at WM_INITDIALOG. On failure logs
// "CreateBrushIndirect failed" and returns null: the dialog then keeps the
// system's colours.
HBRUSH CreateDarkBrush();

// Deletes the brush, if any, and clears the handle. For WM_DESTROY.
void DeleteDarkBrush(HBRUSH *brush);

// The dialog procedure's answer to the colour messages: the brush, with the
// text and background colours set on the DC. FALSE (default handling) for
// every other message, for WM_CTLCOLOREDIT, and for all of them when there
// is no brush.
INT_PTR DarkThemeColor(HBRUSH brush, UINT msg, WPARAM wp);

#endif
