#include "engine/run.h"

#include "engine/batch.h"
#include "engine/fileio.h"
#include "engine/seqheader.h"
#include "engine/walk.h"

#include <string.h>

struct PatchRun {
    const RunRequest *request;
    const RunObserver *observer;
    FileHandle file;
    uint64_t size;
    uint64_t count;  // 0 until the first header; then 1 + the headers of its height
    uint32_t firstHeight;
    uint64_t chunkOffset;  // file offset of the last chunk read
    uint32_t resyncs;
    HeaderBatch *batch;  // the headers gathered for writing; null when nothing is written
    bool failed;         // a write failed: the run ends at its next step
    PatchSummary *summary;
    // The numbers of the headers handed to the batch, by the order they
    // were handed (mod the most a batch's two groups hold): headers left
    // unchanged are never handed, so a failed write is named by this.
    uint64_t handed;
    uint64_t numbers[2 * BATCH_MAX];
};

static void HandHeader(PatchRun &run)
{
    run.numbers[run.handed++ % (2 * BATCH_MAX)] = run.count - 1;
}

static void Tell(const PatchRun &run, RunEvent event)
{
    if (run.observer->event)
        run.observer->event(run.observer->ctx, event);
}

static RunEvent Event(int what)
{
    RunEvent event;
    memset(&event, 0, sizeof event);
    event.what = what;
    return event;
}

static void TellFailure(const PatchRun &run, int what, uint32_t error)
{
    run.summary->error = error;
    RunEvent event = Event(what);
    event.error = error;
    Tell(run, event);
}

// A failed write ends the run as if it had been made at its header's turn:
// the header's number and its chunk are told, and the headers after it are
// not written.
static bool Landed(PatchRun &run, bool ok, const BatchResult &result)
{
    run.summary->patched += result.landed;
    if (ok)
        return true;
    RunEvent event = Event(RUN_WRITE_FAILED);
    event.number = run.numbers[run.summary->patched % (2 * BATCH_MAX)];
    event.offset = result.failedTag;
    event.error = result.error;
    run.summary->error = result.error;
    run.summary->ending = PATCH_FAILED;
    run.failed = true;
    Tell(run, event);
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

// After a header of the first one's height: in first-header mode the run
// ends there.
static bool AfterHeader(PatchRun &run)
{
    if (!run.request->entire) {
        if (!LandHeaders(run))
            return false;
        Tell(run, Event(RUN_FIRST_DONE));
        run.summary->ending = PATCH_COMPLETED;
        return false;
    }
    return true;
}

// A header with its extensions: every changed part of it (the header's
// eight bytes, the sequence extension's six, the display extension's)
// goes to the writer, the last one ending the header.
static bool PatchSite(PatchRun &run, const HeaderSite &site)
{
    const RunRequest &request = *run.request;
    uint8_t patched[EXT_SITE_MAX];
    uint32_t n = site.siteLen;
    // Every byte written goes where the walk found it: a header without all
    // of its twelve bytes has positions nobody computed.
    if (n < SEQ_SITE_BYTES)
        return true;
    memcpy(patched, site.site, n);
    SeqLayout layout;
    LocateExtensions(site.site, n, true, &layout);
    uint32_t notes = PatchSeqSite(patched, n, layout, request.target, request.fields, request.ext);
    if (run.observer->header)
        run.observer->header(run.observer->ctx, site, run.count, patched + 4);
    if (run.observer->extensions)
        run.observer->extensions(run.observer->ctx, site, run.count, patched, notes);
    run.count++;
    struct Part {
        uint32_t at, len;
    } parts[3] = {{4, SEQ_HEADER_BYTES},
                  {layout.seqExt, layout.seqExt ? (uint32_t)SEQ_EXT_BYTES : 0},
                  {layout.display, layout.displayBytes}};
    int changed[3], count = 0;
    for (int i = 0; i < 3; i++)
        if (parts[i].len && memcmp(patched + parts[i].at, site.site + parts[i].at, parts[i].len))
            changed[count++] = i;
    if (count == 0 && request.skipUnchanged)
        run.summary->unchanged++;
    else if (run.batch) {
        if (BatchRoom(*run.batch) < 3 && !LandHeaders(run))
            return false;
        if (count == 0)  // as the eight-byte run writes a header that holds the target
            changed[count++] = 0;
        for (int k = 0; k < count; k++) {
            const Part &part = parts[changed[k]];
            BatchAdd(*run.batch, patched + part.at, site.sitePos + part.at, run.chunkOffset,
                     part.len, k == count - 1);
        }
        HandHeader(run);
    } else
        run.summary->patched++;
    return AfterHeader(run);
}

// One sequence header found. False when the run ends here. An event waits
// for the writes gathered before it, so that what is told reads as if each
// header were written at once.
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
        RunEvent event = Event(RUN_OTHER_HEIGHT);
        event.offset = site.start;
        event.height = height;
        event.firstHeight = run.firstHeight;
        Tell(run, event);
        return true;
    }
    const RunRequest &request = *run.request;
    if (request.ext.fields)
        return PatchSite(run, site);
    SeqHeaderWord merged = MergeSeqWord(word, request.target, request.fields);
    uint8_t patched[SEQ_HEADER_BYTES];
    WriteSeqWord(merged, patched);
    if (run.observer->header)
        run.observer->header(run.observer->ctx, site, run.count, patched);
    run.count++;
    if (request.skipUnchanged && merged == word)
        run.summary->unchanged++;
    else if (run.batch) {
        if (BatchFull(*run.batch) && !LandHeaders(run))
            return false;  // a chunk of more headers than a group holds
        BatchAdd(*run.batch, patched, site.pos, run.chunkOffset);
        HandHeader(run);
    } else
        run.summary->patched++;
    return AfterHeader(run);
}

