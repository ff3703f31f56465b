#include "engine/patch.h"

#include "engine/batch.h"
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
    HeaderBatch *batch;  // the headers gathered for writing; null when nothing is written
    bool failed;         // a write failed: the run ends at its next step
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

// A failed write ends the run as if it had been made at its header's turn:
// its number and its chunk's place are what the display is left with, and
// the headers after it are not written.
static bool Landed(PatchRun &run, bool ok, const BatchResult &result)
{
    run.summary->patched += result.landed;
    if (ok)
        return true;
    run.count = run.count - result.pending + result.landed + 1;
    run.chunkOffset = result.failedTag;
    run.summary->error = result.error;
    LogPrintf(LogWindow, "Write to file %s failed (error %d)", run.path, (int)result.error);
    run.summary->ending = PATCH_FAILED;
    run.failed = true;
    return false;
}

// Lands every header gathered or handed over so far.
static bool LandHeaders(PatchRun &run)
{
    if (run.failed)
        return false;
    if (!run.batch)
        return true;
    BatchResult result;
    bool ok = BatchLand(*run.batch, &result);
    return Landed(run, ok, result);
}

// One sequence header found. False when the run ends here. A log line
// waits for the writes gathered before it, so that the log reads as if
// each header were written at once.
static bool OnSeqHeader(void *ctx, const HeaderSite &site)
{
    PatchRun &run = *(PatchRun *)ctx;
    if (run.failed)
        return false;
    SeqHeaderWord word = ReadSeqWord(site.bytes);
    uint32_t height = GetField(word, FIELD_HEIGHT);
    if (run.count == 0) {
        run.firstHeight = height;
        run.count = 1;
    }
    if (height != run.firstHeight) {
        if (!LandHeaders(run))
            return false;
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
    if (run.batch) {
        if (BatchFull(*run.batch) && !LandHeaders(run))
            return false;  // a chunk of more headers than a group holds
        BatchAdd(*run.batch, patched, site.pos, run.chunkOffset);
    } else
        run.summary->patched++;
    if (!run.entire) {
        if (!LandHeaders(run))
            return false;
        LogPrintf(LogWindow, "Patch completed");
        run.summary->ending = PATCH_COMPLETED;
        return false;
    }
    return true;
}

// The top of every chunk: a stop request ends the run. Otherwise the
// headers gathered so far are written while this chunk is read and walked.
static bool BeforeChunk(void *ctx, int, uint64_t)
{
    PatchRun &run = *(PatchRun *)ctx;
    if (run.failed)
        return false;
    if (StopRequested.load()) {
        if (LandHeaders(run))
            LogPrintf(LogWindow, "Abort!");
        return false;
    }
    if (!run.batch)
        return true;
    BatchResult result;
    bool ok = BatchHand(*run.batch, &result);
    return Landed(run, ok, result);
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
    if (run.resyncs++ < RESYNC_LOG_MAX && LandHeaders(run))
        LogPrintf(LogWindow, "Offset %08llX: out of sync, %llu bytes skipped",
                  (unsigned long long)lost, (unsigned long long)(resumed - lost));
}

static void ReportEnding(PatchRun &run, const ScanResult &result)
{
    if (result.status == SCAN_END) {
        run.summary->ending = PATCH_SCANNED;
        LogPrintf(LogWindow, "%llu bytes scanned", (unsigned long long)result.scanned);
    } else if (result.status == SCAN_STOPPED) {
        run.summary->ending = PATCH_ABORTED;
    } else if (result.status == SCAN_READ_FAILED)
        ReportReadFailure(run, result.error);
    else if (result.status == SCAN_REFUSED)
        LogRefusedKind(result.kind);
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

    HeaderBatch batch;
    if (RunPlan.write) {
        BatchOpen(batch, run.file, run.path);
        run.batch = &batch;
    }
    ScanSink sink = {BeforeChunk, ChunkRead, OnSeqHeader, OnResync, &run};
    ScanResult result;
    // A run of the first header ends where it finds it, mostly in the first
    // chunk. The lanes read through handles of their own; writes need one too.
    ScanLanes lanes;
    if (run.entire && (!run.batch || batch.twin != NO_FILE))
        ScanFileAhead(run.file, run.path, lanes, sink, &result);
    else
        ScanFile(run.file, lanes.bytes[0], sink, &result);
    run.summary->kind = result.kind;
    // Writes still gathered or with the writer land before the ending is
    // told; a failed one is the ending.
    if (LandHeaders(run))
        ReportEnding(run, result);
    if (run.batch)
        BatchClose(*run.batch);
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
