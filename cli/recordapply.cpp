// The ranges of a record written to their file, checked as they go, and
// the words for what stops them.
#include "cli/recordapply.h"

#include "cli/output.h"
#include "cli/qvpatch.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// While an undo checks every section before it writes any, a refusal of
// one file is held back (it is told when that file's turn comes, as an
// earlier undo of the same file under another name may yet make it fit).
static bool HoldErrors;
static char Held[2 * CLI_PATH_MAX + 700];

void Tell(const char *path, const char *format, ...)
{
    char text[CLI_PATH_MAX + 600];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!HoldErrors)
        FileError(path, "%s", text);
    else if (Held[0] == 0)
        snprintf(Held, sizeof Held, "%s: %s", path, text);
}

void HoldUndoErrors(bool hold)
{
    HoldErrors = hold;
}

const char *HeldUndoError()
{
    return Held;
}

void ClearHeldError()
{
    Held[0] = 0;
}


void ReportSystemError(const char *path, const char *what)
{
    char text[256];
    SystemErrorText(FileLastError(), text, sizeof text);
    Tell(path, "%s: %s", what, text);
}

// One range, checked only (write false) or written where the check allows.
// APPLY_PATCH: it must hold its old bytes; APPLY_UNDO: its old or its new
// ones. False when the file cannot be moved.
static bool ApplyRange(FileHandle file, const RangeLine &range, int mode, bool write,
                       uint64_t fileSize, const char *path, ApplyResult *result)
{
    const uint8_t *from = mode == APPLY_PATCH ? range.oldBytes : range.newBytes;
    const uint8_t *to = mode == APPLY_PATCH ? range.newBytes : range.oldBytes;
    uint8_t now[SEQ_HEADER_BYTES];
    uint32_t got = 0;
    if (!FileReadAt(file, range.pos, now, (uint32_t)range.length, &got)) {
        ReportSystemError(path, "cannot read");
        return false;
    }
    bool isFrom = got == (uint32_t)range.length && memcmp(now, from, got) == 0;
    bool isTo = got == (uint32_t)range.length && memcmp(now, to, got) == 0;
    // Another program may cut or extend the file between two writes; a
    // range read whole was there a moment before its write.
    uint64_t sizeNow = 0;
    if (write && !isFrom && !isTo && FileGetSize(file, &sizeNow) && sizeNow != fileSize) {
        Tell(path, "its size changed during the run (another program cut or extended it); "
                   "stopped after %llu of its ranges",
             (unsigned long long)result->written);
        return false;
    }
    if (!isFrom && !(mode == APPLY_UNDO && isTo)) {
        if (!write && result->attempted == 0)
            Tell(path, mode == APPLY_PATCH
                           ? "the bytes at offset %llu changed since they were read; "
                             "nothing written"
                           : "the bytes at offset %llu are neither those before nor "
                             "after the patch: the file changed since; nothing written",
                 (unsigned long long)range.pos);
        else
            Tell(path, "the bytes at offset %llu changed during the run; stopped after "
                       "%llu of its ranges",
                 (unsigned long long)range.pos, (unsigned long long)result->written);
        return false;
    }
    if (!write)
        return true;
    if (isTo) {
        result->already++;
        return true;
    }
    result->attempted++;
    if (!FileWriteAt(file, range.pos, to, (uint32_t)range.length)) {
        ReportSystemError(path, "cannot write");
        return false;
    }
    result->written++;
    result->lastPos = range.pos;
    return true;
}

// The stop flag and the bar, before range n of a pass that writes: false
// once a stop was asked.
static bool Watched(const ApplyWatch *watch, uint64_t n, uint64_t pos, uint64_t size,
                    ApplyResult *result)
{
    if (watch && watch->stop && watch->stop->load()) {
        result->stopped = true;
        return false;
    }
    if (watch && watch->progress && n % 256 == 0)
        watch->progress(watch->ctx, pos, size);
    return true;
}

// One pass over the section's ranges in the record from body on.
bool ApplyPass(FileHandle file, uint64_t body, int mode, bool write, const char *path,
                      const ApplyWatch *watch, ApplyResult *result)
{
    ReaderSeek(Reader, Reader.file, body, 0);
    RangeLine range;
    uint64_t size = 0;
    if (!FileGetSize(file, &size)) {
        ReportSystemError(path, "cannot read");
        return false;
    }
    for (uint64_t n = 0; NextRange(Reader, &range); n++) {
        if (write && !Watched(watch, n, range.pos, size, result))
            return true;
        if (!ApplyRange(file, range, mode, write, size, path, result))
            return false;
    }
    return true;
}

bool ApplyJournal(RecordWriter *record, FileHandle file, uint64_t size, const char *shown,
                  const ApplyWatch *watch, ApplyResult *result)
{
    uint32_t n = record->pending;
    record->pending = 0;
    if (record->journalLost) {
        Tell(shown, "more byte ranges than a group of writes holds were planned at once; "
                    "nothing written");
        return false;
    }
    uint64_t sizeNow = 0;
    if (n && FileGetSize(file, &sizeNow) && sizeNow != size) {
        Tell(shown, "its size changed during the run (another program cut or extended it); "
                    "stopped after %llu of its ranges",
             (unsigned long long)result->written);
        return false;
    }
    for (uint32_t i = 0; i < n; i++)
        if (!ApplyRange(file, record->journal[i], APPLY_PATCH, false, size, shown, result))
            return false;
    for (uint32_t i = 0; i < n; i++) {
        if (!Watched(watch, i, record->journal[i].pos, size, result))
            return true;
        if (!ApplyRange(file, record->journal[i], APPLY_PATCH, true, size, shown, result))
            return false;
    }
    return true;
}

// The section's file line: its size and path; false when damaged.
bool ReadFileLine(uint64_t offset, uint64_t *size, char *path, int pathSize)
{
    static char line[RECORD_LINE_MAX];
    const char *name = nullptr;
    snprintf(path, (size_t)pathSize, "?");
    if (ReadLine(Reader, line) != LINE_OK || !ParseFileLine(line, size, &name)) {
        Tell(Options.undoPath, "undo record: damaged section at offset %llu",
             (unsigned long long)offset);
        return false;
    }
    snprintf(path, (size_t)pathSize, "%s", name);
    return true;
}

bool SizeIs(FileHandle file, uint64_t size, const char *name)
{
    uint64_t now = 0;
    if (!FileGetSize(file, &now)) {
        ReportSystemError(name, "cannot read");
        return false;
    }
    if (now != size) {
        Tell(name, "its size is %llu bytes, the undo record's %llu: the file changed since; "
                        "nothing written",
                  (unsigned long long)now, (unsigned long long)size);
        return false;
    }
    return true;
}

bool FlushWritten(FileHandle file, const ApplyResult &result, const char *name)
{
    if (result.attempted && !FileFlush(file)) {
        ReportSystemError(name, "cannot flush to the disk");
        return false;
    }
    return true;
}
