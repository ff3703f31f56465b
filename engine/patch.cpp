#include "engine/patch.h"

#include "engine/fileio.h"
#include "engine/seqheader.h"
#include "engine/stream.h"
#include "engine/target.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/log.h"

#include <stdio.h>
#include <string.h>

std::atomic<bool> StopRequested;
std::atomic<bool> PatchRunActive;
PatchPlan RunPlan = {true, nullptr, nullptr};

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

struct PatchRun {
    const char *path;
    CtlWindow dialog;
    FileHandle file;
    uint64_t size;
    bool entire;
    uint64_t count;  // 0 until the first header; then 1 + the headers patched
    uint32_t firstHeight;

    bool chunkRead;
    uint64_t chunkOffset;  // file offset of the last chunk read
    int shownPos;
    uint64_t posShownMs;
    bool bytesShown;
    uint64_t shownBytes;
    uint64_t bytesShownMs;
    uint64_t shownCount;  // last number written into IDC_SEQ_COUNT, 0 for none
    uint64_t countShownMs;
    uint32_t resyncs;
    PatchSummary *summary;
};

static void ShowBytes(PatchRun &run, uint64_t now)
{
    char text[64];
    snprintf(text, sizeof text, "%llu/%llu bytes", (unsigned long long)run.chunkOffset,
             (unsigned long long)run.size);
    CtlSetText(run.dialog, IDC_BYTES, text);
    run.bytesShown = true;
    run.shownBytes = run.chunkOffset;
    run.bytesShownMs = now;
}

static void ShowCount(PatchRun &run, uint64_t number, uint64_t now)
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

static void ShowPosition(PatchRun &run, int pos, uint64_t now)
{
    ProgressSetPos(run.dialog, IDC_PROGRESS, pos);
    run.shownPos = pos;
    run.posShownMs = now;
}

static void ShowChunk(PatchRun &run, uint64_t offset)
{
    run.chunkRead = true;
    run.chunkOffset = offset;
    uint64_t now = MonotonicMs();
    int pos = ProgressPosition(offset, run.size);
    if (pos != run.shownPos && (run.shownPos < 0 || now - run.posShownMs >= DISPLAY_INTERVAL_MS))
        ShowPosition(run, pos, now);
    if (!run.bytesShown || now - run.bytesShownMs >= DISPLAY_INTERVAL_MS)
        ShowBytes(run, now);
}

// Leaves the display exactly at the values of the last chunk read.
static void FinishDisplay(PatchRun &run)
{
    if (!run.chunkRead)
        return;
    int pos = ProgressPosition(run.chunkOffset, run.size);
    if (pos != run.shownPos)
        ShowPosition(run, pos, 0);
    if (run.count > 1 && run.shownCount != run.count - 1)
        ShowCount(run, run.count - 1, 0);
    if (!run.bytesShown || run.shownBytes != run.chunkOffset)
        ShowBytes(run, 0);
}

static void ReportReadFailure(const PatchRun &run, uint32_t error)
{
    run.summary->error = error;
    LogPrintf(LogWindow, "Read from File %s failed (error %d)", run.path, (int)error);
}

static void ReportWriteFailure(PatchRun &run)
{
    run.summary->error = FileLastError();
    LogPrintf(LogWindow, "Write to file %s failed (error %d)", run.path, (int)run.summary->error);
}

// Writes the header bytes at their file positions, one call per contiguous run.
static bool WriteHeaderBytes(PatchRun &run, const uint8_t *bytes, const uint64_t *pos)
{
    int i = 0;
    while (i < SEQ_HEADER_BYTES) {
        int k = i + 1;
        while (k < SEQ_HEADER_BYTES && pos[k] == pos[k - 1] + 1)
            k++;
        if (!FileWriteAt(run.file, pos[i], bytes + i, (uint32_t)(k - i)))
            return false;
        i = k;
    }
    return true;
}

// One sequence header found. False when the run ends here.
static bool OnSeqHeader(void *ctx, const HeaderSite &site)
{
    PatchRun &run = *(PatchRun *)ctx;
    SeqHeaderWord word = ReadSeqWord(site.bytes);
    uint32_t height = GetField(word, FIELD_HEIGHT);
    if (run.count == 0) {
        run.firstHeight = height;
        run.count = 1;
    }
    if (height != run.firstHeight) {
        run.summary->skipped++;
        LogPrintf(LogWindow, "Offset %08llX:", (unsigned long long)site.start);
        LogPrintf(LogWindow, "Seq. Header with wrong resolution %d != %d", (int)run.firstHeight,
                  (int)height);
        return true;
    }
    uint64_t now = MonotonicMs();
    if (run.shownCount == 0 || now - run.countShownMs >= DISPLAY_INTERVAL_MS)
        ShowCount(run, run.count, now);
    run.count++;

    uint8_t patched[SEQ_HEADER_BYTES];
    WriteSeqWord(MergeSeqWord(word, TargetHeader, TargetFields), patched);
    if (RunPlan.planned)
        RunPlan.planned(RunPlan.ctx, site, patched);
    if (RunPlan.write && !WriteHeaderBytes(run, patched, site.pos)) {
        ReportWriteFailure(run);
        run.summary->ending = PATCH_FAILED;
        return false;
    }
    run.summary->patched++;
    if (!run.entire) {
        LogPrintf(LogWindow, "Patch completed");
        run.summary->ending = PATCH_COMPLETED;
        return false;
    }
    return true;
}

