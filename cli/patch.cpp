// qvpatch patch: the engine's run over each file. A dry run and a run with
// an undo record only plan the writes (request.write false); with a record
// the plan goes to it and is flushed first, then exactly the recorded bytes
// are written. Ctrl-C stops the run at its next chunk (or range); a second
// one ends the process at once.
#include "cli/console.h"
#include "cli/filehash.h"
#include "cli/output.h"
#include "cli/probe.h"
#include "cli/qvpatch.h"
#include "cli/record.h"
#include "cli/system.h"

#include "engine/platform.h"
#include "engine/run.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

static RecordWriter Record;
static std::atomic<bool> StopAsked;  // set by the first Ctrl-C (CatchStop)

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

// The changes a dry run finds, by the values the headers hold before:
// each way a header changes, and how many headers change so.
enum { CHANGE_WAYS_MAX = 16 };
struct ChangeWay {
    SeqHeaderWord from;  // the given fields as found; the rest zero
    uint64_t headers;
};

struct FileRun {
    const char *path;
    int mpeg;
    RecordWriter *record;  // the plan goes here; null without --undo
    const SeqPlan *plan;   // what the file's headers are given
    // What the patch of the headers could not do, or did beyond the values
    // asked: headers counted by note (seqext.h NOTE_ bits).
    uint64_t rateExtCleared, noDisplay, noColour, noSeqExt;
    uint32_t firstNotes;  // the first header's
    bool hashing;          // the chunks go to hash
    FileHash hash;
    bool patchedAny;       // a header was (or would be) changed
    uint64_t lastPatched;  // the start code of the last one
    int ways;
    ChangeWay way[CHANGE_WAYS_MAX];
    uint64_t otherHeaders;  // changed in ways beyond CHANGE_WAYS_MAX
};
static FileRun Run;

// "size 352x576 -> 720x576, aspect 4:3 -> 16:9, bit rate 15000000 -> 9800000"
static void ChangeText(const SeqPlan &plan, SeqHeaderWord from, int mpeg, char *out, size_t size)
{
    SeqHeaderWord to = MergeSeqWord(from, plan.word, plan.fields);
    int at = 0;
    out[0] = 0;
    const char *comma = "";
    if (GetField(from, FIELD_WIDTH) != GetField(to, FIELD_WIDTH) ||
        GetField(from, FIELD_HEIGHT) != GetField(to, FIELD_HEIGHT)) {
        at += snprintf(out + at, size - (size_t)at, "size %ux%u -> %ux%u",
                       (unsigned)GetField(from, FIELD_WIDTH), (unsigned)GetField(from, FIELD_HEIGHT),
                       (unsigned)GetField(to, FIELD_WIDTH), (unsigned)GetField(to, FIELD_HEIGHT));
        comma = ", ";
    }
    if (GetField(from, FIELD_ASPECT) != GetField(to, FIELD_ASPECT)) {
        char a[32], b[32];
        AspectText(GetField(from, FIELD_ASPECT), mpeg, a, sizeof a);
        AspectText(GetField(to, FIELD_ASPECT), mpeg, b, sizeof b);
        at += snprintf(out + at, size - (size_t)at, "%saspect %s -> %s", comma, a, b);
        comma = ", ";
    }
    if (GetField(from, FIELD_BIT_RATE) != GetField(to, FIELD_BIT_RATE))
        at += snprintf(out + at, size - (size_t)at, "%sbit rate %d -> %d", comma, BitRateOf(from),
                       BitRateOf(to));
    if (at == 0)
        snprintf(out, size, "the sequence layer fields given");
}

static void NoteChange(FileRun &run, const HeaderSite &site, SeqHeaderWord word)
{
    SeqHeaderWord from = MergeSeqWord(0, word, run.plan->fields);
    if (Options.verbose) {
        char text[160];
        ChangeText(*run.plan, word, run.mpeg, text, sizeof text);
        ConsoleLog("Offset %llu (0x%08llX): %s", (unsigned long long)site.start,
                   (unsigned long long)site.start, text);
    }
    for (int i = 0; i < run.ways; i++)
        if (run.way[i].from == from) {
            run.way[i].headers++;
            return;
        }
    if (run.ways < CHANGE_WAYS_MAX)
        run.way[run.ways++] = {from, 1};
    else
        run.otherHeaders++;
}

