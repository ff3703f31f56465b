// qvpatch undo: every file of a record put back, the last patched first,
// as a log is undone.
#include "cli/console.h"
#include "cli/output.h"
#include "cli/qvpatch.h"
#include "cli/record.h"
#include "cli/recordread.h"

#include <atomic>
#include <stdio.h>

enum { UNDO_FILES_MAX = 65536 };
// Sections and Checked share their index: Checked[i] is the first result for Sections[i]. They
// follow the record's order, so walking down from count - 1 meets the last patched file first.
static RecordSection Sections[UNDO_FILES_MAX];
static int Checked[UNDO_FILES_MAX];  // UNDO_ each section's first check gave
static std::atomic<bool> StopAsked;  // set by the first Ctrl-C or SIGTERM (CatchStop)

static void ShowUndoing(void *, uint64_t pos, uint64_t size)
{
    ConsoleProgress(pos, size);
}

// What an undo would put back, file by file, the last patched first; the
// refusals told as they come.
static int ListDryRun(FileHandle record, int count, int status)
{
    // The check in CommandUndo ran with errors held; this second pass over the sections runs
    // without the hold, so refusals are told here. status comes in as EXIT_FAILED for a damaged
    // record and is never set back to EXIT_OK.
    ApplyResult result;
    char path[CLI_PATH_MAX];
    for (int i = count - 1; i >= 0; i--) {
        int done = UndoSection(record, Sections[i], UNDO_DRY_RUN, Options.force, nullptr,
                               &result, path, sizeof path);
        if (done != UNDO_DONE)
            status = EXIT_FAILED;
        else if (!Options.quiet && result.toRestore)
            Out("%s: %llu byte range%s to restore (dry run: nothing written)\n", ShownName(path),
                (unsigned long long)result.toRestore, result.toRestore == 1 ? "" : "s");
        else if (!Options.quiet)
            Out("%s: already as before the patch (dry run: nothing written)\n", ShownName(path));
    }
    // The record is closed here, as CommandUndo returns straight after this call.
    FileClose(record);
    return status;
}

// Where the record is damaged; undo goes on with what the sections before
// the damage, and those it cuts, prove.
static void TellDamage(const char *path, const RecordDamage &d)
{
    // Room for the longest case: the words around a read error, a line number of up to 20 digits
    // and 255 bytes of system text come to under 300.
    char what[320];
    // Codes from two enums meet in this switch: ReadLine's LINE_ statuses, passed on by
    // RecordSections, and its own DAMAGE_ codes. DAMAGE_NO_LINE is left to the default.
    switch (d.what) {
    case LINE_READ_FAILED: {
        char text[256];
        SystemErrorText(d.error, text, sizeof text);
        snprintf(what, sizeof what, "cannot read line %llu: %s", (unsigned long long)d.line,
                 text);
        break;
    }
    case LINE_TOO_LONG:
        snprintf(what, sizeof what, "line %llu is longer than any line of an undo record",
                 (unsigned long long)d.line);
        break;
    case LINE_NUL:
        snprintf(what, sizeof what, "line %llu holds a NUL byte", (unsigned long long)d.line);
        break;
    case DAMAGE_NO_END:
        snprintf(what, sizeof what, "the section of line %llu has no end line before the next "
                                    "one at line %llu",
                 (unsigned long long)d.sectionLine, (unsigned long long)d.line);
        break;
    case DAMAGE_COUNT:
        snprintf(what, sizeof what, "the end line at line %llu counts %llu byte ranges, its "
                                    "section holds %llu",
                 (unsigned long long)d.line, (unsigned long long)d.counted,
                 (unsigned long long)d.held);
        break;
    case DAMAGE_FILE_LINE_CUT:
        snprintf(what, sizeof what, "the record ends inside line %llu, which names a file: "
                                    "what was written to that file, if anything, cannot be "
                                    "undone from it",
                 (unsigned long long)d.line);
        break;
    default:
        snprintf(what, sizeof what, "line %llu is no line of an undo record",
                 (unsigned long long)d.line);
        break;
    }
    FileError(path, "damaged: %s; only what the sections before it (and a section it cuts) "
                    "prove is restored",
              what);
}

