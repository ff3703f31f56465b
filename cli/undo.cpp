// qvpatch undo: every file of a record put back, the last patched first,
// as a log is undone.
#include "cli/qvpatch.h"
#include "cli/record.h"

#include <stdio.h>

enum { UNDO_FILES_MAX = 65536 };
static RecordSection Sections[UNDO_FILES_MAX];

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
        printf("%s: nothing to undo\n", recordPath);
    int status = EXIT_OK;
    for (int i = count - 1; i >= 0; i--) {
        ApplyResult result;
        char path[CLI_PATH_MAX];
        if (!UndoSection(record, Sections[i], Options.force, &result, path, sizeof path))
            status = EXIT_FAILED;
        else if (!Options.quiet && result.written)
            printf("%s: %llu byte range%s restored\n", path, (unsigned long long)result.written,
                   result.written == 1 ? "" : "s");
        else if (!Options.quiet)
            printf("%s: already as before the patch, nothing written\n", path);
    }
    FileClose(record);
    return status;
}
