/*
 * Drives the program's real windows from a test. StartProgram and StopProgram bracket a test; in
 * between it clicks, enters paths and reads the log through window messages, while PumpUntil runs
 * the message loop. A modal dialog runs a loop of its own and holds up the call that opened it, so
 * PatchNowAndWait acts from a timer callback set with OnTick, which that loop dispatches as well.
 * The callback, its timer and the spies are static state without a lock, so these functions belong
 * on the thread that owns the windows.
 */
#include "tests/e2e/harness.h"

#include "panel/worker.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/surface.h"
#include "ui/mainwnd.h"

#include <gtest/gtest.h>

#include <map>

static HACCEL Accelerators;
static std::function<void()> Tick;
static bool InTick;
static UINT_PTR TickTimer;

struct SpyEntry {
    WNDPROC original;
    std::function<void(UINT, WPARAM, LPARAM)> before;
};
static std::map<HWND, SpyEntry> Spies;

static void CALLBACK TickProc(HWND, UINT, UINT_PTR, DWORD)
{
    // A tick that sends messages may end up in another message loop, which would dispatch the
    // timer again; InTick drops those nested ticks.
    if (InTick || !Tick)
        return;
    InTick = true;
    std::function<void()> tick = Tick;  // the tick may replace itself
    tick();
    InTick = false;
}

void OnTick(std::function<void()> tick)
{
    Tick = std::move(tick);
    // A timer without a window belongs to the thread, so a modal dialog's loop dispatches it too.
    // It is kept once made; an empty Tick leaves it idle.
    if (!TickTimer)
        TickTimer = SetTimer(NULL, 0, 2, TickProc);
}

static LRESULT CALLBACK SpyProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto it = Spies.find(wnd);
    if (it == Spies.end())
        return DefWindowProcA(wnd, msg, wp, lp);
    // Copied first, because the callback may call Unspy, which erases the entry.
    WNDPROC original = it->second.original;
    std::function<void(UINT, WPARAM, LPARAM)> before = it->second.before;
    before(msg, wp, lp);
    return CallWindowProcA(original, wnd, msg, wp, lp);
}

void Spy(HWND control, std::function<void(UINT, WPARAM, LPARAM)> before)
{
    ASSERT_TRUE(control != NULL);
    // A second spy would save SpyProc itself as the original, and SpyProc would then call itself
    // without end.
    ASSERT_EQ(Spies.count(control), 0u);
    WNDPROC original = (WNDPROC)GetWindowLongPtrA(control, GWLP_WNDPROC);
    Spies[control] = SpyEntry{original, std::move(before)};
    SetWindowLongPtrA(control, GWLP_WNDPROC, (LONG_PTR)SpyProc);
}

void Unspy(HWND control)
{
    auto it = Spies.find(control);
    if (it == Spies.end())
        return;
    if (IsWindow(control))
        SetWindowLongPtrA(control, GWLP_WNDPROC, (LONG_PTR)it->second.original);
    Spies.erase(it);
}

void RemoveSpies()
{
    for (auto &spy : Spies)
        if (IsWindow(spy.first))
            SetWindowLongPtrA(spy.first, GWLP_WNDPROC, (LONG_PTR)spy.second.original);
    Spies.clear();
}

void StartProgram()
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    // A program start: the stop flag and the stream state begin cleared.
    StopRequested = false;
    StreamValid = false;
    StreamPath[0] = 0;
    StreamFileSize = 0;
    LoadAppStrings(instance);
    RegisterMainClass(instance);
    ASSERT_TRUE(CreateMainWindow(instance, SW_SHOW));
    Accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME));
    ASSERT_TRUE(PanelWindow != NULL);
    ASSERT_TRUE(LogWindow != NULL);
}

