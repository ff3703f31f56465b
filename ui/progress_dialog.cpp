#include "ui/progress_dialog.h"

#include "engine/platform.h"
#include "panel/stream.h"
#include "panel/worker.h"
#include "report/controls.h"
#include "report/log.h"
#include "report/surface.h"
#include "ui/mainwnd.h"
#include "ui/theme.h"

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

static HBRUSH ProgressBrush;   // the dialog's black background, null when it failed
static bool ProgressClosing;   // WM_PATCH_DONE seen: a second one must not probe again
// The path the running worker patches. A worker left finishing by a double
// "Abort" may still read it while the panel takes a new path into StreamPath.
static char RunPath[STREAM_PATH_MAX];

// The worker's thread. A run is claimed only once the worker before it has
// released PatchRunActive, long after its thread called PatchThreadMain.
static EngineThread PatchThread;

static void PatchThreadMain(void *path)
{
    PatchWorker((const char *)path);
}

// The bar's black background and green bar take effect only in the classic
// look. Windows never themes this program's controls (it has no manifest),
// but Wine does; uxtheme is looked up at run time as older systems lack it,
// and stays loaded.
static void KeepClassicBar(HWND bar)
{
    typedef HRESULT(WINAPI * SetThemeFn)(HWND, LPCWSTR, LPCWSTR);
    HMODULE uxtheme = LoadLibraryA("uxtheme.dll");
    if (!uxtheme)
        return;
    SetThemeFn setTheme = (SetThemeFn)(void (*)())GetProcAddress(uxtheme, "SetWindowTheme");
    if (setTheme)
        setTheme(bar, L" ", L" ");
}

static INT_PTR OnProgressInit(HWND dlg)
{
    ProgressWindow = dlg;
    KeepClassicBar(GetDlgItem(dlg, IDC_PROGRESS));
    ProgressClosing = false;
    ProgressBrush = CreateDarkBrush();
    CtlSetText(dlg, IDC_RUN_PATH, StreamPath);
    char text[64];
    snprintf(text, sizeof text, "0/%llu bytes", (unsigned long long)StreamFileSize);
    CtlSetText(dlg, IDC_BYTES, text);
    return TRUE;
}

// At most one run writes the file: while a worker is alive (in this dialog,
// or one whose dialog a double "Abort" closed) "Start" is ignored, and the
// stop flag is left as it is.
static void OnStart()
{
    if (!ClaimPatchRun())
        return;
    StopRequested = false;
    memcpy(RunPath, StreamPath, sizeof RunPath);
    PatchThread.fn = PatchThreadMain;
    PatchThread.arg = RunPath;
    if (!ThreadStart(&PatchThread)) {
        PatchRunActive = false;
        ShowMessageBox("can't create patch thread", "", MB_OK);
        return;
    }
    ThreadDetach(&PatchThread);
}

// The first press asks the worker to stop after its chunk; a press while
// the flag is already set closes the dialog without waiting.
static void OnAbort(HWND dlg)
{
    if (StopRequested)
        PostMessageA(dlg, WM_PATCH_DONE, 0, 0);
    else
        StopRequested = true;
}

static INT_PTR OnProgressCommand(HWND dlg, WPARAM wp)
{
    if (HIWORD(wp) != BN_CLICKED)
        return FALSE;
    switch (LOWORD(wp)) {
    case IDC_START: OnStart(); return TRUE;
    case IDC_ABORT: OnAbort(dlg); return TRUE;
    }
    return FALSE;  // IDOK and IDCANCEL too: Escape and Enter do not close it
}

// Posted by the worker at its end, or by a second "Abort"; after a double
// "Abort" the worker's own one may follow, and must find the dialog gone.
static INT_PTR OnPatchDone(HWND dlg, WPARAM wp)
{
    if (ProgressClosing)
        return TRUE;
    ProgressClosing = true;
    SelectStream(StreamPath);
    EndDialog(dlg, LOWORD(wp));
    return TRUE;
}

static INT_PTR OnProgressDestroy()
{
    DeleteDarkBrush(&ProgressBrush);
    ProgressWindow = NULL;
    return TRUE;
}

INT_PTR CALLBACK ProgressDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG: return OnProgressInit(dlg);
    case WM_COMMAND:    return OnProgressCommand(dlg, wp);
    case WM_PATCH_DONE: return OnPatchDone(dlg, wp);
    case WM_DESTROY:    return OnProgressDestroy();
    }
    return DarkThemeColor(ProgressBrush, msg, wp);
}

void RunProgressDialog(HWND owner)
{
    static bool registered;
    if (!registered) {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
        registered = InitCommonControlsEx(&icc) != FALSE;
    }
    // The result is not looked at: a dialog that cannot be created shows nothing.
    DialogBoxParamA(AppInstance, MAKEINTRESOURCEA(IDD_PROGRESS), owner,
                    ProgressDlgProc, 0);
    ProgressWindow = NULL;
}
