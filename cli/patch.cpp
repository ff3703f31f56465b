// qvpatch patch: the engine's run over each file. A dry run and a run with
// an undo record only plan the writes (request.write false); with a record
// the plan goes to it as a journal in the same pass: each group of ranges
// is made durable there, then exactly those bytes are written. Ctrl-C
// stops the run at its next chunk (or range); a second one ends the
// process at once.
#include "cli/console.h"
#include "cli/filehash.h"
#include "cli/probe.h"
#include "cli/qvpatch.h"
#include "cli/record.h"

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
    FileHandle file;       // open for the whole command on the file
    FileHandle reader;     // a twin the plan reads through while the journal writes
    uint64_t size;         // as probed
    int mpeg;
    bool told;             // the run proper (not a look at the first header)
    RecordWriter *record;  // the plan goes here; null without --undo
    const ExtTarget *ext;  // the extension values; fields 0 for none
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

static SeqHeaderWord GivenFields(SeqHeaderWord word)
{
    return MergeSeqWord(0, word, Options.fields);
}

// "size 352x576 -> 720x576, aspect 4:3 -> 16:9, bit rate 15000000 -> 9800000"
static void ChangeText(SeqHeaderWord from, int mpeg, char *out, size_t size)
{
    SeqHeaderWord to = MergeSeqWord(from, Options.target, Options.fields);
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
    SeqHeaderWord from = GivenFields(word);
    if (Options.verbose) {
        char text[160];
        ChangeText(word, run.mpeg, text, sizeof text);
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
        ChangeText(run.way[i].from, run.mpeg, text, sizeof text);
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
    if (Options.dryRun && run.told)
        NoteChange(run, site, ReadSeqWord(site.bytes));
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
    if (run.record && run.told && RecordJournalFull(run.record))
        WriteJournal(run);
}

static void OnHeader(void *ctx, const HeaderSite &site, uint64_t, const uint8_t *patched)
{
    FileRun &run = *(FileRun *)ctx;
    if (run.ext->fields)
        return;  // told with its extensions
    if (memcmp(site.bytes, patched, SEQ_HEADER_BYTES) == 0)
        return;  // already as asked: neither written nor recorded
    if (run.record)
        RecordHeader(run.record, site, patched);
    Changes(run, site);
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
    Changes(run, site);
    JournalWhenFull(run);
}

static void OnEvent(void *ctx, const RunEvent &event)
{
    ConsoleRunEvent(((FileRun *)ctx)->path, event);
}

// The values written to one file: the options', with MPEG-1's aspect code
// for a name.
struct FileTarget {
    SeqHeaderWord word;
    ExtTarget ext;
};

// The engine's run over path with the file's target: written, or only
// planned. Told (run->told): chunks, headers and events go to the console,
// the record and the dry run's count; else only the notes of its headers.
static void RunOver(const char *path, const FileTarget &target, bool entire, bool write,
                    FileRun *run, const std::atomic<bool> *stop, PatchSummary *summary)
{
    run->ext = &target.ext;
    RunRequest request = {path, target.word, Options.fields, entire, write, true, stop,
                          target.ext, run->reader != NO_FILE ? run->reader : run->file, true};
    RunObserver observer = {OnChunk, OnHeader, OnEvent, run, OnExtensions};
    if (!run->told)
        observer = {nullptr, nullptr, nullptr, run, OnExtensions};
    PatchStream(request, observer, summary);
}

// The run proper over path: written, or only planned (into the record
// when there is one).
static void PatchPath(const char *path, const FileTarget &target, bool write,
                      PatchSummary *summary)
{
    ConsoleLog("%s", "");
    ConsoleLog("Scan [%s]...", path);
    Run.told = true;
    Run.hashing = Run.record != nullptr;
    HashBegin(&Run.hash);
    RunOver(path, target, !Options.first, write, &Run, &StopAsked, summary);
    ConsoleEndFile();
}

// The options as one file takes them, or false with the reason told: a
// file is patched with every value given or not at all. MPEG-1 names its
// aspect codes by line count and has no extensions; the display values
// need the first header's display extension (and, for colour, its colour
// description), which is never added in place.
static bool TargetForFile(const char *path, const ProbeVerdict &probed, FileTarget *target)
{
    target->word = Options.target;
    target->ext = Options.ext;
    // The height the stream will have: its own, or the one given.
    uint32_t height = GetField((Options.fields & PATCH_HEIGHT) ? Options.target : probed.word,
                               FIELD_HEIGHT);
    if (probed.mpeg == 1) {
        if (Options.aspectName) {
            uint32_t code = Mpeg1AspectFor(Options.aspectName, height);
            if (code == 0) {
                FileError(path, "MPEG-1 at %u lines: an aspect name maps to a pel aspect code "
                          "only at 288 or 576 lines (625-line: 4:3 is code 8, 16:9 code 3) or "
                          "240 or 480 (525-line: 4:3 code 12, 16:9 code 6); give a code 1 to 14",
                          (unsigned)height);
                return false;
            }
            target->word = SetField(target->word, FIELD_ASPECT, code);
            ConsoleLog("%s: MPEG-1, %u lines (%s): aspect written as pel aspect code %u (%1.4f)",
                       path, (unsigned)height,
                       LineFamily(height) == LINES_625 ? "625-line" : "525-line",
                       (unsigned)code, PelAspectTable[code]);
        }
        if ((Options.ext.fields & EXT_SET_BIT_RATE) && Options.ext.bitRateExt) {
            FileError(path, "MPEG-1 keeps bit_rate in 18 bits: at most 104857200 bit/s; nothing "
                            "patched");
            return false;
        }
        if ((Options.ext.fields & EXT_SET_VBV) && Options.ext.vbv > VBV_MAX_MPEG1) {
            FileError(path, "MPEG-1 keeps vbv_buffer_size in 10 bits: %u is above 1023",
                      (unsigned)Options.ext.vbv);
            return false;
        }
        if (Options.ext.fields & EXT_SET_IN_DISPLAY) {
            FileError(path, "no sequence display extension: one is not added in place "
                      "(MPEG-1 has none)");
            return false;
        }
        return true;
    }
    // Values whose high bits live in the sequence extension need one.
    bool bigVbv = (Options.ext.fields & EXT_SET_VBV) && Options.ext.vbv > VBV_MAX_MPEG1;
    bool bigRate = (Options.ext.fields & EXT_SET_BIT_RATE) && Options.ext.bitRateExt;
    if (!(Options.ext.fields & EXT_SET_IN_DISPLAY) && !bigVbv && !bigRate)
        return true;
    // The first header as the run meets it, planned only and not told.
    FileRun first;
    memset(&first, 0, sizeof first);
    first.path = path;
    first.file = Run.file;
    first.reader = NO_FILE;
    PatchSummary summary;
    RunOver(path, *target, false, false, &first, nullptr, &summary);
    if (summary.ending != PATCH_COMPLETED)
        return true;  // the run proper tells what went wrong
    const char *missing = nullptr;
    if (first.firstNotes & NOTE_NO_DISPLAY)
        missing = "no sequence display extension: one is not added in place";
    else if (first.firstNotes & NOTE_NO_COLOUR)
        missing = "no colour description in the sequence display extension: one is not added in "
                  "place";
    else if (first.firstNotes & NOTE_NO_SEQ_EXT)
        missing = bigVbv ? "no sequence extension found after the first header: a VBV size above "
                           "1023 needs its vbv_buffer_size_extension"
                         : "no sequence extension found after the first header: a bit rate above "
                           "104857200 bit/s needs its bit_rate_extension";
    if (missing) {
        FileError(path, "%s; nothing patched", missing);
        return false;
    }
    return true;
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
    FileError(path, "stopped (Ctrl-C) after %llu of its byte ranges: the file now declares "
                    "the new values up to offset %llu and the old ones after it; "
                    "'qvpatch undo %s' puts it back as it was",
              (unsigned long long)Run.applied.written, (unsigned long long)Run.applied.lastPos,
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
        FileError(path, "stopped (Ctrl-C) while planning; nothing written to it");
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
static int PlanAndApply(const char *path, const ProbeVerdict &probed, const FileTarget &target,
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
    PatchPath(path, target, false, summary);
    FileClose(Run.reader);
    Run.reader = NO_FILE;
    int done = PlanEnding(path, *summary);
    if (Run.applied.attempted && !FileFlush(Run.file)) {
        char text[256];
        SystemErrorText(FileLastError(), text, sizeof text);
        FileError(path, "cannot flush to the disk: %s", text);
        done = PLAN_FAILED;
    }
    return done;
}

// MPEG-2 reserves aspect codes 5 to 15 (ISO/IEC 13818-2 table 6-3); MPEG-1
// has pel aspect ratios for 1 to 14 (ISO/IEC 11172-2 2.4.3.2).
static bool AspectFits(const char *path, int mpeg)
{
    uint32_t code = GetField(Options.target, FIELD_ASPECT);
    if (!(Options.fields & PATCH_ASPECT) || code <= 4 || mpeg == 1)
        return true;
    FileError(path, mpeg == 2 ? "aspect code %u is reserved in MPEG-2 (it takes 4:3, 16:9, 1:1 "
                                "or 2.21:1); not patched"
                              : "aspect code %u is for MPEG-1 only, and whether this stream is "
                                "MPEG-1 cannot be told; not patched",
              (unsigned)code);
    return false;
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

// One file from its probe to its last write, on one handle.
static int PatchOpen(const char *path, FileHandle file, const ProbeVerdict &probed)
{
    memset(&Run, 0, sizeof Run);
    Run.file = file;
    Run.reader = NO_FILE;
    if (!AspectFits(path, probed.mpeg))
        return EXIT_FAILED;
    FileTarget target;
    if (!TargetForFile(path, probed, &target))
        return EXIT_FAILED;
    Run.path = path;
    Run.mpeg = probed.mpeg;
    Run.record = Options.undoPath ? &Record : nullptr;
    uint64_t began = MonotonicMs();
    ConsoleBeginFile(path);
    PatchSummary summary;
    if (Options.undoPath) {
        int done = PlanAndApply(path, probed, target, &summary);
        if (done != PLAN_DONE)
            return done == PLAN_STOPPED ? EXIT_STOPPED : EXIT_FAILED;
    } else {
        PatchPath(path, target, !Options.dryRun, &summary);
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
