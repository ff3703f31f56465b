// Quorvantis.exe itself, started as a child process: how it ends.
#include "tests/ui/harness.h"

#include "report/controls.h"

// A path that starts with a slash is put on drive Z:, where Wine maps the Unix root, and slashes
// are turned round: "/b/x.exe" becomes "Z:\b\x.exe".
static std::string ExePath()
{
    std::string path = QV_EXE_PATH;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Carried through EnumWindows by its LPARAM: pid goes in, found comes out and stays NULL when no
// window matches.
struct FindMain {
    DWORD pid;
    HWND found;
};

static BOOL CALLBACK FindMainProc(HWND wnd, LPARAM lp)
{
    FindMain *f = (FindMain *)lp;
    DWORD pid = 0;
    char cls[32] = "";
    GetWindowThreadProcessId(wnd, &pid);
    GetClassNameA(wnd, cls, sizeof cls);
    // The process id keeps out a copy of the program that someone else started; FALSE ends the
    // enumeration at the first match.
    if (pid == f->pid && strcmp(cls, "QUORVANTIS") == 0 && IsWindowVisible(wnd)) {
        f->found = wnd;
        return FALSE;
    }
    return TRUE;
}

// Tries 600 times, 50 ms apart, so about 30 seconds before it gives up with NULL.
static HWND WaitForMainWindow(DWORD pid)
{
    for (int i = 0; i < 600; i++) {
        FindMain f = {pid, NULL};
        EnumWindows(FindMainProc, (LPARAM)&f);
        if (f.found)
            return f.found;
        Sleep(50);
    }
    return NULL;
}

enum Ending { END_EXIT, END_ESCAPE, END_CLOSE_BOX };

TEST(ExeTest, EndsWithExitCodeZero)
{
    for (Ending how : {END_EXIT, END_ESCAPE, END_CLOSE_BOX}) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        std::string exe = ExePath();
        ASSERT_TRUE(CreateProcessA(exe.c_str(), NULL, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            << exe << " error " << GetLastError();
        HWND main = WaitForMainWindow(pi.dwProcessId);
        EXPECT_TRUE(main != NULL) << how;
        if (main) {
            HWND panel = FindWindowExA(main, NULL, "#32770", NULL);
            ASSERT_TRUE(panel != NULL);
            if (how == END_EXIT) {
                PostMessageA(main, WM_COMMAND, IDM_EXIT, 0);
            } else if (how == END_ESCAPE) {
                // Posted to a control inside the panel, so the key passes through the child's own
                // message loop as a real one would.
                HWND radio = GetDlgItem(panel, IDC_RATE_3500);
                PostMessageA(radio, WM_KEYDOWN, VK_ESCAPE, 1);
            } else {
                PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
        }
        DWORD waited = WaitForSingleObject(pi.hProcess, 20000);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << how;
        if (waited != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 99);
        // Starts at 99, so a failed query cannot pass for exit code 0.
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u) << how;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}
