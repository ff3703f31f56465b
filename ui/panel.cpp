#include "ui/panel.h"

#include "panel/stream.h"
#include "report/text.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/log.h"
#include "ui/about.h"
#include "ui/mainwnd.h"
#include "ui/progress_dialog.h"
#include "ui/theme.h"

#include <commdlg.h>
#include <stddef.h>
#include <string.h>
#include <shellapi.h>

static HBRUSH PanelBrush;
static OPENFILENAMEA OpenFileRecord;  // kept for the whole run
static char FileTitle[FILE_TITLE_MAX];

#ifndef _WIN64
static_assert(offsetof(OPENFILENAMEA, pvReserved) == 76, "the Windows 4.0 record ends at 76");
#endif

void InitOpenFileName(HWND owner)
{
    static const char filter[] =
        "MPEG2 Files (*.MPG, *.M2V, *.VOB, *.MPEG, *.TS, *.M2TS, *.MTS)\0"
        "*.mpg;*.mpeg;*.vob;*.m2v;*.ts;*.m2ts;*.mts\0"
        "All (*.*)\0*.*\0";
    OpenFileRecord = OPENFILENAMEA();
    // The record as Windows 4.0 knew it: the later fields stay unused.
    OpenFileRecord.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    OpenFileRecord.hwndOwner = owner;
    OpenFileRecord.lpstrFilter = filter;
    OpenFileRecord.nMaxFile = STREAM_PATH_MAX;
    OpenFileRecord.nMaxFileTitle = FILE_TITLE_MAX;
    OpenFileRecord.Flags = OFN_ENABLESIZING;
    OpenFileRecord.lpstrDefExt = "txt";
}

// Shows the Open dialog. path and title must each hold 260 bytes; the chosen
// path lands in path, which the caller inspects. False for a path too long
// for the buffer (in UTF-8 fewer characters than 259 where they are not
// ASCII), which is then empty: Windows fails the dialog and leaves the size
// it needed there, Wine fills the buffer with as much of the path as fits,
// without an end. title keeps the name where it fit, else is empty.
static bool BrowseForStream(HWND owner, char *path, char *title)
{
    OpenFileRecord.hwndOwner = owner;
    OpenFileRecord.lpstrFile = path;
    OpenFileRecord.lpstrFileTitle = title;
    OpenFileRecord.Flags = OFN_ENABLESIZING | OFN_CREATEPROMPT | OFN_HIDEREADONLY;
    BOOL chosen = GetOpenFileNameA(&OpenFileRecord);
    if (!memchr(title, 0, FILE_TITLE_MAX))
        title[0] = 0;
    bool whole = memchr(path, 0, STREAM_PATH_MAX) != NULL;
    if (chosen && whole) {
        size_t n = strlen(path), t = strlen(title);
        if (t == 0 || (n >= t && strcmp(path + n - t, title) == 0))
            return true;
    }
    if (whole && !chosen && CommDlgExtendedError() != FNERR_BUFFERTOOSMALL)
        return true;  // cancelled: the path is empty
    path[0] = 0;
    return false;
}

// A name read from the box or a drop: room to see that it is too long.
enum { NAME_READ_MAX = 4 * STREAM_PATH_MAX };

// Into StreamPath and selected, or refused where it does not fit. The box
// shows the name, as it does for one selected.
static void SelectName(const char *name, bool typed)
{
    if (strlen(name) >= STREAM_PATH_MAX) {
        if (!typed)
            CtlSetText(PanelWindow, IDC_PATH, name);
        RefuseLongPath(name);
        return;
    }
    strcpy(StreamPath, name);
    SelectStream(StreamPath);
}

// Leaving a box, or Enter in it: the path is probed, a custom number normalised.
static void CommitBox(HWND dlg, int id)
{
    char name[NAME_READ_MAX];
    switch (id) {
    case IDC_PATH:
        CtlGetText(dlg, IDC_PATH, name, sizeof name);
        SelectName(name, true);
        break;
    case IDC_SIZE_CUSTOM_WIDTH:
        CommitCustomWidth();
        break;
    case IDC_RATE_CUSTOM_VALUE:
        CommitCustomRate();
        break;
    }
}

static bool IsCommitNotice(int code)
{
    return code == EN_KILLFOCUS || code == EN_MAXTEXT;
}

// Plain Enter in a one-line multi-line box does nothing on some platforms and
// presses the dialog's IDOK (which ends the program) on others. Ours commits
// the box and keeps the focus there. Ctrl+Enter still reaches the box.
static WNDPROC EditBaseProc;

static LRESULT CALLBACK CommitOnEnterProc(HWND box, UINT msg, WPARAM wp, LPARAM lp)
{
    bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (msg == WM_KEYDOWN && wp == VK_RETURN && !ctrl) {
        CommitBox(GetParent(box), GetDlgCtrlID(box));
        return 0;
    }
    if (msg == WM_CHAR && wp == '\r')
        return 0;
    return CallWindowProcA(EditBaseProc, box, msg, wp, lp);
}

