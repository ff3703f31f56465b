/*
 * Runs the program's real windows on the test's own thread and closes the modal dialogs that would
 * otherwise block it. SetUp builds the main window, the fixture's helpers post or send input to
 * it, and Pump feeds queued messages to the program's loop step. A modal dialog runs its own loop
 * inside such a call, so a thread timer does the watching: WatchTick finds the dialog, records it
 * in the active DialogWatcher and posts the closing input. The watcher must therefore exist before
 * the step that opens the dialog.
 */
#include "tests/ui/harness.h"

#include "panel/stream.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/surface.h"
#include "ui/mainwnd.h"

// A timer callback gets no pointer of its own, so the watcher is reached through this static; only
// one can be active at a time.
static DialogWatcher *ActiveWatcher;
static UINT_PTR WatchTimer;

static BOOL CALLBACK FindDialogProc(HWND wnd, LPARAM out)
{
    char cls[32] = "";
    GetClassNameA(wnd, cls, sizeof cls);
    // EnumThreadWindows lists top-level windows only, so the panel, a child window of this same
    // dialog class, is not taken for a modal dialog.
    if (strcmp(cls, "#32770") == 0 && IsWindowVisible(wnd) && IsWindowEnabled(wnd)) {
        *(HWND *)out = wnd;
        return FALSE;
    }
    return TRUE;
}

// The enabled one is the innermost: its owner is disabled while it runs.
static HWND FindOpenDialog()
{
    HWND found = NULL;
    EnumThreadWindows(GetCurrentThreadId(), FindDialogProc, (LPARAM)&found);
    return found;
}

static BOOL CALLBACK CollectTextProc(HWND wnd, LPARAM out)
{
    char text[512] = "";
    GetWindowTextA(wnd, text, sizeof text);
    ((std::vector<std::string> *)out)->push_back(text);
    return TRUE;
}

// The key goes to the focused control only if that lies in the dialog, otherwise to the dialog
// itself. In the key-up's lParam the two top bits say that the key was down and is being released.
static void PressKey(HWND dlg, UINT vk)
{
    HWND focus = GetFocus();
    HWND target = focus && (focus == dlg || IsChild(dlg, focus)) ? focus : dlg;
    PostMessageA(target, WM_KEYDOWN, vk, 1);
    PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
}

// Everything is posted, so the timer callback returns first and the dialog's own loop handles the
// input as it would a user's.
static void CloseDialog(HWND dlg, CloseWith how)
{
    switch (how) {
    case CLOSE_OK_BUTTON:
        PostMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
        break;
    case CLOSE_ENTER:
        PressKey(dlg, VK_RETURN);
        break;
    case CLOSE_ESCAPE:
        PressKey(dlg, VK_ESCAPE);
        break;
    case CLOSE_CAPTION:
        PostMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case CLOSE_CANCEL:
        PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        break;
    }
}

static void CALLBACK WatchTick(HWND, UINT, UINT_PTR, DWORD)
{
    DialogWatcher *w = ActiveWatcher;
    HWND dlg = FindOpenDialog();
    if (!w || !dlg)
        return;
    // A new handle is recorded before it is closed, while its caption and child texts still exist.
    // Later ticks on the same handle only count.
    if (dlg != w->current) {
        SeenDialog seen;
        char caption[256] = "";
        GetWindowTextA(dlg, caption, sizeof caption);
        seen.caption = caption;
        EnumChildWindows(dlg, CollectTextProc, (LPARAM)&seen.texts);
        w->seen.push_back(seen);
        w->current = dlg;
        w->ticks = 0;
        CloseDialog(dlg, w->how);
    } else if (++w->ticks == 60) {
        // Still open after three seconds: close it anyway so the test ends.
        w->seen.back().forced = true;
        // Both commands, for a dialog that may answer only one of them. The test for exactly 60
        // ticks of 50 ms lets this happen once per dialog.
        PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        PostMessageA(dlg, WM_COMMAND, IDOK, 0);
    }
}

DialogWatcher::DialogWatcher(CloseWith how) : how(how)
{
    ActiveWatcher = this;
    // Without a window the timer gets a new id, kept for KillTimer, and its callback runs from
    // whichever loop dispatches WM_TIMER, a modal one included.
    WatchTimer = SetTimer(NULL, 0, 50, WatchTick);
}