void StopProgram()
{
    // The order counts: no tick may act on a program that is closing, and the worker is waited for
    // before the windows it reports to are destroyed.
    OnTick(nullptr);
    // A worker left behind by a double "Abort" finishes within a chunk.
    PumpUntil([] { return !PatchRunActive.load(); }, 20000);
    PumpFor(20);
    RemoveSpies();
    if (MainWindow && IsWindow(MainWindow))
        DestroyWindow(MainWindow);
    MainWindow = NULL;
    // A WM_QUIT left in the queue would end the first PumpUntil of the next test.
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        ;  // the WM_QUIT of the destroyed window, and leftovers
}

bool PumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    DWORD start = GetTickCount();
    while (!done()) {
        if ((int)(GetTickCount() - start) > timeoutMs)
            return false;
        MSG msg;
        if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage((int)msg.wParam);  // the test decides what ends
                return done();
            }
            DispatchLoopMessage(&msg, Accelerators);
        } else {
            // Waits 5 ms at most, so that a condition that changes without a message is noticed
            // too.
            MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
        }
    }
    return true;
}

void PumpFor(int ms)
{
    DWORD start = GetTickCount();
    PumpUntil([&] { return (int)(GetTickCount() - start) >= ms; }, ms + 1000);
}

void Click(HWND dlg, int id)
{
    HWND button = GetDlgItem(dlg, id);
    ASSERT_TRUE(button != NULL) << "no control " << id;
    // Sent, so it returns once the click is handled; for a button that opens a modal dialog, that
    // is after the dialog has closed.
    SendMessageA(button, BM_CLICK, 0, 0);
}

void CommitPath(const std::string &path)
{
    HWND box = GetDlgItem(PanelWindow, IDC_PATH);
    SetWindowTextA(box, path.c_str());
    // Setting the text moves no focus, so the notification on which the panel takes the path is
    // sent by hand.
    SendMessageA(PanelWindow, WM_COMMAND, MAKEWPARAM(IDC_PATH, EN_KILLFOCUS), (LPARAM)box);
}

void Choose(std::initializer_list<int> ids)
{
    for (int id : ids)
        Click(PanelWindow, id);
}

std::string Text(HWND dlg, int id)
{
    char text[600] = "";
    GetDlgItemTextA(dlg, id, text, sizeof text);
    return text;
}

std::vector<std::string> PanelLog()
{
    return LogSince(0);
}

std::vector<std::string> LogSince(size_t from)
{
    std::vector<std::string> lines;
    int count = (int)SendMessageA(LogWindow, LB_GETCOUNT, 0, 0);
    for (int i = (int)from; i < count; i++) {
        std::string line((size_t)SendMessageA(LogWindow, LB_GETTEXTLEN, i, 0), '\0');
        std::vector<char> buf(line.size() + 1);
        SendMessageA(LogWindow, LB_GETTEXT, i, (LPARAM)buf.data());
        lines.push_back(buf.data());
    }
    return lines;
}

HWND ProgressDialog()
{
    HWND dlg = ProgressWindow;
    return dlg && IsWindowVisible(dlg) ? dlg : NULL;
}

bool PatchNowAndWait(const std::function<void(HWND, int)> &act, int timeoutMs)
{
    bool opened = false, timedOut = false;
    int tick = 0;
    DWORD start = GetTickCount();
    OnTick([&] {
        HWND dlg = ProgressDialog();
        if (!dlg)
            return;
        opened = true;
        if ((int)(GetTickCount() - start) > timeoutMs) {
            // The loop of a modal dialog never returns to the test by itself.
            timedOut = true;
            PostMessageA(dlg, WM_PATCH_DONE, 0, 0);
            return;
        }
        act(dlg, tick++);
    });
    Click(PanelWindow, IDC_PATCH_NOW);
    // ProgressWindow is null before the dialog opens as well, so opened is needed to tell the two
    // apart.
    bool done = PumpUntil([&] { return opened && ProgressWindow == NULL; }, timeoutMs + 5000);
    // The tick refers to this function's locals, so it must be gone before the return.
    OnTick(nullptr);
    EXPECT_FALSE(timedOut) << "the progress dialog did not close by itself";
    EXPECT_TRUE(done) << "the progress dialog did not open and close";
    return done && !timedOut;
}
