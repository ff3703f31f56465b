// qvpatch patch: the engine's run over each file. A dry run and a run with
// an undo record only plan the writes (request.write false); with a record
// the plan goes to it as a journal in the same pass: each group of ranges
// is made durable there, then exactly those bytes are written. Ctrl-C
// stops the run at its next chunk (or range); a second one ends the
// process at once.
#include "cli/console.h"
#include "cli/filehash.h"
#include "cli/output.h"
#include "cli/probe.h"
#include "cli/qvpatch.h"
#include "cli/record.h"
#include "cli/seqtext.h"
#include "cli/system.h"

#include "engine/platform.h"
#include "engine/run.h"

#include <atomic>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static RecordWriter Record;
static std::atomic<bool> StopAsked;  // set by the first Ctrl-C or SIGTERM (CatchStop)

static const char *Plural(uint64_t n)
{
    return n == 1 ? "" : "s";
}

static int RunFailed(const char *path, const PatchSummary &summary)
{
    char text[256] = "no longer a video stream the program patches";
    if (summary.error)
        SystemErrorText(summary.error, text, sizeof text);
    FileError(path, "failed after %llu header%s: %s", (unsigned long long)summary.patched,
              Plural(summary.patched), text);
    return EXIT_FAILED;
}

// The changes a dry run finds: each way a header changes (its words), and
// how many headers change so.
enum { CHANGE_WAYS_MAX = 16, CHANGE_TEXT_MAX = 320 };
struct ChangeWay {
    char text[CHANGE_TEXT_MAX];
    uint64_t headers;
};

struct FileRun {
    const char *path;
    FileHandle file;       // open for the whole command on the file
    FileHandle reader;     // a twin the plan reads through while the journal writes
    uint64_t size;         // as probed
    int mpeg;
    RecordWriter *record;  // the plan goes here; null without --undo
    const SeqPlan *plan;   // what the file's headers are given
    // What the patch of the headers could not do, or did beyond the values
    // asked: headers counted by note (seqext.h NOTE_ bits).
    uint64_t rateExtCleared, noDisplay, noColour, noSeqExt;
    uint32_t firstNotes;  // the first header's
    bool hashing;          // the chunks go to hash
    FileHash hash;
    // The journal's writes so far, and why they ended early: a failure told
    // already (the record's own: recordFailed), or a stop.
    ApplyResult applied;
    bool journalFailed, recordFailed, journalStopped;
    bool patchedAny;       // a header was (or would be) changed
    uint64_t lastPatched;  // the start code of the last one
    int ways;
    ChangeWay way[CHANGE_WAYS_MAX];
    uint64_t otherHeaders;  // changed in ways beyond CHANGE_WAYS_MAX
};
static FileRun Run;

