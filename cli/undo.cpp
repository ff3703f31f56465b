// qvpatch undo: every file of a record put back, the last patched first,
// as a log is undone.
#include "cli/console.h"
#include "cli/output.h"
#include "cli/qvpatch.h"
#include "cli/record.h"

#include <stdio.h>

enum { UNDO_FILES_MAX = 65536 };
static RecordSection Sections[UNDO_FILES_MAX];
static int Checked[UNDO_FILES_MAX];  // UNDO_ each section's first check gave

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
    if (!RecordSections(record, Sections, UNDO_FILES_MAX, &count)) {
        FileError(recordPath, "not an undo record of qvpatch, or a damaged one; nothing written");
        FileClose(record);
        return EXIT_FAILED;
    }
    if (count == 0 && !Options.quiet)
        Out("%s: nothing to undo\n", recordPath);
    // Every section is checked against its file before any is written: a
    // range where no patch writes makes the whole record untrustworthy.
    ApplyResult result;
    char path[CLI_PATH_MAX];
    HoldUndoErrors(true);
    for (int i = count - 1; i >= 0; i--) {
        Checked[i] = UndoSection(record, Sections[i], UNDO_CHECK, Options.force, &result, path,
                                 sizeof path);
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
    int status = EXIT_OK;
    for (int i = count - 1; i >= 0; i--) {
        // A file refused at first may fit now that a later section put the
        // same file (under another name) back.
        int mode = Checked[i] == UNDO_DONE ? UNDO_WRITE : UNDO_CHECK_AND_WRITE;
        int done = UndoSection(record, Sections[i], mode, Options.force, &result, path,
                               sizeof path);
        if (done != UNDO_DONE)
            status = EXIT_FAILED;
        else if (!Options.quiet && result.written)
            Out("%s: %llu byte range%s restored\n", path, (unsigned long long)result.written,
                result.written == 1 ? "" : "s");
        else if (!Options.quiet)
            Out("%s: already as before the patch, nothing written\n", path);
    }
    FileClose(record);
    return status;
}
