// qvpatch patch: the engine's run over each file. A dry run and a run with
// an undo record only plan the writes (request.write false); with a record
// the plan goes to it and is flushed first, then exactly the recorded bytes
// are written.
#include "cli/console.h"
#include "cli/probe.h"
#include "cli/qvpatch.h"
#include "cli/record.h"

#include "engine/platform.h"
#include "engine/run.h"

#include <stdio.h>
#include <string.h>

static RecordWriter Record;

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

struct FileRun {
    const char *path;
    RecordWriter *record;  // the plan goes here; null without --undo
    const ExtTarget *ext;  // the extension values; fields 0 for none
    // What the patch of the headers could not do, or did beyond the values
    // asked: headers counted by note (seqext.h NOTE_ bits).
    uint64_t rateExtCleared, noDisplay, noColour, noSeqExt;
    uint32_t firstNotes;  // the first header's
};

static void OnChunk(void *, uint64_t offset, const uint8_t *, uint32_t, uint64_t size)
{
    ConsoleProgress(offset, size);
}

static void OnHeader(void *ctx, const HeaderSite &site, uint64_t, const uint8_t *patched)
{
    FileRun &run = *(FileRun *)ctx;
    if (run.record && !run.ext->fields)
        RecordHeader(run.record, site, patched);
}