static void CommitOnEnter(HWND dlg, int id)
{
    HWND box = GetDlgItem(dlg, id);
    EditBaseProc = (WNDPROC)SetWindowLongPtrA(box, GWLP_WNDPROC, (LONG_PTR)CommitOnEnterProc);
}

static INT_PTR OnPanelInit(HWND dlg)
{
    CtlSetCheck(dlg, IDC_RATE_3500, true);
    CtlSetCheck(dlg, IDC_SIZE_352, true);
    CtlSetCheck(dlg, IDC_ASPECT_4_3, true);
    CtlSetCheck(dlg, IDC_MODE_FIRST, true);
    CtlSetUInt(dlg, IDC_SIZE_CUSTOM_WIDTH, 1024);
    CtlSetUInt(dlg, IDC_RATE_CUSTOM_VALUE, 5000000);
    CommitOnEnter(dlg, IDC_PATH);
    CommitOnEnter(dlg, IDC_SIZE_CUSTOM_WIDTH);
    CommitOnEnter(dlg, IDC_RATE_CUSTOM_VALUE);
    // The log does not exist yet: a failure here is logged nowhere.
    PanelBrush = CreateDarkBrush();
    return TRUE;
}

// IDCANCEL (Escape) and IDOK (Enter where no push button takes it) end the program.
static INT_PTR OnPanelOkCancel()
{
    PostQuitMessage(0);
    return TRUE;
}

static INT_PTR OnBrowse()
{
    StreamPath[0] = 0;
    FileTitle[0] = 0;
    if (BrowseForStream(MainWindow, StreamPath, FileTitle))
        SelectStream(StreamPath);  // a cancelled dialog leaves the path empty: nothing happens
    else
        RefuseLongPath(FileTitle);
    return TRUE;
}

static INT_PTR OnPatchNow(HWND dlg)
{
    if (StreamValid) {
        BuildTargetHeader();
        PostMessageA(dlg, WM_OPEN_PROGRESS, 0, 0);
        LogPrintf(LogWindow, "Ready");
    } else {
        ShowMessageBox("Please select a valid MPEG2 File", "", MB_OK | MB_ICONINFORMATION);
    }
    return TRUE;
}

static INT_PTR OnPanelCommand(HWND dlg, WPARAM wp)
{
    if (wp == IDOK || wp == IDCANCEL)
        return OnPanelOkCancel();
    int code = HIWORD(wp);
    switch (LOWORD(wp)) {
    case IDC_PATH:
    case IDC_SIZE_CUSTOM_WIDTH:
    case IDC_RATE_CUSTOM_VALUE:
        if (!IsCommitNotice(code))
            return FALSE;
        CommitBox(dlg, LOWORD(wp));
        return TRUE;
    case IDC_LOGO:
        if (code == STN_CLICKED)
            RunAboutBox(dlg);
        return FALSE;
    case IDC_BROWSE:
        return code == BN_CLICKED ? OnBrowse() : FALSE;
    case IDC_PATCH_NOW:
        return code == BN_CLICKED ? OnPatchNow(dlg) : FALSE;
    }
    return FALSE;
}

// Only the first dropped file counts. The drop handle is ours to release.
static INT_PTR OnPanelDropFiles(HDROP drop)
{
    // Wide, and put in the code page without the system's best fit, as a
    // typed name is (CtlGetText).
    wchar_t wide[NAME_READ_MAX] = L"";
    UINT n = DragQueryFileW(drop, 0, wide, NAME_READ_MAX);
    DragFinish(drop);
    char name[3 * NAME_READ_MAX];
    if (n > 0 && NameFromWide(wide, name, sizeof name) > 0)
        SelectName(name, false);
    return FALSE;
}

// WM_OPEN_PROGRESS: the patch step that "Patch now!" asked for.
static INT_PTR OnOpenProgress(HWND dlg)
{
    RunProgressDialog(dlg);
    LogPrintf(LogWindow, "Ready");
    return TRUE;
}

static INT_PTR OnPanelDestroy()
{
    DeleteDarkBrush(&PanelBrush);
    PanelWindow = NULL;
    LogWindow = NULL;
    return TRUE;
}

INT_PTR CALLBACK PanelDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        return OnPanelInit(dlg);
    case WM_COMMAND:
        return OnPanelCommand(dlg, wp);
    case WM_DROPFILES:
        return OnPanelDropFiles((HDROP)wp);
    case WM_OPEN_PROGRESS:
        return OnOpenProgress(dlg);
    case WM_DESTROY:
        return OnPanelDestroy();
    }
    return DarkThemeColor(PanelBrush, msg, wp);
}
