/*
 * Shows the modal About dialog, whose dark brush lives in one static from WM_INITDIALOG to
 * WM_DESTROY and colours the controls through DarkThemeColor.
 */
#include "ui/about.h"

#include "report/controls.h"
#include "ui/mainwnd.h"
#include "ui/theme.h"

static HBRUSH AboutBrush;

static INT_PTR OnAboutCommand(HWND dlg, int id)
{
    // Escape arrives as IDCANCEL, so it closes the box just as OK does.
    if (id != IDOK && id != IDCANCEL)
        return FALSE;
    EndDialog(dlg, id);
    return TRUE;
}

INT_PTR CALLBACK AboutDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        AboutBrush = CreateDarkBrush();
        return TRUE;
    case WM_COMMAND:
        return OnAboutCommand(dlg, LOWORD(wp));
    case WM_DESTROY:
        DeleteDarkBrush(&AboutBrush);
        return TRUE;
    }
    return DarkThemeColor(AboutBrush, msg, wp);
}

void RunAboutBox(HWND owner)
{
    DialogBoxParamA(AppInstance, MAKEINTRESOURCEA(IDD_ABOUT), owner, AboutDlgProc, 0);
}
