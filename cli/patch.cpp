// qvpatch patch: the engine's run over each file. A dry run and a run with
// an undo record only plan the writes (request.write false); with a record
// the plan goes to it and is flushed first, then exactly the recorded bytes
// are written.
#include "cli/console.h"
#include "cli/probe.h"
#include "cli/qvpatch.h"
#include "cli/record.h"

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
};

static void OnChunk(void *, uint64_t offset, const uint8_t *, uint32_t, uint64_t size)
{
    ConsoleProgress(offset, size);
}

static void OnHeader(void *ctx, const HeaderSite &site, uint64_t, const uint8_t *patched)
{
    FileRun &run = *(FileRun *)ctx;
    if (run.record)
        RecordHeader(run.record, site, patched);
}

static void OnEvent(void *ctx, const RunEvent &event)
{
    ConsoleRunEvent(((FileRun *)ctx)->path, event);
}

// The engine's run over path with the options' target: written, or only
// planned (into the record when there is one).
static void PatchPath(const char *path, bool write, RecordWriter *record, PatchSummary *summary)
{
    ConsoleLog("%s", "");
    ConsoleLog("Scan [%s]...", path);
    FileRun run = {path, record};
    RunRequest request = {path, Options.target, Options.fields, !Options.first, write, false,
                          nullptr};
    RunObserver observer = {OnChunk, OnHeader, OnEvent, &run};
    PatchStream(request, observer, summary);
    ConsoleEndFile();
}

// The plan of this file into the record, flushed, then applied.
static bool PlanAndApply(const char *path, const ProbeVerdict &probed, PatchSummary *summary)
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
    PatchPath(path, false, &Record, summary);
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
    uint64_t began = MonotonicMs();
    ConsoleBeginFile(path);
    PatchSummary summary;
    if (Options.undoPath) {
        if (!PlanAndApply(path, probed, &summary))
            return EXIT_FAILED;
    } else {
        PatchPath(path, !Options.dryRun, nullptr, &summary);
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
