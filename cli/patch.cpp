// qvpatch patch: the engine's run over each file. A dry run and a run with
// an undo record only plan the writes (RunPlan.write false); with a record
// the plan goes to it and is flushed first, then exactly the recorded bytes
// are written.
#include "cli/filehash.h"
#include "cli/probe.h"
#include "cli/qvpatch.h"
#include "cli/record.h"

#include "engine/patch.h"
#include "engine/target.h"
#include "report/console.h"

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

static void RecordFailed()
{
    char text[256];
    SystemErrorText(Record.error, text, sizeof text);
    FileError(Options.undoPath, Record.creating ? "cannot create the undo record: %s"
                                                : "cannot write the undo record: %s",
              text);
}

// The hash of the file's bytes as the plan read them.
static bool HashOf(const char *path, uint64_t *hash)
{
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

// The plan of this file into the record, flushed, then applied.
static bool PlanAndApply(const char *path, const ProbedFile &probed, PatchSummary *summary)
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
    RunPlan = {false, RecordHeader, &Record};
    PatchFile(path, !Options.first, summary);
    ConsoleEndFile();
    uint64_t hash = 0;
    if (summary->ending == PATCH_FAILED) {
        RecordDropFile(&Record);
        RunFailed(path, *summary);
        return false;
    }
    if (!HashOf(path, &hash)) {
        RecordDropFile(&Record);
        return false;
    }
    bool empty = false;
    if (!RecordEndFile(&Record, summary->kind, hash, &empty)) {
        RecordFailed();
        FileError(path, "not patched");
        return false;
    }
    if (empty)
        return true;
    ApplyResult applied;
    bool ok = ApplySection(Record.file, section, path, &applied);
    if (applied.attempted)
        Record.wroteFile = true;
    return ok;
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

static int PatchOne(const char *path)
{
    ProbedFile probed;
    if (!ProbeFile(path, !Options.dryRun, &probed)) {
        FileError(path, "%s", probed.reason);
        return EXIT_FAILED;
    }
    if (!AspectFits(path, probed.mpeg))
        return EXIT_FAILED;
    uint64_t began = MonotonicMs();
    ConsoleBeginFile(path);
    PatchSummary summary;
    if (Options.undoPath) {
        if (!PlanAndApply(path, probed, &summary))
            return EXIT_FAILED;
    } else {
        RunPlan = {!Options.dryRun, nullptr, nullptr};
        PatchFile(path, !Options.first, &summary);
        ConsoleEndFile();
        if (summary.ending == PATCH_FAILED)
            return RunFailed(path, summary);
    }
    if (!Options.quiet)
        printf("%s: %llu header%s %s, %llu skipped (another height), %llu bytes, %.2f s%s\n", path,
               (unsigned long long)summary.patched, Plural(summary.patched),
               Options.dryRun ? "to patch" : "patched", (unsigned long long)summary.skipped,
               (unsigned long long)summary.size, (double)(MonotonicMs() - began) / 1000.0,
               Options.dryRun ? " (dry run: nothing written)" : "");
    return EXIT_OK;
}

int RunPatch()
{
    TargetHeader = Options.target;
    TargetFields = Options.fields;
    uint32_t exists = 0;
    if (Options.undoPath && PathExists(Options.undoPath, &exists)) {
        char text[256];
        SystemErrorText(exists, text, sizeof text);
        FileError(Options.undoPath, "cannot create the undo record: %s; nothing patched", text);
        return EXIT_FAILED;
    }
    if (Options.undoPath)
        RecordStart(&Record, Options.undoPath);
    int status = ForEachFile(PatchOne);
    if (Options.undoPath)
        RecordClose(&Record);
    return status;
}