static void AddChange(char *out, size_t size, int *at, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
static void AddChange(char *out, size_t size, int *at, const char *format, ...)
{
    if (*at > 0 && (size_t)*at + 2 < size)
        *at += snprintf(out + *at, size - (size_t)*at, ", ");
    va_list args;
    va_start(args, format);
    if ((size_t)*at < size)
        *at += vsnprintf(out + *at, size - (size_t)*at, format, args);
    va_end(args);
}

static void RateText(const SeqDescription &d, char *out, size_t size)
{
    const char *name = FrameRateTable[d.frameRateCode].name;
    if (name)
        snprintf(out, size, "%s", name);
    else
        snprintf(out, size, "code %u", (unsigned)d.frameRateCode);
}

// Every value that differs, old and new: "size 352x576 -> 720x576, aspect
// 4:3 -> 16:9, bit rate 15000000 -> 9800000, frame rate 25 -> 50, ..."
static void ChangeText(const SeqDescription &from, const SeqDescription &to, int mpeg, char *out,
                       size_t size)
{
    int at = 0;
    out[0] = 0;
    if (from.width != to.width || from.height != to.height)
        AddChange(out, size, &at, "size %ux%u -> %ux%u", (unsigned)from.width,
                  (unsigned)from.height, (unsigned)to.width, (unsigned)to.height);
    if (from.aspectCode != to.aspectCode) {
        char a[32], b[32];
        AspectText(from.aspectCode, mpeg, a, sizeof a);
        AspectText(to.aspectCode, mpeg, b, sizeof b);
        AddChange(out, size, &at, "aspect %s -> %s", a, b);
    }
    if (from.bitRate != to.bitRate)
        AddChange(out, size, &at, "bit rate %llu -> %llu", (unsigned long long)from.bitRate,
                  (unsigned long long)to.bitRate);
    if (from.frameRateCode != to.frameRateCode || from.frameRateExtN != to.frameRateExtN ||
        from.frameRateExtD != to.frameRateExtD) {
        char a[32], b[32];
        RateText(from, a, sizeof a);
        RateText(to, b, sizeof b);
        AddChange(out, size, &at, "frame rate %s -> %s", a, b);
    }
    if (from.vbv != to.vbv)
        AddChange(out, size, &at, "VBV %u -> %u", (unsigned)from.vbv, (unsigned)to.vbv);
    if (from.display && (from.videoFormat != to.videoFormat))
        AddChange(out, size, &at, "video format %s -> %s", VideoFormatText(from.videoFormat),
                  VideoFormatText(to.videoFormat));
    if (from.colour && (from.primaries != to.primaries || from.transfer != to.transfer ||
                        from.matrix != to.matrix))
        AddChange(out, size, &at, "colour %u/%u/%u -> %u/%u/%u", (unsigned)from.primaries,
                  (unsigned)from.transfer, (unsigned)from.matrix, (unsigned)to.primaries,
                  (unsigned)to.transfer, (unsigned)to.matrix);
    if (from.display && (from.displayWidth != to.displayWidth ||
                         from.displayHeight != to.displayHeight))
        AddChange(out, size, &at, "display %ux%u -> %ux%u", (unsigned)from.displayWidth,
                  (unsigned)from.displayHeight, (unsigned)to.displayWidth,
                  (unsigned)to.displayHeight);
    if (at == 0)
        snprintf(out, size, "bits of the sequence layer given");  // a frame_rate_extension cleared
}

static void NoteChange(FileRun &run, const HeaderSite &site, const SeqDescription &from,
                       const SeqDescription &to)
{
    char text[CHANGE_TEXT_MAX];
    ChangeText(from, to, run.mpeg, text, sizeof text);
    if (Options.verbose)
        ConsoleLog("Offset %llu (0x%08llX): %s", (unsigned long long)site.start,
                   (unsigned long long)site.start, text);
    for (int i = 0; i < run.ways; i++)
        if (strcmp(run.way[i].text, text) == 0) {
            run.way[i].headers++;
            return;
        }
    if (run.ways < CHANGE_WAYS_MAX) {
        snprintf(run.way[run.ways].text, sizeof run.way[run.ways].text, "%s", text);
        run.way[run.ways++].headers = 1;
    } else
        run.otherHeaders++;
}

static void PrintChanges(const FileRun &run)
{
    for (int i = 0; i < run.ways; i++)
        Out("  %s in %llu header%s\n", run.way[i].text, (unsigned long long)run.way[i].headers,
            Plural(run.way[i].headers));
    if (run.otherHeaders)
        Out("  and %llu header%s changed in other ways\n",
            (unsigned long long)run.otherHeaders, Plural(run.otherHeaders));
}

static void OnChunk(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n, uint64_t size)
{
    FileRun &run = *(FileRun *)ctx;
    if (run.hashing && !HashChunk(&run.hash, offset, buf, n))
        run.hashing = false;  // a gap: hashed in a pass of its own
    ConsoleProgress(offset, size);
}

// A header (and its extensions) that changes, noted for a dry run: the n
// bytes from its start code on as found and as patched (n 12: the header
// alone, as the walk without extensions hands it).
static void Changes(FileRun &run, const HeaderSite &site, const uint8_t *found,
                    const uint8_t *patched, uint32_t n)
{
    run.patchedAny = true;
    run.lastPatched = site.start;
    if (!Options.dryRun)
        return;
    SeqDescription from, to;
    if (n > 4 + SEQ_HEADER_BYTES) {
        DescribeSequence(found, n, &from);
        DescribeSequence(patched, n, &to);
    } else {
        DescribeWord(ReadSeqWord(found + 4), &from);
        DescribeWord(ReadSeqWord(patched + 4), &to);
    }
    NoteChange(run, site, from, to);
}

// The pending ranges to the disk in the record, then to the file: false
// when they could not all be written (told), or a stop came first. The run
// is stopped then; in a plan it is called on a reading lane, one call at a
// time, and the run reads through a handle of its own.
static bool WriteJournal(FileRun &run)
{
    if (run.journalFailed || run.journalStopped)
        return false;
    if (!RecordMakeDurable(run.record)) {
        run.journalFailed = run.recordFailed = true;
        StopAsked.store(true);
        return false;
    }
    ApplyWatch watch = {&StopAsked, nullptr, nullptr};
    bool ok = ApplyJournal(run.record, run.file, run.size, run.path, &watch, &run.applied);
    if (run.applied.attempted)
        run.record->wroteFile = true;
    if (!ok) {
        run.journalFailed = true;
        StopAsked.store(true);
    }
    run.journalStopped = run.applied.stopped;
    return ok && !run.applied.stopped;
}

static void JournalWhenFull(FileRun &run)
{
    if (run.record && RecordJournalFull(run.record))
        WriteJournal(run);
}

static void OnHeader(void *ctx, const HeaderSite &site, uint64_t, const uint8_t *patched)
{
    FileRun &run = *(FileRun *)ctx;
    if (run.plan->ext.fields)
        return;  // told with its extensions
    if (memcmp(site.bytes, patched, SEQ_HEADER_BYTES) == 0)
        return;  // already as asked: neither written nor recorded
    if (run.record)
        RecordHeader(run.record, site, patched);
    uint8_t found[4 + SEQ_HEADER_BYTES], changed[4 + SEQ_HEADER_BYTES];
    memcpy(found + 4, site.bytes, SEQ_HEADER_BYTES);
    memcpy(changed + 4, patched, SEQ_HEADER_BYTES);
    Changes(run, site, found, changed, sizeof found);
    JournalWhenFull(run);
}

static void OnExtensions(void *ctx, const HeaderSite &site, uint64_t number,
                         const uint8_t *patched, uint32_t notes)
{
    FileRun &run = *(FileRun *)ctx;
    if (number == 1)
        run.firstNotes = notes;
    run.rateExtCleared += (notes & NOTE_RATE_EXT_CLEARED) != 0;
    run.noDisplay += (notes & NOTE_NO_DISPLAY) != 0;
    run.noColour += (notes & NOTE_NO_COLOUR) != 0;
    run.noSeqExt += (notes & NOTE_NO_SEQ_EXT) != 0;
    if (memcmp(site.site, patched, site.siteLen) == 0)
        return;
    if (run.record)
        RecordSite(run.record, site, patched);
    Changes(run, site, site.site, patched, site.siteLen);
    JournalWhenFull(run);
}

static void OnEvent(void *ctx, const RunEvent &event)
{
    ConsoleRunEvent(((FileRun *)ctx)->path, event);
}

// The engine's run over path with the file's plan, written or only planned
// (into the record when there is one).
static void PatchPath(const char *path, const SeqPlan &plan, bool write, PatchSummary *summary)
{
    ConsoleLog("%s", "");
    ConsoleLog("Scan [%s]...", path);
    Run.hashing = Run.record != nullptr;
    HashBegin(&Run.hash);
    RunRequest request = {path,     plan.word, plan.fields, !Options.first, write, true, &StopAsked,
                          plan.ext, Run.reader != NO_FILE ? &Run.reader : &Run.file, true};
    RunObserver observer = {OnChunk, OnHeader, OnEvent, &Run, OnExtensions};
    PatchStream(request, observer, summary);
    ConsoleEndFile();
}

// Why a file does not take the values given: it is patched with all of
// them or not at all.
static void TellRefusal(const char *path, const SeqPlan &plan)
{
    switch (plan.refusal) {
    case REQUEST_ASPECT_RESERVED:
        FileError(path, "aspect code %u is reserved in MPEG-2 (it takes 4:3, 16:9, 1:1 or "
                        "2.21:1); not patched",
                  (unsigned)Options.request.aspect);
        break;
    case REQUEST_ASPECT_UNTOLD:
        FileError(path, "aspect code %u is for MPEG-1 only, and whether this stream is MPEG-1 "
                        "cannot be told; not patched",
                  (unsigned)Options.request.aspect);
        break;
    case REQUEST_MPEG1_ASPECT_LINES:
        FileError(path, "MPEG-1 at %u lines: an aspect name maps to a pel aspect code only at "
                        "288 or 576 lines (625-line: 4:3 is code 8, 16:9 code 3) or 240 or 480 "
                        "(525-line: 4:3 code 12, 16:9 code 6); give a code 1 to 14",
                  (unsigned)plan.height);
        break;
    case REQUEST_MPEG1_BIT_RATE:
        FileError(path, "MPEG-1 keeps bit_rate in 18 bits: at most 104857200 bit/s; nothing "
                        "patched");
        break;
    case REQUEST_MPEG1_VBV:
        FileError(path, "MPEG-1 keeps vbv_buffer_size in 10 bits: %u is above 1023",
                  (unsigned)Options.request.vbv);
        break;
    case REQUEST_MPEG1_DISPLAY:
        FileError(path, "no sequence display extension: one is not added in place (MPEG-1 has "
                        "none)");
        break;
    case REQUEST_NO_DISPLAY:
        FileError(path, "no sequence display extension: one is not added in place; nothing "
                        "patched");
        break;
    case REQUEST_NO_COLOUR:
        FileError(path, "no colour description in the sequence display extension: one is not "
                        "added in place; nothing patched");
        break;
    case REQUEST_NO_SEQ_EXT_VBV:
        FileError(path, "no sequence extension found after the first header: a VBV size above "
                        "1023 needs its vbv_buffer_size_extension; nothing patched");
        break;
    case REQUEST_NO_SEQ_EXT_BIT_RATE:
        FileError(path, "no sequence extension found after the first header: a bit rate above "
                        "104857200 bit/s needs its bit_rate_extension; nothing patched");
        break;
    }
}

// What the headers' patch could not do, or did beyond the values asked.
static void PrintNotes(const FileRun &run)
{
    if (Options.quiet)
        return;
    if (run.rateExtCleared)
        Out("%s: frame_rate_extension was not 0 in %llu header%s: set to 0, the rate is the "
            "code's\n",
            ShownName(run.path), (unsigned long long)run.rateExtCleared,
            Plural(run.rateExtCleared));
    if (run.noDisplay)
        Out("%s: %llu header%s without a sequence display extension: display values not "
            "written there (one is not added in place)\n",
            ShownName(run.path), (unsigned long long)run.noDisplay, Plural(run.noDisplay));
    if (run.noColour)
        Out("%s: %llu header%s without a colour description: colour not written there\n",
            ShownName(run.path), (unsigned long long)run.noColour, Plural(run.noColour));
    if (run.noSeqExt)
        Out("%s: %llu header%s without a sequence extension found: only the header's bits "
            "written there\n",
            ShownName(run.path), (unsigned long long)run.noSeqExt, Plural(run.noSeqExt));
}

static void RecordFailed()
{
    char text[256];
    SystemErrorText(Record.error, text, sizeof text);
    FileError(Options.undoPath, Record.creating ? "cannot create the undo record: %s"
                                                : "cannot write the undo record: %s",
              text);
}

// The hash of the file's original bytes: from the plan's own reads when
// they covered the file, else (--first) from a pass of its own.
static bool HashOf(const char *path, uint64_t size, uint64_t *hash)
{
    if (Run.hashing && Run.hash.hashedTo == size) {
        *hash = HashEnd(&Run.hash);
        return true;
    }
    uint32_t error = 0;
    bool ok = HashWholeFile(Run.file, hash, &error);
    if (!ok) {
        char text[256];
        SystemErrorText(error, text, sizeof text);
        FileError(path, "cannot read: %s", text);
    }
    return ok;
}

enum { PLAN_FAILED, PLAN_DONE, PLAN_STOPPED };

static void ShowWriting(void *, uint64_t pos, uint64_t size)
{
    ConsoleProgress(pos, size);
}

// The rest of the file into the hash of a plan cut short: no write of the
// journal lies past what the plan hashed, as a chunk is hashed before it
// is walked.
static bool HashRest(const char *path, uint64_t *hash)
{
    uint32_t error = 0;
    if (!Run.hashing)
        return false;  // the section stays cut: undo puts back what it holds
    if (HashFrom(&Run.hash, Run.file, &error)) {
        *hash = HashEnd(&Run.hash);
        return true;
    }
    char text[256];
    SystemErrorText(error, text, sizeof text);
    FileError(path, "cannot read: %s", text);
    return false;
}

// A plan given up after the journal wrote to the file: the section ends as
// a whole one, so that undo puts back what was written.
static void EndCutSection(const char *path, int kind)
{
    uint64_t hash = 0;
    bool empty = false;
    if (!Run.recordFailed && HashRest(path, &hash) &&
        !RecordEndFile(&Record, kind, hash, &empty))
        RecordFailed();
}

static int TellJournalStopped(const char *path)
{
    if (Run.applied.written == 0) {
        FileError(path, "stopped (%s) before any byte range was written; the file is as it was",
                  StopName());
        return PLAN_STOPPED;
    }
    FileError(path, "stopped (%s) after %llu of its byte ranges: the file now declares "
                    "the new values up to offset %llu and the old ones after it; "
                    "'qvpatch undo %s' puts it back as it was",
              StopName(), (unsigned long long)Run.applied.written,
              (unsigned long long)Run.applied.lastPos,
              Options.undoPath);
    return PLAN_STOPPED;
}

// After the plan: the journal's last group, or the ending of a plan cut
// short.
static int PlanEnding(const char *path, PatchSummary &summary)
{
    if (Run.journalFailed || Run.journalStopped || summary.ending == PATCH_ABORTED) {
        if (Run.journalFailed)
            StopAsked.store(false);  // the run's own stop, not the user's
        bool wrote = Run.applied.attempted != 0;
        if (wrote)
            EndCutSection(path, summary.kind);
        else
            RecordDropFile(&Record);
        if (Run.recordFailed) {
            RecordFailed();
            FileError(path, wrote ? "stopped after %llu of its byte ranges, which the undo "
                                    "record holds" : "not patched",
                      (unsigned long long)Run.applied.written);
        }
        if (Run.journalFailed)
            return PLAN_FAILED;
        if (wrote)
            return TellJournalStopped(path);
        FileError(path, "stopped (%s) while planning; nothing written to it", StopName());
        return PLAN_STOPPED;
    }
    if (summary.ending == PATCH_FAILED) {
        bool wrote = Run.applied.attempted != 0;
        if (wrote)
            EndCutSection(path, summary.kind);
        else
            RecordDropFile(&Record);
        RunFailed(path, summary);
        return PLAN_FAILED;
    }
    uint64_t hash = 0;
    if (!HashOf(path, Run.size, &hash)) {
        RecordDropFile(&Record);
        return PLAN_FAILED;
    }
    bool empty = false;
    if (!RecordEndFile(&Record, summary.kind, hash, &empty)) {
        RecordFailed();
        FileError(path, Run.applied.attempted ? "stopped after %llu of its byte ranges, which "
                                                "the undo record holds" : "not patched",
                  (unsigned long long)Run.applied.written);
        return PLAN_FAILED;
    }
    if (empty)
        return PLAN_DONE;
    ConsoleBeginFile(path);
    ConsoleStage("writing");
    ApplyWatch watch = {&StopAsked, ShowWriting, nullptr};
    bool ok = ApplyJournal(&Record, Run.file, Run.size, path, &watch, &Run.applied);
    ConsoleEndFile();
    if (Run.applied.attempted)
        Record.wroteFile = true;
    if (ok && Run.applied.stopped)
        return TellJournalStopped(path);
    return ok ? PLAN_DONE : PLAN_FAILED;
}

// The plan of this file into the record as a journal: each group of ranges
// made durable there, then written; the last group after the hash and the
// end line.
static int PlanAndApply(const char *path, const ProbeVerdict &probed, const SeqPlan &plan,
                        PatchSummary *summary)
{
    char full[CLI_PATH_MAX];
    if (!FullPath(path, full, sizeof full)) {
        FileError(path, "the name is too long for an undo record");
        return PLAN_FAILED;
    }
    if (strpbrk(full, "\r\n")) {
        FileError(path, "a name with a line break cannot go in an undo record");
        return PLAN_FAILED;
    }
    Run.reader = FileOpenTwin(Run.file, path, false);
    if (Run.reader == NO_FILE) {
        char text[256];
        SystemErrorText(FileLastError(), text, sizeof text);
        FileError(path, "cannot open: %s", text);
        return PLAN_FAILED;
    }
    Run.size = probed.size;
    RecordBeginFile(&Record, probed.size, full);
    ConsoleStage("planning");
    PatchPath(path, plan, false, summary);
    FileClose(Run.reader);
    Run.reader = NO_FILE;
    // The file is not flushed: each range on the disk holds its old bytes or
    // its new ones, and the record, durable first, undoes either.
    return PlanEnding(path, *summary);
}

// A run the stop flag ended, without a record: how far it got.
static void TellStopped(const char *path, const PatchSummary &summary)
{
    if (Options.dryRun)
        FileError(path, "stopped (%s); nothing written", StopName());
    else if (!Run.patchedAny)
        FileError(path, "stopped (%s) before any header was written; the file is as it was",
                  StopName());
    else
        FileError(path, "stopped (%s) after %llu header%s patched: the file now declares the "
                        "new values up to the header at offset %llu and the old ones after it; "
                        "the same patch command again finishes it",
                  StopName(), (unsigned long long)summary.patched, Plural(summary.patched),
                  (unsigned long long)Run.lastPatched);
}

// One file from its probe to its last write, on one handle.
static int PatchOpen(const char *path, FileHandle file, const ProbeVerdict &probed)
{
    SeqPlan plan;
    PlanRequest(Options.request, probed.first, &plan);
    if (plan.refusal != REQUEST_OK) {
        TellRefusal(path, plan);
        return EXIT_FAILED;
    }
    if (plan.mpeg1Aspect)
        ConsoleLog("%s: MPEG-1, %u lines (%s): aspect written as pel aspect code %u (%1.4f)",
                   path, (unsigned)plan.height,
                   LineFamily(plan.height) == LINES_625 ? "625-line" : "525-line",
                   (unsigned)plan.mpeg1Aspect, AspectTable[plan.mpeg1Aspect].pel);
    memset(&Run, 0, sizeof Run);
    Run.file = file;
    Run.reader = NO_FILE;
    Run.path = path;
    Run.mpeg = probed.first.mpeg;
    Run.plan = &plan;
    Run.record = Options.undoPath ? &Record : nullptr;
    uint64_t began = MonotonicMs();
    ConsoleBeginFile(path);
    PatchSummary summary;
    if (Options.undoPath) {
        int done = PlanAndApply(path, probed, plan, &summary);
        if (done != PLAN_DONE)
            return done == PLAN_STOPPED ? StopStatus() : EXIT_FAILED;
    } else {
        PatchPath(path, plan, !Options.dryRun, &summary);
        if (summary.ending == PATCH_ABORTED) {
            TellStopped(path, summary);
            return StopStatus();
        }
        if (summary.ending == PATCH_FAILED)
            return RunFailed(path, summary);
    }
    // A stop that came as the run ended found nothing left to stop: the
    // run is told as done, and the stop wins over the line that says so.
    if (StopAsked.load()) {
        if (Options.dryRun)
            FileError(path, "stopped (%s) as the run ended; nothing written", StopName());
        else
            FileError(path, "stopped (%s) as the run ended, with nothing left to write: %llu "
                            "header%s patched, the file declares the new values throughout",
                      StopName(), (unsigned long long)summary.patched, Plural(summary.patched));
        return StopStatus();
    }
    if (Options.quiet)
        return EXIT_OK;
    Out("%s: %llu %s, %llu already as asked, %llu of another height, %llu bytes, %.2f s%s\n",
        ShownName(path), (unsigned long long)summary.patched,
        Options.dryRun ? "to patch" : "patched",
        (unsigned long long)summary.unchanged, (unsigned long long)summary.skipped,
        (unsigned long long)summary.size, (double)(MonotonicMs() - began) / 1000.0,
        Options.dryRun ? " (dry run: nothing written)" : "");
    if (Options.dryRun)
        PrintChanges(Run);
    PrintNotes(Run);
    return EXIT_OK;
}

static int PatchOne(const char *path)
{
    ProbeVerdict probed;
    char reason[REASON_MAX];
    FileHandle file = NO_FILE;
    if (!ProbeForCommand(path, !Options.dryRun, &probed, reason, sizeof reason, &file)) {
        FileError(path, "%s", reason);
        return EXIT_FAILED;
    }
    int status = PatchOpen(path, file, probed);
    FileClose(file);
    return status;
}

// An existing record of 0 bytes or of its first line alone.
static bool LeftEmpty(const char *path)
{
    FileHandle file = FileOpenRead(path);
    if (file == NO_FILE)
        return false;
    RecordSection section;
    RecordDamage damage;
    int count = 0;
    bool empty = RecordSections(file, &section, 1, &count, &damage) == RECORD_EMPTY;
    FileClose(file);
    return empty;
}

int CommandPatch()
{
    uint32_t exists = 0;
    if (Options.undoPath && PathExists(Options.undoPath, &exists)) {
        char text[256];
        SystemErrorText(exists, text, sizeof text);
        FileError(Options.undoPath, "cannot create the undo record: %s; nothing patched%s",
                  text, LeftEmpty(Options.undoPath)
                            ? " (it holds no file: a patch stopped before it wrote left it; "
                              "remove it and run the command again)"
                            : "");
        return EXIT_FAILED;
    }
    if (Options.undoPath)
        RecordStart(&Record, Options.undoPath);
    CatchStop(&StopAsked);
    int status = EXIT_OK;
    int i = 0;
    for (; i < Options.fileCount && !StopAsked.load(); i++) {
        int one = PatchOne(Options.files[i]);
        if (one != EXIT_OK && status != StopStatus())
            status = one;
    }
    if (StopAsked.load()) {
        status = StopStatus();
        int left = Options.fileCount - i;
        char more[64] = "";
        if (left > 1)
            snprintf(more, sizeof more, ", nor the %d file%s after it", left - 1,
                     left > 2 ? "s" : "");
        if (left)
            FileError(Options.files[i], "not started (%s)%s", StopName(), more);
    }
    if (Options.undoPath)
        RecordClose(&Record);
    return status;
}
