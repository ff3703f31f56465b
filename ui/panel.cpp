#include "panel.h"

#include "about.h"
#include "mainwnd.h"
#include "progress_dialog.h"
#include "theme.h"
#include "../engine/stream.h"
#include "../engine/target.h"
#include "../report/controls.h"
#include "../report/log.h"

#include <commdlg.h>
#include <shellapi.h>

static HBRUSH PanelBrush;
static OPENFILENAMEA OpenFileRecord;  // kept for the whole run
static char FileTitle[FILE_TITLE_MAX];

void InitOpenFileName(HWND owner)
{
    static const char filter[] =
        "MPEG2 Files (*.MPG, *.M2V, *.VOB, *.MPEG)\0*.mpg;*.mpeg;*.vob;*.m2v\0"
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

void BrowseForStream(HWND owner, char *path, char *title)
{
    OpenFileRecord.hwndOwner = owner;
    OpenFileRecord.lpstrFile = path;
    OpenFileRecord.lpstrFileTitle = title;
    OpenFileRecord.Flags = OFN_ENABLESIZING | OFN_CREATEPROMPT | OFN_HIDEREADONLY;
    GetOpenFileNameA(&OpenFileRecord);
}

static INT_PTR OnPanelInit(HWND dlg)
{
    CtlSetCheck(dlg, IDC_RATE_3500, true);
    CtlSetCheck(dlg, IDC_SIZE_352, true);
    CtlSetCheck(dlg, IDC_ASPECT_4_3, true);
    CtlSetCheck(dlg, IDC_MODE_FIRST, true);
    CtlSetUInt(dlg, IDC_SIZE_CUSTOM_WIDTH, 1024);
    CtlSetUInt(dlg, IDC_RATE_CUSTOM_VALUE, 5000000);
    // The log does not exist yet: a failure here is logged nowhere.
    PanelBrush = CreateDarkBrush();
    return TRUE;
}

static void CommitPath(HWND dlg)
{
    CtlGetText(dlg, IDC_PATH, StreamPath, STREAM_PATH_MAX);
    SelectStream(StreamPath);
}

static bool IsCommitNotice(int code)
{
    return code == EN_KILLFOCUS || code == EN_MAXTEXT;
}

// The box that has the focus is committed as if it were left; false when the
// focus is not in one of the three boxes.
static bool CommitFocusedBox(HWND dlg)
{
    HWND focus = GetFocus();
    if (!focus || GetParent(focus) != dlg)
        return false;
    switch (GetDlgCtrlID(focus)) {
    case IDC_PATH:
        CommitPath(dlg);
        return true;
    case IDC_SIZE_CUSTOM_WIDTH:
        CommitCustomWidth();
        return true;
    case IDC_RATE_CUSTOM_VALUE:
        CommitCustomRate();
        return true;
    }
    return false;
}

// IDCANCEL (Escape) and IDOK (Enter without a push button to press) end the
// program. Enter in an edit box commits that box instead: a typed path is
// probed, a custom number normalised, and the program keeps running.
static INT_PTR OnPanelOkCancel(HWND dlg, int id)
{
    if (id == IDOK && CommitFocusedBox(dlg))
        return TRUE;
    PostQuitMessage(0);
    return TRUE;
}

static INT_PTR OnBrowse()
{
    StreamPath[0] = 0;
    FileTitle[0] = 0;
    BrowseForStream(MainWindow, StreamPath, FileTitle);
    SelectStream(StreamPath);  // a cancelled dialog leaves the path empty: nothing happens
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
        return OnPanelOkCancel(dlg, (int)wp);
    int code = HIWORD(wp);
    switch (LOWORD(wp)) {
    case IDC_PATH:
        if (!IsCommitNotice(code))
            return FALSE;
        CommitPath(dlg);
        return TRUE;
    case IDC_SIZE_CUSTOM_WIDTH:
        if (!IsCommitNotice(code))
            return FALSE;
        CommitCustomWidth();
        return TRUE;
    case IDC_RATE_CUSTOM_VALUE:
        if (!IsCommitNotice(code))
            return FALSE;
        CommitCustomRate();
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
    UINT n = DragQueryFileA(drop, 0, StreamPath, STREAM_PATH_MAX);
    DragFinish(drop);
    if (n > 0)
        SelectStream(StreamPath);
    return FALSE;
}

INT_PTR OnOpenProgress(HWND dlg)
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
