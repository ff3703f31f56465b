/*
 * Colours dialogs from a brush the caller owns; only constants live here, so destroying one dialog
 * leaves another's brush alone.
 */
#include "ui/theme.h"

#include "report/log.h"

static const COLORREF DLG_TEXT = RGB(255, 255, 255);
static const COLORREF CONTROL_TEXT = RGB(128, 255, 0);
static const COLORREF LIST_TEXT = RGB(0, 255, 255);
static const COLORREF BACKGROUND = RGB(0, 0, 0);

HBRUSH CreateDarkBrush()
{
    LOGBRUSH lb = {BS_SOLID, BACKGROUND, 0};
    HBRUSH brush = CreateBrushIndirect(&lb);
    if (!brush)
        LogPrintf(LogWindow, "CreateBrushIndirect failed");
    return brush;
}

void DeleteDarkBrush(HBRUSH *brush)
{
    if (*brush)
        DeleteObject(*brush);
    *brush = NULL;
}

INT_PTR DarkThemeColor(HBRUSH brush, UINT msg, WPARAM wp)
{
    // Leaving before any text colour is set avoids, say, white text on the system's light
    // background.
    if (!brush)
        return FALSE;
    HDC dc = (HDC)wp;
    switch (msg) {
    case WM_CTLCOLORDLG:
        SetTextColor(dc, DLG_TEXT);
        SetBkMode(dc, TRANSPARENT);
        // Colour messages are an exception: the dialog procedure returns the brush itself, not
        // TRUE with DWLP_MSGRESULT.
        return (INT_PTR)brush;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        SetTextColor(dc, CONTROL_TEXT);
        SetBkColor(dc, BACKGROUND);
        return (INT_PTR)brush;
    case WM_CTLCOLORLISTBOX:
        SetTextColor(dc, LIST_TEXT);
        // Fills the cells behind the letters, so it must match the brush.
        SetBkColor(dc, BACKGROUND);
        return (INT_PTR)brush;
    }
    return FALSE;
}