// The top of every chunk: a stop request ends the run. Otherwise the
// headers gathered so far are written while this chunk is read and walked.
static bool BeforeChunk(void *ctx, int, uint64_t)
{
    PatchRun &run = *(PatchRun *)ctx;
    if (run.failed)
        return false;
    if (run.request->stop && run.request->stop->load()) {
        if (LandHeaders(run))
            Tell(run, Event(RUN_STOPPED));
        return false;
    }
    if (!run.batch)
        return true;
    BatchResult result;
    bool ok = BatchHand(*run.batch, &result);
    return Landed(run, ok, result);
}

static void ChunkRead(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    PatchRun &run = *(PatchRun *)ctx;
    run.chunkOffset = offset;
    if (run.observer->chunk)
        run.observer->chunk(run.observer->ctx, offset, buf, n, run.size);
}

// Resyncs told per run; a badly damaged file could give one per packet.
constexpr uint32_t RESYNC_TOLD_MAX = 32;

static void OnResync(void *ctx, uint64_t lost, uint64_t resumed)
{
    PatchRun &run = *(PatchRun *)ctx;
    if (run.resyncs++ < RESYNC_TOLD_MAX && LandHeaders(run)) {
        RunEvent event = Event(RUN_LOST_SYNC);
        event.offset = lost;
        event.count = resumed - lost;
        Tell(run, event);
    }
}

static void TellEnding(PatchRun &run, const ScanResult &result)
{
    if (result.status == SCAN_END) {
        run.summary->ending = PATCH_SCANNED;
        RunEvent event = Event(RUN_SCANNED);
        event.count = result.scanned;
        Tell(run, event);
    } else if (result.status == SCAN_STOPPED) {
        run.summary->ending = PATCH_ABORTED;
    } else if (result.status == SCAN_READ_FAILED)
        TellFailure(run, RUN_READ_FAILED, result.error);
    else if (result.status == SCAN_REFUSED) {
        RunEvent event = Event(RUN_REFUSED_KIND);
        event.kind = result.kind;
        Tell(run, event);
    }
}

// The handle the run reads through: when it writes, a reader twin of the
// writer's handle where one can be had (on Windows the only handle that
// may write), so that the writes have a handle of their own.
static void RunFile(PatchRun &run)
{
    const RunRequest &request = *run.request;
    run.summary->ending = PATCH_FAILED;
    FileHandle own = NO_FILE;
    if (!request.file) {
        own = request.write ? FileOpenReadWrite(request.path) : FileOpenRead(request.path);
        if (own == NO_FILE) {
            TellFailure(run, RUN_OPEN_FAILED, FileLastError());
            return;
        }
    }
    FileHandle handle = request.file ? *request.file : own;
    FileHandle reader = request.write ? FileOpenTwin(handle, request.path, false) : NO_FILE;
    run.file = reader != NO_FILE ? reader : handle;
    // A size that cannot be read is a failed read, as in the probe.
    bool sized = FileGetSize(run.file, &run.size);
    run.summary->size = run.size;
    if (!sized || run.size < SEQ_HEADER_BYTES) {
        if (sized) {
            RunEvent event = Event(RUN_TOO_SMALL);
            event.count = run.size;
            Tell(run, event);
        } else
            TellFailure(run, RUN_READ_FAILED, FileLastError());
        FileClose(reader);
        FileClose(own);
        return;
    }
    RunEvent started = Event(RUN_STARTED);
    started.count = run.size;
    Tell(run, started);

    HeaderBatch batch;
    if (request.write) {
        BatchOpen(batch, run.file, request.path, run.size, reader != NO_FILE ? handle : NO_FILE,
                  request.sameSize);
        run.batch = &batch;
    }
    ScanSink sink = {BeforeChunk, ChunkRead, OnSeqHeader, OnResync, &run,
                     request.ext.fields != 0, nullptr};
    ScanResult result;
    // A run of the first header ends where it finds it, mostly in the first
    // chunk. The lanes read through handles of their own; writes need one too.
    ScanLanes lanes;
    if (request.entire && (!run.batch || batch.twin != NO_FILE))
        ScanFileAhead(run.file, request.path, lanes, sink, &result);
    else
        ScanFile(run.file, lanes.bytes[0], sink, &result);
    run.summary->kind = result.kind;
    // Writes still gathered or with the writer land before the ending is
    // told; a failed one is the ending. A file cut or extended after the
    // last write fails the run all the same.
    uint64_t now = 0;
    if (LandHeaders(run) && request.sameSize && run.batch && FileGetSize(run.file, &now) &&
        now != run.size) {
        run.summary->ending = PATCH_FAILED;
        TellFailure(run, RUN_WRITE_FAILED, FILE_ERROR_SIZE_CHANGED);
    }
    else if (!run.failed)
        TellEnding(run, result);
    if (run.batch)
        BatchClose(*run.batch);
    FileClose(reader);
    FileClose(own);
}

void PatchStream(const RunRequest &request, const RunObserver &observer, PatchSummary *summary)
{
    PatchRun run;
    memset(&run, 0, sizeof run);
    memset(summary, 0, sizeof *summary);
    run.request = &request;
    run.observer = &observer;
    run.file = NO_FILE;
    run.summary = summary;
    RunFile(run);
}
