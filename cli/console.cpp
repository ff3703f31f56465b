/*
 * Formats the program's text and sends it through WriteText, and keeps a one-line progress bar on
 * stderr. ConsoleBeginFile resets the bar's name, clock and stage, ConsoleProgress redraws it in
 * place, and ConsoleEndFile wipes it. Log lines wipe the bar first, so the two do not mix on a
 * terminal. The bar's state is static, so it serves one file at a time.
 */
#include "cli/console.h"
#include "cli/system.h"


#include "engine/platform.h"
#include "report/text.h"
#include "engine/walk.h"
#include "report/events.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void TextTo(FILE *stream, const char *format, va_list args)
{
    char line[4096];
    va_list again;
    // The first vsnprintf uses up args; the retry with a larger buffer needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(line, sizeof line, format, args);
    // A result of 4096 already needs the heap, since the terminator takes one byte. A formatting
    // error (negative) or a failed malloc prints nothing.
    if (n < (int)sizeof line) {
        if (n > 0)
            WriteText(stream, line, (size_t)n);
    } else if (char *big = (char *)malloc((size_t)n + 1)) {
        vsnprintf(big, (size_t)n + 1, format, again);
        WriteText(stream, big, (size_t)n);
        free(big);
    }
    va_end(again);
}

void Out(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    TextTo(stdout, format, args);
    va_end(args);
}

void Err(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    TextTo(stderr, format, args);
    va_end(args);
}

void ErrV(const char *format, va_list args)
{
    TextTo(stderr, format, args);
}

bool ConsoleShowLog;
bool ConsoleShowProgress;

enum { BAR_WIDTH = 79, LINE_MAX = 512 };
static char BarName[48];
static uint64_t BarStartMs;
static bool BarDrawn;
static char BarStage[16];

void ConsoleBeginFile(const char *name)
{
    // The bar names the file's last part, cut to fit an 80-column line.
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    snprintf(BarName, sizeof BarName, "%.40s", base);
    // The 40 is in bytes and can fall inside a multi-byte character, so the end is set again here.
    BarName[CutAtCharacter(BarName, strlen(BarName))] = 0;
    BarStartMs = MonotonicMs();
    BarDrawn = false;
    BarStage[0] = 0;
}

void ConsoleStage(const char *stage)
{
    snprintf(BarStage, sizeof BarStage, "%s ", stage);
}

static void ClearBar()
{
    if (BarDrawn) {
        Err("\r%*s\r", BAR_WIDTH, "");
        fflush(stderr);
        BarDrawn = false;
    }
}

void ConsoleProgress(uint64_t offset, uint64_t size)
{
    if (!ConsoleShowProgress || size == 0)
        return;
    uint64_t ms = MonotonicMs() - BarStartMs;
    // Guards the first millisecond, when dividing would fail; a rate of 0 also leaves out the time
    // left.
    double rate = ms ? (double)offset / 1e6 / ((double)ms / 1000.0) : 0.0;
    char left[32] = "";
    if (rate > 0) {
        // With 250 of 1000 MB read in 2 s, the rate is 125 MB/s and 750 / 125 = 6 s, shown as
        // "0:06 left".
        unsigned s = (unsigned)((double)(size - offset) / 1e6 / rate);
        snprintf(left, sizeof left, "%u:%02u left", s / 60, s % 60);
    }
    // Padded to a fixed width: no terminal escapes, which old Windows consoles print.
    char bar[BAR_WIDTH + 64];
    snprintf(bar, sizeof bar, "%s%3u%%  %7.1f MB/s  %-12s %s", BarStage,
             (unsigned)(offset * 100 / size), rate, left, BarName);
    size_t length = strlen(bar);
    bar[CutAtCharacter(bar, length < (size_t)BAR_WIDTH ? length : (size_t)BAR_WIDTH)] = 0;
    // \r only moves the cursor back, so the padding is what covers a longer bar drawn before.
    Err("\r%-*s", BAR_WIDTH, bar);
    fflush(stderr);
    BarDrawn = true;
}

void ConsoleEndFile()
{
    ClearBar();
}

void ConsoleLog(const char *format, ...)
{
    if (!ConsoleShowLog)
        return;
    char line[LINE_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    ClearBar();
    Out("%s", line);
    Out("\n");
    fflush(stdout);
}

void ConsoleRunEvent(const char *path, const RunEvent &event)
{
    char lines[2][EVENT_LINE_MAX];
    int n = RunEventLines(event, path, OFFSET_DECIMAL_AND_HEX, lines);
    for (int i = 0; i < n; i++)
        ConsoleLog("%s", lines[i]);
}
