// Console control surface: the third build of the seam, for qvpatch. Texts
// of the progress dialog drive a one-line bar on stderr, log lines go to
// stdout with -v, and the panel has no controls (nothing is checked, every
// number reads as 0): qvpatch sets the run's choices itself.
#include "report/console.h"
#include "report/controls.h"
#include "engine/fileio.h"

#include <stdio.h>
#include <string.h>

// Outside Win32 the seam's windows are this opaque type.
struct HeadlessWindow {
    int role;
};

static HeadlessWindow ConsolePanel = {0}, ConsoleDialog = {1}, ConsoleLog = {2};

CtlWindow PanelWindow;
std::atomic<CtlWindow> ProgressWindow;
CtlWindow LogWindow;

bool ConsoleShowLog;
bool ConsoleShowProgress;

enum { BAR_WIDTH = 79 };
static char BarName[48];
static uint64_t BarStartMs;
static bool BarDrawn;

void ConsoleOpen()
{
    PanelWindow = &ConsolePanel;
    ProgressWindow = &ConsoleDialog;
    LogWindow = &ConsoleLog;
}

void ConsoleBeginFile(const char *name)
{
    // The bar names the file's last part, cut to fit an 80-column line.
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    snprintf(BarName, sizeof BarName, "%.40s", base);
    BarStartMs = MonotonicMs();
    BarDrawn = false;
}

static void ClearBar()
{
    if (BarDrawn) {
        fprintf(stderr, "\r%*s\r", BAR_WIDTH, "");
        fflush(stderr);
        BarDrawn = false;
    }
}

void ConsoleProgress(uint64_t offset, uint64_t size)
{
    if (!ConsoleShowProgress || size == 0)
        return;
    uint64_t ms = MonotonicMs() - BarStartMs;
    double rate = ms ? (double)offset / 1e6 / ((double)ms / 1000.0) : 0.0;
    char left[32] = "";
    if (rate > 0) {
        unsigned s = (unsigned)((double)(size - offset) / 1e6 / rate);
        snprintf(left, sizeof left, "%u:%02u left", s / 60, s % 60);
    }
    // Padded to a fixed width: no terminal escapes, which old Windows consoles print.
    char bar[BAR_WIDTH + 64];
    snprintf(bar, sizeof bar, "%3u%%  %7.1f MB/s  %-12s %s", (unsigned)(offset * 100 / size), rate,
             left, BarName);
    fprintf(stderr, "\r%-*.*s", BAR_WIDTH, BAR_WIDTH, bar);
    fflush(stderr);
    BarDrawn = true;
}

void ConsoleEndFile()
{
    ClearBar();
}

void CtlSetText(CtlWindow dlg, int id, const char *text)
{
    unsigned long long offset, size;
    if (dlg == &ConsoleDialog && id == IDC_BYTES &&
        sscanf(text, "%llu/%llu", &offset, &size) == 2)
        ConsoleProgress(offset, size);
}

bool CtlIsChecked(CtlWindow, int)
{
    return false;
}

void CtlSetCheck(CtlWindow, int, bool) {}

uint32_t CtlGetUInt(CtlWindow, int)
{
    return 0;
}

void CtlSetUInt(CtlWindow, int, uint32_t) {}

void CtlGetText(CtlWindow, int, char *buf, int size)
{
    if (size > 0)
        buf[0] = 0;
}

// The bar follows the byte count, which is finer than the 1..100 position.
void ProgressSetRange(CtlWindow, int, int, int) {}
void ProgressSetColors(CtlWindow, int, uint32_t, uint32_t) {}
void ProgressSetPos(CtlWindow, int, int) {}

// The engine's message boxes are for the window program; qvpatch reports
// every condition itself.
void ShowMessageBox(const char *, const char *, unsigned) {}

void PostToWindow(CtlWindow, unsigned) {}

void LogAppend(CtlWindow list, const char *line)
{
    if (list != &ConsoleLog || !ConsoleShowLog)
        return;
    ClearBar();
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}