// The top of every chunk: a stop request ends the run.
static bool BeforeChunk(void *, int, uint64_t)
{
    if (StopRequested.load()) {
        LogPrintf(LogWindow, "Abort!");
        return false;
    }
    return true;
}

static void ChunkRead(void *ctx, uint64_t offset, const uint8_t *, uint32_t)
{
    ShowChunk(*(PatchRun *)ctx, offset);
}

// Resyncs logged per run; a badly damaged file could give one per packet.
constexpr uint32_t RESYNC_LOG_MAX = 32;

static void OnResync(void *ctx, uint64_t lost, uint64_t resumed)
{
    PatchRun &run = *(PatchRun *)ctx;
    if (run.resyncs++ < RESYNC_LOG_MAX)
        LogPrintf(LogWindow, "Offset %08llX: out of sync, %llu bytes skipped",
                  (unsigned long long)lost, (unsigned long long)(resumed - lost));
}

static void RunFile(PatchRun &run)
{
    run.summary->ending = PATCH_FAILED;
    run.file = RunPlan.write ? FileOpenReadWrite(run.path) : FileOpenRead(run.path);
    if (run.file == NO_FILE) {
        run.summary->error = FileLastError();
        LogPrintf(LogWindow, "Unable to open file [%s] for reading.", run.path);
        return;
    }
    // A size that cannot be read is a failed read, as in the probe.
    bool sized = FileGetSize(run.file, &run.size);
    run.summary->size = run.size;
    if (!sized || run.size < SEQ_HEADER_BYTES) {
        if (sized)
            LogPrintf(LogWindow, "File %s is not a valid MPEG2 File!", run.path);
        else
            ReportReadFailure(run, FileLastError());
        FileClose(run.file);
        return;
    }
    ProgressSetRange(run.dialog, IDC_PROGRESS, 1, 100);
    ProgressSetColors(run.dialog, IDC_PROGRESS, 0x000000, 0x00FF00);
    run.shownPos = -1;

    uint8_t buffer[CHUNK_SIZE];
    ScanSink sink = {BeforeChunk, ChunkRead, OnSeqHeader, OnResync, &run};
    ScanResult result;
    ScanFile(run.file, buffer, sink, &result);
    run.summary->kind = result.kind;
    if (result.status == SCAN_END) {
        run.summary->ending = PATCH_SCANNED;
        LogPrintf(LogWindow, "%llu bytes scanned", (unsigned long long)result.scanned);
    } else if (result.status == SCAN_STOPPED) {
        run.summary->ending = PATCH_ABORTED;
    } else if (result.status == SCAN_READ_FAILED)
        ReportReadFailure(run, result.error);
    else if (result.status == SCAN_REFUSED)
        LogRefusedKind(result.kind);
    FinishDisplay(run);
    FileClose(run.file);
}

static void RunPatch(const char *path, CtlWindow dialog, bool entire, PatchSummary *summary)
{
    PatchRun run;
    memset(&run, 0, sizeof run);
    memset(summary, 0, sizeof *summary);
    run.path = path;
    run.dialog = dialog;
    run.file = NO_FILE;
    run.entire = entire;
    run.summary = summary;
    LogPrintf(LogWindow, "");
    LogPrintf(LogWindow, "Scan [%s]...", path);
    RunFile(run);
}

void PatchFile(const char *path, bool entire, PatchSummary *summary)
{
    RunPatch(path, ProgressWindow, entire, summary);
}

unsigned PatchWorker(const char *path)
{
    // The dialog open now gets the run's display and its end, even if it
    // closes meanwhile.
    CtlWindow dialog = ProgressWindow;
    bool entire = CtlIsChecked(PanelWindow, IDC_MODE_ENTIRE);
    StreamValid = false;
    PatchSummary summary;
    RunPatch(path, dialog, entire, &summary);
    PatchRunActive.store(false);
    PostToWindow(dialog, WM_PATCH_DONE);
    return 1;
}