int CommandUndo()
{
    const char *recordPath = Options.undoPath;
    FileHandle record = FileOpenRead(recordPath);
    if (record == NO_FILE) {
        char text[256];
        SystemErrorText(FileLastError(), text, sizeof text);
        FileError(recordPath, "cannot open: %s", text);
        return EXIT_FAILED;
    }
    int count = 0;
    RecordDamage damage;
    int read = RecordSections(record, Sections, UNDO_FILES_MAX, &count, &damage);
    if (read == RECORD_NONE) {
        FileError(recordPath, "not an undo record of qvpatch, or a damaged one; nothing written");
        FileClose(record);
        return EXIT_FAILED;
    }
    if (read == RECORD_EMPTY) {
        // Made by a patch that was killed before it wrote to any file.
        FileError(recordPath, "not an undo record with anything in it: a patch stopped before "
                              "it wrote to any file leaves one; nothing to undo");
        FileClose(record);
        return EXIT_FAILED;
    }
    // Damage does not end the undo, but it makes the exit status EXIT_FAILED below even if every
    // listed section is restored.
    if (damage.what)
        TellDamage(recordPath, damage);
    // Every section is checked against its file before any is written: a
    // range where no patch writes makes the whole record untrustworthy.
    ApplyResult result;
    char path[CLI_PATH_MAX];
    // Held because a file refused in this pass is met again in the next one, which would tell the
    // same refusal twice.
    HoldUndoErrors(true);
    for (int i = count - 1; i >= 0; i--) {
        Checked[i] = UndoSection(record, Sections[i], Options.dryRun ? UNDO_DRY_RUN : UNDO_CHECK,
                                 Options.force, nullptr, &result, path, sizeof path);
        // Only this result ends the whole undo. Other refusals concern a single file; they stay in
        // Checked and leave the remaining files to be restored.
        if (Checked[i] == UNDO_RECORD_REFUSED) {
            HoldUndoErrors(false);
            Err("qvpatch: %s\n", HeldUndoError());
            FileError(recordPath, "refused: it names bytes that no patch writes; nothing "
                                  "written to any of its files");
            FileClose(record);
            return EXIT_FAILED;
        }
    }
    HoldUndoErrors(false);
    int status = damage.what ? EXIT_FAILED : EXIT_OK;
    if (Options.dryRun)
        return ListDryRun(record, count, status);
    // From here on a stop is a request that the loop and UndoSection look at through StopAsked. It
    // is set up after the check pass, which writes nothing.
    CatchStop(&StopAsked);
    ApplyWatch watch = {&StopAsked, ShowUndoing, nullptr};
    // Declared outside the loop because its value is needed afterwards: i is the next section to
    // start, so i + 1 sections are still untouched.
    int i = count - 1;
    for (; i >= 0 && !StopAsked.load(); i--) {
        // A file refused at first may fit now that a later section put the
        // same file (under another name) back.
        int mode = Checked[i] == UNDO_DONE ? UNDO_WRITE : UNDO_CHECK_AND_WRITE;
        // Fetched ahead of UndoSection, so that the console can name the file while it is being
        // restored.
        SectionPath(record, Sections[i], path, sizeof path);
        ConsoleBeginFile(path);
        ConsoleStage("restoring");
        int done = UndoSection(record, Sections[i], mode, Options.force, &watch, &result, path,
                               sizeof path);
        ConsoleEndFile();
        if (done == UNDO_STOPPED) {
            FileError(path, "stopped (%s) after %llu byte range%s restored; the same undo "
                            "again finishes it",
                      StopName(), (unsigned long long)result.written,
                      result.written == 1 ? "" : "s");
            // break skips the loop's own decrement, so it is done here. With five sections and a
            // stop inside index 3, i becomes 2, and the message below counts three files not
            // started (2, 1 and 0).
            i--;
            break;
        }
        // A failed file does not end the loop; the files patched before it still get their turn.
        if (done != UNDO_DONE)
            status = EXIT_FAILED;
        else if (!Options.quiet && result.written)
            Out("%s: %llu byte range%s restored\n", ShownName(path),
                (unsigned long long)result.written,
                result.written == 1 ? "" : "s");
        else if (!Options.quiet)
            Out("%s: already as before the patch, nothing written\n", ShownName(path));
    }
    // A stop replaces an earlier EXIT_FAILED with its own status, 130 or 143. If it came as the
    // last section finished, i is -1 and there is no unstarted file to report.
    if (StopAsked.load()) {
        status = StopStatus();
        if (i >= 0)
            Err("qvpatch: %s: the undo of %d more file%s not started (%s)\n", recordPath,
                i + 1, i == 0 ? "" : "s", StopName());
    }
    FileClose(record);
    return status;
}
