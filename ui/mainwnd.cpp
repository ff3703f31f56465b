#include "ui/mainwnd.h"

#include "report/controls.h"
#include "report/log.h"
#include "ui/about.h"
#include "ui/panel.h"

HINSTANCE AppInstance;
HWND MainWindow;
char AppTitle[APP_STRING_MAX];
char AppClassName[APP_STRING_MAX];

// The height the window adds to the panel's for its caption and menu.
enum { FRAME_EXTRA_HEIGHT = 24 };

void LoadAppStrings(HINSTANCE instance)
{
    LoadStringA(instance, IDS_APP_TITLE, AppTitle, APP_STRING_MAX);
    LoadStringA(instance, IDR_MAINFRAME, AppClassName, APP_STRING_MAX);
}

static LRESULT CALLBACK MainWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

#ifndef _WIN64
static_assert(sizeof(WNDCLASSEXA) == 48, "the extended class record");
#endif

void RegisterMainClass(HINSTANCE instance)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEA(IDR_MAINFRAME);
    wc.lpszClassName = AppClassName;
    wc.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SMALL));
    RegisterClassExA(&wc);
}

bool CreateMainWindow(HINSTANCE instance, int show)
{
    AppInstance = instance;
    HWND wnd = CreateWindowExA(0, AppClassName, AppTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                               CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, NULL, NULL, instance, NULL);
    if (!wnd)
        return false;
    MainWindow = wnd;
    ShowWindow(wnd, show);
    UpdateWindow(wnd);
    return true;
}

// Moves the window to the middle of the screen, keeping its size.
static void CenterWindow(HWND wnd)
{
    RECT rc;
    GetWindowRect(wnd, &rc);
    int width = rc.right - rc.left, height = rc.bottom - rc.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    MoveWindow(wnd, x, y, width, height, FALSE);
}

// Without its panel the window has nothing to show: creation fails and the
// program ends as if the window itself could not be made.
static LRESULT OnMainCreate(HWND wnd)
{
    HWND panel = CreateDialogParamA(AppInstance, MAKEINTRESOURCEA(IDD_PANEL), wnd, PanelDlgProc, 0);
    if (!panel)
        return -1;
    PanelWindow = panel;

    RECT rc;
    GetClientRect(panel, &rc);
    MoveWindow(wnd, 24, 24, rc.right - rc.left, rc.bottom - rc.top + FRAME_EXTRA_HEIGHT, TRUE);
    CenterWindow(wnd);

    LogWindow = GetDlgItem(panel, IDC_LOG);
    // The product and version as the title has them (string 103), then the build's time.
    LogPrintf(LogWindow, "%s, %s, %s", AppTitle, __DATE__, __TIME__);
    InitOpenFileName(wnd);
    return 0;
}

static LRESULT OnMainCommand(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (LOWORD(wp)) {
    case IDM_ABOUT:
        RunAboutBox(wnd);
        return 0;
    case IDM_EXIT:
        DestroyWindow(wnd);
        return 0;
    }
    return DefWindowProcA(wnd, msg, wp, lp);
}

static LRESULT CALLBACK MainWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CREATE:
        return OnMainCreate(wnd);
    case WM_COMMAND:
        return OnMainCommand(wnd, msg, wp, lp);
    case WM_DESTROY:
        if (wnd == MainWindow)
            MainWindow = NULL;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(wnd, msg, wp, lp);
}

void DispatchLoopMessage(MSG *msg, HACCEL accel)
{
    if (PanelWindow && IsDialogMessageA(PanelWindow, msg))
        return;
    if (TranslateAcceleratorA(msg->hwnd, accel, msg))
        return;
    TranslateMessage(msg);
    DispatchMessageA(msg);
}

int RunMessageLoop(HACCEL accel)
{
    MSG msg = {};
    // GetMessage gives -1 only for a bad window handle, never for NULL.
    while (GetMessageA(&msg, NULL, 0, 0) > 0)
        DispatchLoopMessage(&msg, accel);
    return (int)msg.wParam;
}
