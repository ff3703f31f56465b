#include "panel/worker.h"

#include "engine/platform.h"
#include "panel/stream.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/events.h"
#include "report/log.h"

#include <stdio.h>
#include <string.h>

std::atomic<bool> StopRequested;
std::atomic<bool> PatchRunActive;

bool ClaimPatchRun()
{
    bool idle = false;
    return PatchRunActive.compare_exchange_strong(idle, true);
}

// A synchronous control request from the worker costs about a quarter of a
// millisecond under Wine, and a progress bar step over a millisecond (it
// repaints while the worker waits), so the display changes at most this
// often, the bar only when its position changes. The last chunk's values
// are always shown at the end.
constexpr uint64_t DISPLAY_INTERVAL_MS = 50;

struct RunDisplay {
    const char *path;
    CtlWindow dialog;
    uint64_t size;
    bool chunkRead;
    uint64_t chunkOffset;  // file offset of the last chunk read
    uint64_t count;        // number of the last header of the first height, 0 for none
    int shownPos;
    uint64_t posShownMs;
    bool bytesShown;
    uint64_t shownBytes;
    uint64_t bytesShownMs;
    uint64_t shownCount;  // last number written into IDC_SEQ_COUNT, 0 for none
    uint64_t countShownMs;
};

static void ShowBytes(RunDisplay &run, uint64_t now)
{
    char text[64];
    snprintf(text, sizeof text, "%llu/%llu bytes", (unsigned long long)run.chunkOffset,
             (unsigned long long)run.size);
    CtlSetText(run.dialog, IDC_BYTES, text);
    run.bytesShown = true;
    run.shownBytes = run.chunkOffset;
    run.bytesShownMs = now;
}

static void ShowCount(RunDisplay &run, uint64_t number, uint64_t now)
{
    char text[32];
    snprintf(text, sizeof text, "%llu", (unsigned long long)number);
    CtlSetText(run.dialog, IDC_SEQ_COUNT, text);
    run.shownCount = number;
    run.countShownMs = now;
}

// Files under 100 bytes have no divisor; they are one chunk at offset 0,
// so the bar stays at its low end.
static int ProgressPosition(uint64_t offset, uint64_t size)
{
    uint64_t divisor = size / 100;
    return divisor ? (int)(offset / divisor) : 0;
}

static void ShowPosition(RunDisplay &run, int pos, uint64_t now)
{
    ProgressSetPos(run.dialog, IDC_PROGRESS, pos);
    run.shownPos = pos;
    run.posShownMs = now;
}

// On either reading lane of the run.
static void OnChunk(void *ctx, uint64_t offset, const uint8_t *, uint32_t, uint64_t)
{
    RunDisplay &run = *(RunDisplay *)ctx;
    run.chunkRead = true;
    run.chunkOffset = offset;
    uint64_t now = MonotonicMs();
    int pos = ProgressPosition(offset, run.size);
    if (pos != run.shownPos && (run.shownPos < 0 || now - run.posShownMs >= DISPLAY_INTERVAL_MS))
        ShowPosition(run, pos, now);
    if (!run.bytesShown || now - run.bytesShownMs >= DISPLAY_INTERVAL_MS)
        ShowBytes(run, now);
}

// On either reading lane of the run.
static void OnHeader(void *ctx, const HeaderSite &, uint64_t number, const uint8_t *)
{
    RunDisplay &run = *(RunDisplay *)ctx;
    run.count = number;
    uint64_t now = MonotonicMs();
    if (run.shownCount == 0 || now - run.countShownMs >= DISPLAY_INTERVAL_MS)
        ShowCount(run, number, now);
}

// On either reading lane of the run.
static void OnEvent(void *ctx, const RunEvent &event)
{
    RunDisplay &run = *(RunDisplay *)ctx;
    const char *path = run.path;
    switch (event.what) {
    case RUN_STARTED:
        run.size = event.count;
        ProgressSetRange(run.dialog, IDC_PROGRESS, 1, 100);
        ProgressSetColors(run.dialog, IDC_PROGRESS, 0x000000, 0x00FF00);
        run.shownPos = -1;
        break;
    case RUN_WRITE_FAILED:
        // The display goes back to the failed header's number and chunk.
        run.count = event.number;
        run.chunkOffset = event.offset;
        break;
    }
    char lines[2][EVENT_LINE_MAX];
    int n = RunEventLines(event, path, OFFSET_HEX, lines);
    for (int i = 0; i < n; i++)
        LogPrintf(LogWindow, "%s", lines[i]);
}

// Leaves the display exactly at the values of the last chunk read.
static void FinishDisplay(RunDisplay &run)
{
    if (!run.chunkRead)
        return;
    int pos = ProgressPosition(run.chunkOffset, run.size);
    if (pos != run.shownPos)
        ShowPosition(run, pos, 0);
    if (run.count > 0 && run.shownCount != run.count)
        ShowCount(run, run.count, 0);
    if (!run.bytesShown || run.shownBytes != run.chunkOffset)
        ShowBytes(run, 0);
}

static void RunOnDialog(const char *path, CtlWindow dialog, bool entire, PatchSummary *summary)
{
    RunDisplay run;
    memset(&run, 0, sizeof run);
    run.path = path;
    run.dialog = dialog;
    LogPrintf(LogWindow, "");
    LogPrintf(LogWindow, "Scan [%s]...", path);
    RunRequest request = {path, TargetHeader, PATCH_ALL_FIELDS, entire, true, false,
                          &StopRequested, {}, nullptr, false};
    RunObserver observer = {OnChunk, OnHeader, OnEvent, &run, nullptr};
    PatchStream(request, observer, summary);
    FinishDisplay(run);
}

void PatchFile(const char *path, bool entire, PatchSummary *summary)
{
    RunOnDialog(path, ProgressWindow, entire, summary);
}

unsigned PatchWorker(const char *path)
{
    // The dialog open now gets the run's display and its end, even if it
    // closes meanwhile.
    CtlWindow dialog = ProgressWindow;
    bool entire = CtlIsChecked(PanelWindow, IDC_MODE_ENTIRE);
    StreamValid = false;
    PatchSummary summary;
    RunOnDialog(path, dialog, entire, &summary);
    PatchRunActive.store(false);
    PostToWindow(dialog, WM_PATCH_DONE);
    return 1;
}