static void OnExtensions(void *ctx, const HeaderSite &site, uint64_t number,
                         const uint8_t *patched, uint32_t notes)
{
    FileRun &run = *(FileRun *)ctx;
    if (run.record)
        RecordSite(run.record, site, patched);
    if (number == 1)
        run.firstNotes = notes;
    run.rateExtCleared += (notes & NOTE_RATE_EXT_CLEARED) != 0;
    run.noDisplay += (notes & NOTE_NO_DISPLAY) != 0;
    run.noColour += (notes & NOTE_NO_COLOUR) != 0;
    run.noSeqExt += (notes & NOTE_NO_SEQ_EXT) != 0;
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
// planned (into the record when there is one); the notes of its headers in
// run.
static void RunOver(const char *path, const FileTarget &target, bool entire, bool write,
                    RecordWriter *record, FileRun *run, PatchSummary *summary, bool told = true)
{
    *run = FileRun();
    run->path = path;
    run->record = record;
    run->ext = &target.ext;
    RunRequest request = {path, target.word, Options.fields, entire, write, false, nullptr,
                          target.ext};
    RunObserver observer = {OnChunk, OnHeader, OnEvent, run, OnExtensions};
    if (!told)
        observer = {nullptr, nullptr, nullptr, run, OnExtensions};
    PatchStream(request, observer, summary);
}

static void PatchPath(const char *path, const FileTarget &target, bool write,
                      RecordWriter *record, PatchSummary *summary, FileRun *run)
{
    ConsoleLog("%s", "");
    ConsoleLog("Scan [%s]...", path);
    RunOver(path, target, !Options.first, write, record, run, summary);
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
    bool bigVbv = (Options.ext.fields & EXT_SET_VBV) && Options.ext.vbv > VBV_MAX_MPEG1;
    if (!(Options.ext.fields & EXT_SET_IN_DISPLAY) && !bigVbv)
        return true;
    // The first header as the run meets it, planned only and not told.
    FileRun first;
    PatchSummary summary;
    RunOver(path, *target, false, false, nullptr, &first, &summary, false);
    if (summary.ending != PATCH_COMPLETED)
        return true;  // the run proper tells what went wrong
    const char *missing = nullptr;
    if (first.firstNotes & NOTE_NO_DISPLAY)
        missing = "no sequence display extension: one is not added in place";
    else if (first.firstNotes & NOTE_NO_COLOUR)
        missing = "no colour description in the sequence display extension: one is not added in "
                  "place";
    else if (first.firstNotes & NOTE_NO_SEQ_EXT)
        missing = "no sequence extension found after the first header: a VBV size above 1023 "
                  "needs its vbv_buffer_size_extension";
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
        printf("%s: frame_rate_extension was not 0 in %llu header%s: set to 0, the rate is the "
               "code's\n",
               run.path, (unsigned long long)run.rateExtCleared, Plural(run.rateExtCleared));
    if (run.noDisplay)
        printf("%s: %llu header%s without a sequence display extension: display values not "
               "written there (one is not added in place)\n",
               run.path, (unsigned long long)run.noDisplay, Plural(run.noDisplay));
    if (run.noColour)
        printf("%s: %llu header%s without a colour description: colour not written there\n",
               run.path, (unsigned long long)run.noColour, Plural(run.noColour));
    if (run.noSeqExt)
        printf("%s: %llu header%s without a sequence extension found: only the header's bits "
               "written there\n",
               run.path, (unsigned long long)run.noSeqExt, Plural(run.noSeqExt));
}

// The plan of this file into the record, flushed, then applied.
static bool PlanAndApply(const char *path, const ProbeVerdict &probed, const FileTarget &target,
                         PatchSummary *summary, FileRun *run)
{
    char full[CLI_PATH_MAX];
    if (!FullPath(path, full, sizeof full)) {
        FileError(path, "the name is too long for an undo record");
        return false;
    }
    if (strpbrk(full, "\r\n")) {
        FileError(path, "a name with a line break cannot go in an undo record");
        return false;
    }
    uint64_t section = RecordBeginFile(&Record, probed.size, full);
    PatchPath(path, target, false, &Record, summary, run);
    if (summary->ending == PATCH_FAILED) {
        RunFailed(path, *summary);
        return false;
    }
    if (!RecordEndFile(&Record)) {
        char text[256];
        SystemErrorText(Record.error, text, sizeof text);
        FileError(Options.undoPath, "cannot write the undo record: %s", text);
        FileError(path, "not patched");
        return false;
    }
    ApplyResult applied;
    char recorded[CLI_PATH_MAX];
    return ApplySection(Record.file, section, APPLY_PATCH, path, &applied, recorded, sizeof recorded);
}

static int PatchOne(const char *path)
{
    ProbeVerdict probed;
    char reason[REASON_MAX];
    if (!ProbeForCommand(path, !Options.dryRun, &probed, reason, sizeof reason)) {
        FileError(path, "%s", reason);
        return EXIT_FAILED;
    }
    FileTarget target;
    if (!TargetForFile(path, probed, &target))
        return EXIT_FAILED;
    uint64_t began = MonotonicMs();
    ConsoleBeginFile(path);
    PatchSummary summary;
    FileRun run;
    if (Options.undoPath) {
        if (!PlanAndApply(path, probed, target, &summary, &run))
            return EXIT_FAILED;
    } else {
        PatchPath(path, target, !Options.dryRun, nullptr, &summary, &run);
        if (summary.ending == PATCH_FAILED)
            return RunFailed(path, summary);
    }
    if (!Options.quiet)
        printf("%s: %llu header%s %s, %llu skipped (another height), %llu bytes, %.2f s%s\n", path,
               (unsigned long long)summary.patched, Plural(summary.patched),
               Options.dryRun ? "to patch" : "patched", (unsigned long long)summary.skipped,
               (unsigned long long)summary.size, (double)(MonotonicMs() - began) / 1000.0,
               Options.dryRun ? " (dry run: nothing written)" : "");
    PrintNotes(run);
    return EXIT_OK;
}

int CommandPatch()
{
    if (Options.undoPath && !RecordCreate(&Record, Options.undoPath)) {
        char text[256];
        SystemErrorText(Record.error, text, sizeof text);
        FileError(Options.undoPath, "cannot create the undo record: %s; nothing patched", text);
        return EXIT_FAILED;
    }
    if (Options.undoPath)
        FlushFolderOf(Options.undoPath);
    int status = ForEachFile(PatchOne);
    if (Options.undoPath)
        RecordClose(&Record);
    return status;
}