DialogWatcher::~DialogWatcher()
{
    KillTimer(NULL, WatchTimer);
    ActiveWatcher = NULL;
}

void ProgramTest::SetUp()
{
    // These globals outlive the window, so a stream left by an earlier test in this process is
    // cleared first.
    StreamPath[0] = 0;
    StreamValid = false;
    HINSTANCE instance = GetModuleHandleA(NULL);
    LoadAppStrings(instance);
    RegisterMainClass(instance);
    ASSERT_TRUE(CreateMainWindow(instance, SW_SHOWNORMAL));
    accel = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME));
    ASSERT_TRUE(accel != NULL);
    SetForegroundWindow(MainWindow);
    Settle();
}

void ProgramTest::TearDown()
{
    // NULL when the test itself ended the program. The Pump below also takes a leftover WM_QUIT
    // off the queue before the next test.
    if (MainWindow)
        DestroyWindow(MainWindow);
    Pump();
    EXPECT_EQ(PanelWindow, (HWND)NULL);
}

void ProgramTest::Pump()
{
    MSG msg;
    // The limit stops a queue that keeps refilling from hanging the test. After a WM_QUIT the rest
    // of the queue is still run.
    for (int i = 0; i < 100000 && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE); i++) {
        if (msg.message == WM_QUIT) {
            quit = true;
            quitCode = msg.wParam;
            continue;
        }
        DispatchLoopMessage(&msg, accel);
    }
}

void ProgramTest::Settle(int ms)
{
    DWORD start = GetTickCount();
    do {
        Pump();
        Sleep(10);
    } while (GetTickCount() - start < (DWORD)ms);
    // Catches what arrived during the last sleep. The unsigned difference above stays right when
    // the tick count wraps.
    Pump();
}

HWND ProgramTest::Item(int id)
{
    return GetDlgItem(PanelWindow, id);
}

std::string ProgramTest::Text(int id)
{
    char text[512] = "";
    GetWindowTextA(Item(id), text, sizeof text);
    return text;
}

bool ProgramTest::Checked(int id)
{
    return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::vector<std::string> ProgramTest::Log()
{
    std::vector<std::string> lines;
    int count = (int)SendMessageA(LogWindow, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        char line[1024] = "";
        // LB_GETTEXT takes no buffer size, so the length is checked first. A line of 1024
        // characters or more is kept as "", so indexes still match the list box.
        if (SendMessageA(LogWindow, LB_GETTEXTLEN, i, 0) < (LRESULT)sizeof line)
            SendMessageA(LogWindow, LB_GETTEXT, i, (LPARAM)line);
        lines.push_back(line);
    }
    return lines;
}

void ProgramTest::Type(int id, const std::string &text)
{
    SetFocus(Item(id));
    SetWindowTextA(Item(id), text.c_str());
    Pump();
}

void ProgramTest::Key(HWND target, UINT vk)
{
    PostMessageA(target, WM_KEYDOWN, vk, 1);
    PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
    Pump();
}

void ProgramTest::Click(int id)
{
    // Sent, not posted: what the click sets off in the control and its parent, even a modal
    // dialog, has finished when Click returns.
    SendMessageA(Item(id), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageA(Item(id), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
}

bool ProgramTest::TakeOpenProgress()
{
    MSG msg;
    bool found = false;
    // Call this before the next Pump, which would dispatch the message instead. All queued ones
    // are removed, but only one with both parameters zero counts.
    while (PeekMessageA(&msg, PanelWindow, WM_OPEN_PROGRESS, WM_OPEN_PROGRESS, PM_REMOVE))
        found = found || (msg.wParam == 0 && msg.lParam == 0);
    return found;
}

std::string WriteStream(const std::string &name, uint32_t width, uint32_t height,
                        uint32_t aspect, uint32_t frameRate, uint32_t bitRateValue)
{
    Bytes file(64, 0);
    // The header starts at byte 16, with zeros before and after it. The bit rate is in units of
    // 400 bit/s, so 20000 means 8000000.
    PutBytes(file, 16, SeqHeaderBytes(width, height, aspect, frameRate, bitRateValue));
    return WriteTempFile(name, file);
}

std::string ScanLine(const std::string &path)
{
    return "Scan [" + path + "]...";
}

int CountLines(const std::vector<std::string> &log, const std::string &line)
{
    int n = 0;
    for (const std::string &l : log)
        n += l == line;
    return n;
}
