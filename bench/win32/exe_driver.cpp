// Helper of bench/run-exe, a Windows program run under Wine.
//   exe_driver read FILE      one plain pass of 262,144-byte ReadFile calls
//   exe_driver search         the start-code search the program's engine
//                             chooses on this processor (the same code)
//   exe_driver run EXE FILE   starts the program, opens FILE in it, selects
//                             "Entire file", presses "Patch now!" and "Start",
//                             and waits for the progress dialog to close
// Each prints "<mode>_ms=<milliseconds>" on its last line; 1 on failure.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "../../engine/scan.h"
#include "../../report/controls.h"

static double NowMs()
{
    static LARGE_INTEGER freq;
    if (!freq.QuadPart)
        QueryPerformanceFrequency(&freq);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)freq.QuadPart;
}

static int ReadPass(const char *path)
{
    static char buffer[0x40000];
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open %s (error %lu)\n", path, GetLastError());
        return 1;
    }
    double t0 = NowMs();
    unsigned long long total = 0;
    DWORD got = 0;
    do {
        if (!ReadFile(file, buffer, sizeof buffer, &got, NULL)) {
            fprintf(stderr, "read failed (error %lu)\n", GetLastError());
            return 1;
        }
        total += got;
    } while (got == sizeof buffer);
    double t1 = NowMs();
    CloseHandle(file);
    printf("bytes=%llu\nread_ms=%.1f\n", total, t1 - t0);
    return 0;
}

struct FindDialog {
    DWORD pid;
    int id;
    HWND found;
};

static BOOL CALLBACK FindDialogProc(HWND w, LPARAM lp)
{
    FindDialog *find = (FindDialog *)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == find->pid && GetDlgItem(w, find->id) && IsWindowVisible(w)) {
        find->found = w;
        return FALSE;
    }
    return TRUE;
}

// The program's top-level window (main window or a dialog) with control id.
static HWND WaitForWindowWith(DWORD pid, int id, double timeoutMs)
{
    double end = NowMs() + timeoutMs;
    do {
        FindDialog find = {pid, id, NULL};
        EnumWindows(FindDialogProc, (LPARAM)&find);
        if (find.found)
            return find.found;
        Sleep(1);
    } while (NowMs() < end);
    return NULL;
}

static void PrintLogTail(HWND panel, int lines)
{
    HWND log = GetDlgItem(panel, IDC_LOG);
    int count = (int)SendMessageA(log, LB_GETCOUNT, 0, 0);
    // Across processes Wine hands list box texts over as wide characters.
    for (int i = count > lines ? count - lines : 0; i < count; i++) {
        wchar_t line[600] = L"";
        if (SendMessageW(log, LB_GETTEXTLEN, i, 0) < (LRESULT)(sizeof line / sizeof line[0]))
            SendMessageW(log, LB_GETTEXT, i, (LPARAM)line);
        printf("log: %ls\n", line);
    }
}

static int DriveRun(const char *exe, const char *path)
{
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    char command[MAX_PATH + 2];
    snprintf(command, sizeof command, "\"%s\"", exe);
    if (!CreateProcessA(exe, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "cannot start %s (error %lu)\n", exe, GetLastError());
        return 1;
    }
    WaitForInputIdle(pi.hProcess, 10000);
    HWND main = NULL, panel = NULL;
    double end = NowMs() + 20000;
    while (!panel && NowMs() < end) {
        main = FindWindowA("QUORVANTIS", NULL);
        if (main)
            panel = FindWindowExA(main, NULL, "#32770", NULL);
        if (!panel)
            Sleep(10);
    }
    if (!panel) {
        fprintf(stderr, "no main panel\n");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }

    // What typing the path and leaving the box does.
    SetDlgItemTextA(panel, IDC_PATH, path);
    SendMessageA(panel, WM_COMMAND, MAKEWPARAM(IDC_PATH, EN_KILLFOCUS),
                 (LPARAM)GetDlgItem(panel, IDC_PATH));
    SendMessageA(GetDlgItem(panel, IDC_MODE_ENTIRE), BM_CLICK, 0, 0);
    PostMessageA(panel, WM_COMMAND, MAKEWPARAM(IDC_PATCH_NOW, BN_CLICKED),
                 (LPARAM)GetDlgItem(panel, IDC_PATCH_NOW));

    int rc = 0;
    HWND dialog = WaitForWindowWith(pi.dwProcessId, IDC_START, 20000);
    if (!dialog) {
        fprintf(stderr, "no progress dialog\n");
        rc = 1;
    } else {
        double t0 = NowMs();
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDC_START));
        while (IsWindow(dialog))
            Sleep(1);
        double t1 = NowMs();
        PrintLogTail(panel, 10);
        printf("run_ms=%.1f\n", t1 - t0);
    }
    PostMessageA(main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return rc;
}

int main(int argc, char **argv)
{
    if (argc == 2 && !strcmp(argv[1], "search")) {
        printf("search=%s\n", SeqSearchName(ChooseSeqSearch(SEQ_SEARCH_ALL)));
        return 0;
    }
    if (argc == 3 && !strcmp(argv[1], "read"))
        return ReadPass(argv[2]);
    if (argc == 4 && !strcmp(argv[1], "run"))
        return DriveRun(argv[2], argv[3]);
    fprintf(stderr, "usage: exe_driver search | read FILE | run EXE FILE\n");
    return 2;
}