static void PrintChanges(const FileRun &run)
{
    for (int i = 0; i < run.ways; i++) {
        char text[160];
        ChangeText(*run.plan, run.way[i].from, run.mpeg, text, sizeof text);
        Out("  %s in %llu header%s\n", text, (unsigned long long)run.way[i].headers,
            Plural(run.way[i].headers));
    }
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

// A header (and its extensions) that changes: recorded, and noted for a dry run.
static void Changes(FileRun &run, const HeaderSite &site)
{
    run.patchedAny = true;
    run.lastPatched = site.start;
    if (Options.dryRun)
        NoteChange(run, site, ReadSeqWord(site.bytes));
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
    Changes(run, site);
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
    Changes(run, site);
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
    RunRequest request = {path,  plan.word, plan.fields, !Options.first, write, true, &StopAsked,
                          plan.ext};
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
            run.path, (unsigned long long)run.rateExtCleared, Plural(run.rateExtCleared));
    if (run.noDisplay)
        Out("%s: %llu header%s without a sequence display extension: display values not "
            "written there (one is not added in place)\n",
            run.path, (unsigned long long)run.noDisplay, Plural(run.noDisplay));
    if (run.noColour)
        Out("%s: %llu header%s without a colour description: colour not written there\n",
            run.path, (unsigned long long)run.noColour, Plural(run.noColour));
    if (run.noSeqExt)
        Out("%s: %llu header%s without a sequence extension found: only the header's bits "
            "written there\n",
            run.path, (unsigned long long)run.noSeqExt, Plural(run.noSeqExt));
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
    FileHandle file = FileOpenRead(path);
    bool ok = file != NO_FILE && HashWholeFile(file, hash, &error);
    if (file == NO_FILE)
        error = FileLastError();
    FileClose(file);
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

// The plan of this file into the record, flushed, then applied.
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
    uint64_t section = RecordBeginFile(&Record, probed.size, full);
    ConsoleStage("planning");
    PatchPath(path, plan, false, summary);
    uint64_t hash = 0;
    if (summary->ending == PATCH_FAILED || summary->ending == PATCH_ABORTED) {
        RecordDropFile(&Record);
        if (summary->ending == PATCH_ABORTED) {
            FileError(path, "stopped (Ctrl-C) while planning; nothing written to it");
            return PLAN_STOPPED;
        }
        RunFailed(path, *summary);
        return PLAN_FAILED;
    }
    if (!HashOf(path, probed.size, &hash)) {
        RecordDropFile(&Record);
        return PLAN_FAILED;
    }
    bool empty = false;
    if (!RecordEndFile(&Record, summary->kind, hash, &empty)) {
        RecordFailed();
        FileError(path, "not patched");
        return PLAN_FAILED;
    }
    if (empty)
        return PLAN_DONE;
    ConsoleBeginFile(path);
    ConsoleStage("writing");
    ApplyResult applied;
    ApplyWatch watch = {&StopAsked, ShowWriting, nullptr};
    bool ok = ApplySection(Record.file, section, path, &watch, &applied);
    ConsoleEndFile();
    if (applied.attempted)
        Record.wroteFile = true;
    if (ok && applied.stopped) {
        FileError(path, "stopped (Ctrl-C) after %llu of its byte ranges: the file now declares "
                        "the new values up to offset %llu and the old ones after it; "
                        "'qvpatch undo %s' puts it back as it was",
                  (unsigned long long)applied.written, (unsigned long long)applied.lastPos,
                  Options.undoPath);
        return PLAN_STOPPED;
    }
    return ok ? PLAN_DONE : PLAN_FAILED;
}

// A run the stop flag ended, without a record: how far it got.
static void TellStopped(const char *path, const PatchSummary &summary)
{
    if (Options.dryRun)
        FileError(path, "stopped (Ctrl-C); nothing written");
    else if (!Run.patchedAny)
        FileError(path, "stopped (Ctrl-C) before any header was written; the file is as it was");
    else
        FileError(path, "stopped (Ctrl-C) after %llu header%s patched: the file now declares the "
                        "new values up to the header at offset %llu and the old ones after it; "
                        "the same patch command again finishes it",
                  (unsigned long long)summary.patched, Plural(summary.patched),
                  (unsigned long long)Run.lastPatched);
}

static int PatchOne(const char *path)
{
    ProbeVerdict probed;
    char reason[REASON_MAX];
    if (!ProbeForCommand(path, !Options.dryRun, &probed, reason, sizeof reason)) {
        FileError(path, "%s", reason);
        return EXIT_FAILED;
    }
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
            return done == PLAN_STOPPED ? EXIT_STOPPED : EXIT_FAILED;
    } else {
        PatchPath(path, plan, !Options.dryRun, &summary);
        if (summary.ending == PATCH_ABORTED) {
            TellStopped(path, summary);
            return EXIT_STOPPED;
        }
        if (summary.ending == PATCH_FAILED)
            return RunFailed(path, summary);
    }
    if (Options.quiet)
        return EXIT_OK;
    Out("%s: %llu %s, %llu already as asked, %llu of another height, %llu bytes, %.2f s%s\n",
        path, (unsigned long long)summary.patched, Options.dryRun ? "to patch" : "patched",
        (unsigned long long)summary.unchanged, (unsigned long long)summary.skipped,
        (unsigned long long)summary.size, (double)(MonotonicMs() - began) / 1000.0,
        Options.dryRun ? " (dry run: nothing written)" : "");
    if (Options.dryRun)
        PrintChanges(Run);
    PrintNotes(Run);
    return EXIT_OK;
}

int CommandPatch()
{
    uint32_t exists = 0;
    if (Options.undoPath && PathExists(Options.undoPath, &exists)) {
        char text[256];
        SystemErrorText(exists, text, sizeof text);
        FileError(Options.undoPath, "cannot create the undo record: %s; nothing patched", text);
        return EXIT_FAILED;
    }
    if (Options.undoPath)
        RecordStart(&Record, Options.undoPath);
    CatchStop(&StopAsked);
    int status = EXIT_OK;
    int i = 0;
    for (; i < Options.fileCount && !StopAsked.load(); i++) {
        int one = PatchOne(Options.files[i]);
        if (one != EXIT_OK && status != EXIT_STOPPED)
            status = one;
    }
    if (StopAsked.load()) {
        status = EXIT_STOPPED;
        int left = Options.fileCount - i;
        char more[64] = "";
        if (left > 1)
            snprintf(more, sizeof more, ", nor the %d file%s after it", left - 1,
                     left > 2 ? "s" : "");
        if (left)
            FileError(Options.files[i], "not started (Ctrl-C)%s", more);
    }
    if (Options.undoPath)
        RecordClose(&Record);
    return status;
}
