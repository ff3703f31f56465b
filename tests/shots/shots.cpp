// Takes the pictures of the patch step for docs/: the panel after a run, the
// progress dialog in the middle of a run and the About box. Runs the
// program's own windows in-process (the end-to-end harness) and has Unix
// `import` capture each window while it is held in that state.
//   e2e_shots UNIX_OUTPUT_DIR
#include "tests/e2e/harness.h"

#include "panel/worker.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/surface.h"
#include "tests/support/testutil.h"
#include "ui/mainwnd.h"

#include <commctrl.h>
#include <stdio.h>
#include <string>
#include <string.h>

static std::string OutDir;
static int Failures;

static bool FileComplete(const std::string &unixPath)
{
    // Wine's Z: drive is the Unix root.
    std::string win = "Z:" + unixPath;
    for (char &c : win)
        if (c == '/')
            c = '\\';
    WIN32_FILE_ATTRIBUTE_DATA a;
    return GetFileAttributesExA(win.c_str(), GetFileExInfoStandard, &a) && a.nFileSizeLow > 0;
}

// Captures the window as X shows it, with the frame the window manager drew
// around it; keeps the loop running meanwhile so that nothing waits on this
// thread, and the window stays painted.
static void Capture(HWND wnd, const char *name)
{
    PumpFor(300);
    // Wine's X window for it: the window manager frames that one.
    unsigned long xid = (unsigned long)(ULONG_PTR)GetPropA(wnd, "__wine_x11_whole_window");
    if (!xid) {
        fprintf(stderr, "no X window for %s\n", name);
        Failures++;
        return;
    }
    std::string out = OutDir + "/" + name;
    std::string tmp = out + ".part.png";
    char command[1024];
    snprintf(command, sizeof command, "/usr/bin/import -frame -window 0x%lx %s", xid, tmp.c_str());
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "cannot start import (error %lu)\n", GetLastError());
        Failures++;
        return;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // A Unix child gives no exit status: wait for its file.
    if (!PumpUntil([&] { return FileComplete(tmp); }, 20000)) {
        fprintf(stderr, "no picture from import for %s\n", name);
        Failures++;
        return;
    }
    PumpFor(300);
    char mv[1024];
    snprintf(mv, sizeof mv, "/bin/mv -f %s %s", tmp.c_str(), out.c_str());
    if (CreateProcessA(NULL, mv, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    PumpUntil([&] { return FileComplete(out) && !FileComplete(tmp); }, 5000);
    printf("%s\n", out.c_str());
}

static std::string Stream(const std::string &name, size_t minSize)
{
    Bytes unit = ReadFileBytes(SourcePath("tests/fixtures/mpeg2_352x576.m2v"));
    Bytes file = unit;
    while (file.size() < minSize)
        file.insert(file.end(), unit.begin(), unit.end());
    return WriteTempFile(name, file);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: e2e_shots UNIX_OUTPUT_DIR\n");
        return 2;
    }
    OutDir = argv[1];
    StartProgram();
    Choose({IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000, IDC_MODE_ENTIRE});

    // In the middle of a run: held while the worker shows a byte count past
    // the first chunk (the display is paced, so that may be the last chunk's);
    // the text is put in first, so the picture shows it.
    std::string large = Stream("shots-large.m2v", 48u << 20);
    CommitPath(large);
    bool taken = false;
    PatchNowAndWait([&](HWND dlg, int tick) {
        if (tick != 0)
            return;
        HWND bytes = GetDlgItem(dlg, IDC_BYTES);
        Spy(bytes, [&, dlg, bytes](UINT msg, WPARAM, LPARAM lp) {
            if (msg == WM_SETTEXT && !taken && strncmp((const char *)lp, "0/", 2) != 0) {
                taken = true;
                SetWindowTextA(bytes, (const char *)lp);
                Capture(dlg, "progress-mid-run.png");
            }
        });
        Click(dlg, IDC_START);
    });
    StopProgram();
    DeleteFileA(large.c_str());

    // The panel after a completed run of a small stream.
    StartProgram();
    Choose({IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000, IDC_MODE_ENTIRE});
    std::string small = Stream("shots-small.m2v", 0);
    CommitPath(small);
    PatchNowAndWait([](HWND dlg, int tick) {
        if (tick == 0)
            Click(dlg, IDC_START);
    });
    Capture(MainWindow, "panel-after-run.png");

    // The About box from the menu.
    bool about = false;
    OnTick([&] {
        HWND box = GetLastActivePopup(MainWindow);
        if (about || !box || box == MainWindow || !IsWindowVisible(box))
            return;
        about = true;
        Capture(box, "about.png");
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    PostMessageA(MainWindow, WM_COMMAND, IDM_ABOUT, 0);
    PumpUntil([&] { return about && GetLastActivePopup(MainWindow) == MainWindow; }, 20000);
    OnTick(nullptr);
    StopProgram();
    return Failures || !taken || !about ? 1 : 0;
}
