// Win32 control surface: each operation is the window message it stands for.
// From the worker thread SendMessage waits until the UI thread has run it.
#include "report/surface.h"

#include "report/text.h"

#include <commctrl.h>
#include <string.h>

// The most characters a text is read with; a path box's text beyond that
// is too long for a path anyway.
enum { CTL_TEXT_MAX = 1040 };

CtlWindow PanelWindow;
std::atomic<CtlWindow> ProgressWindow;
CtlWindow LogWindow;

void CtlSetText(CtlWindow dlg, int id, const char *text)
{
    SendDlgItemMessageA(dlg, id, WM_SETTEXT, 0, (LPARAM)text);
}

bool CtlIsChecked(CtlWindow dlg, int id)
{
    LRESULT state = SendDlgItemMessageA(dlg, id, BM_GETSTATE, 0, 0);
    return (state & (BST_CHECKED | BST_INDETERMINATE)) == BST_CHECKED;
}

void CtlSetCheck(CtlWindow dlg, int id, bool checked)
{
    SendDlgItemMessageA(dlg, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

uint32_t CtlGetUInt(CtlWindow dlg, int id)
{
    return GetDlgItemInt(dlg, id, NULL, FALSE);
}

void CtlSetUInt(CtlWindow dlg, int id, uint32_t value)
{
    SetDlgItemInt(dlg, id, value, FALSE);
}

void CtlGetText(CtlWindow dlg, int id, char *buf, int size)
{
    if (size <= 0)
        return;
    buf[0] = 0;
    // Read wide and put in the code page here: the ANSI read would take the
    // system's best fit, which can make a typed name another file's.
    wchar_t wide[CTL_TEXT_MAX + 1] = L"";
    GetDlgItemTextW(dlg, id, wide, size < CTL_TEXT_MAX ? size : CTL_TEXT_MAX + 1);
    char text[3 * CTL_TEXT_MAX + 1];
    if (NameFromWide(wide, text, sizeof text) <= 0)
        return;
    // A text cut to fit ends on a whole character.
    size_t n = strlen(text);
    n = CutAtCharacter(text, n < (size_t)size ? n : (size_t)size - 1);
    memcpy(buf, text, n);
    buf[n] = 0;
}

void ProgressSetRange(CtlWindow dlg, int id, int low, int high)
{
    SendDlgItemMessageA(dlg, id, PBM_SETRANGE, 0, MAKELPARAM(low, high));
}

void ProgressSetColors(CtlWindow dlg, int id, uint32_t background, uint32_t bar)
{
    SendDlgItemMessageA(dlg, id, CCM_SETBKCOLOR, 0, (LPARAM)background);
    SendDlgItemMessageA(dlg, id, PBM_SETBARCOLOR, 0, (LPARAM)bar);
}

void ProgressSetPos(CtlWindow dlg, int id, int pos)
{
    SendDlgItemMessageA(dlg, id, PBM_SETPOS, (WPARAM)pos, 0);
}

void ShowMessageBox(const char *text, const char *caption, unsigned style)
{
    MessageBoxA(PanelWindow, text, caption, style);
}

void PostToWindow(CtlWindow window, unsigned msg)
{
    PostMessageA(window, msg, 0, 0);
}

void LogAppend(CtlWindow list, const char *line)
{
    LRESULT index = SendMessageA(list, LB_INSERTSTRING, (WPARAM)-1, (LPARAM)line);
    SendMessageA(list, LB_SETTOPINDEX, (WPARAM)index, 0);
    UpdateWindow(list);
}
