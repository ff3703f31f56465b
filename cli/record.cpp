#include "cli/record.h"

#include "cli/qvpatch.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static const char RECORD_MAGIC[] = "qvpatch undo record 1";

// The system's code for a line the record cannot hold (a name too long).
#ifdef _WIN32
enum { RECORD_LINE_TOO_LONG = 206 };  // ERROR_FILENAME_EXCED_RANGE
#else
#include <errno.h>
enum { RECORD_LINE_TOO_LONG = ENAMETOOLONG };
#endif

// Writing -----------------------------------------------------------------

static void WriteBuffer(RecordWriter *record)
{
    if (record->used && !record->failed) {
        if (FileWriteAt(record->file, record->pos, record->buffer, record->used))
            record->pos += record->used;
        else {
            record->failed = true;
            record->error = FileLastError();
        }
    }
    record->used = 0;
}

static void RecordPrintf(RecordWriter *record, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
static void RecordPrintf(RecordWriter *record, const char *format, ...)
{
    char line[CLI_PATH_MAX + 64];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || n >= (int)sizeof line) {
        // Paths are checked before; a line cut short would make a record
        // that undoes the wrong bytes, so the record fails instead.
        if (!record->failed) {
            record->failed = true;
            record->error = RECORD_LINE_TOO_LONG;
        }
        return;
    }
    if (record->used + (uint32_t)n > RECORD_BUFFER)
        WriteBuffer(record);
    memcpy(record->buffer + record->used, line, (size_t)n);
    record->used += (uint32_t)n;
}

bool RecordCreate(RecordWriter *record, const char *path)
{
    memset(record, 0, offsetof(RecordWriter, buffer));
    record->file = FileCreateNew(path);
    if (record->file == NO_FILE) {
        record->error = FileLastError();
        return false;
    }
    RecordPrintf(record, "%s\n", RECORD_MAGIC);
    return true;
}

uint64_t RecordBeginFile(RecordWriter *record, uint64_t size, const char *fullPath)
{
    uint64_t offset = record->pos + record->used;
    record->ranges = 0;
    RecordPrintf(record, "file %llu %s\n", (unsigned long long)size, fullPath);
    return offset;
}

static void PrintHex(char *out, const uint8_t *bytes, int n)
{
    for (int i = 0; i < n; i++)
        snprintf(out + 2 * i, 3, "%02x", bytes[i]);
}

// The runs of changed bytes among n at pos: next to each other in the
// file, eight at most each.
static void RecordBytes(RecordWriter *record, const uint8_t *old, const uint64_t *pos,
                        const uint8_t *patched, int n)
{
    int i = 0;
    while (i < n) {
        if (old[i] == patched[i]) {
            i++;
            continue;
        }
        int k = i + 1;
        while (k < n && k - i < 8 && old[k] != patched[k] && pos[k] == pos[k - 1] + 1)
            k++;
        char oldHex[17], newHex[17];
        PrintHex(oldHex, old + i, k - i);
        PrintHex(newHex, patched + i, k - i);
        RecordPrintf(record, "%llu %s %s\n", (unsigned long long)pos[i], oldHex, newHex);
        record->ranges++;
        i = k;
    }
}

void RecordHeader(RecordWriter *record, const HeaderSite &site, const uint8_t *patched)
{
    RecordBytes(record, site.bytes, site.pos, patched, SEQ_HEADER_BYTES);
}

void RecordSite(RecordWriter *record, const HeaderSite &site, const uint8_t *patched)
{
    RecordBytes(record, site.site, site.sitePos, patched, (int)site.siteLen);
}

bool RecordEndFile(RecordWriter *record)
{
    RecordPrintf(record, "end %llu\n", (unsigned long long)record->ranges);
    WriteBuffer(record);
    if (!record->failed && !FileFlush(record->file)) {
        record->failed = true;
        record->error = FileLastError();
    }
    return !record->failed;
}

void RecordClose(RecordWriter *record)
{
    WriteBuffer(record);
    FileClose(record->file);
    record->file = NO_FILE;
}

// Reading -----------------------------------------------------------------

struct RecordReader {
    FileHandle file;
    uint64_t bufferPos;  // file offset of buffer[0]
    uint32_t length, at;
    char buffer[RECORD_BUFFER];
};
static RecordReader Reader;

static void ReaderSeek(FileHandle file, uint64_t pos)
{
    Reader.file = file;
    Reader.bufferPos = pos;
    Reader.length = Reader.at = 0;
}

static uint64_t ReaderTell()
{
    return Reader.bufferPos + Reader.at;
}

// The next whole line without its end. False at the end of the file (a
// last line without its end was cut while written), on a read failure or
// for a line too long for any record.
static bool ReadLine(char *line, size_t size)
{
    size_t n = 0;
    for (;;) {
        if (Reader.at == Reader.length) {
            Reader.bufferPos += Reader.length;
            Reader.at = 0;
            if (!FileReadAt(Reader.file, Reader.bufferPos, Reader.buffer, RECORD_BUFFER,
                            &Reader.length) ||
                Reader.length == 0) {
                Reader.length = 0;
                return false;
            }
        }
        char c = Reader.buffer[Reader.at++];
        if (c == '\n') {
            line[n] = 0;
            return true;
        }
        if (n + 1 >= size)
            return false;
        line[n++] = c;
    }
}

static int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

static int ParseHex(const char *text, uint8_t *out)
{
    int n = 0;
    for (; text[2 * n] && text[2 * n + 1] && n < SEQ_HEADER_BYTES; n++) {
        int hi = HexDigit(text[2 * n]), lo = HexDigit(text[2 * n + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        out[n] = (uint8_t)(hi * 16 + lo);
    }
    return text[2 * n] ? 0 : n;
}

struct RangeLine {
    uint64_t pos;
    int length;
    uint8_t oldBytes[SEQ_HEADER_BYTES], newBytes[SEQ_HEADER_BYTES];
};

static bool ParseRange(const char *line, RangeLine *range)
{
    unsigned long long pos;
    char oldHex[20], newHex[20];
    int end = 0;
    if (sscanf(line, "%llu %19s %19s%n", &pos, oldHex, newHex, &end) != 3 || line[end] != 0)
        return false;
    range->pos = pos;
    range->length = ParseHex(oldHex, range->oldBytes);
    return range->length > 0 && ParseHex(newHex, range->newBytes) == range->length;
}

// "end N": the section's count of ranges.
static bool ParseEnd(const char *line, uint64_t *ranges)
{
    unsigned long long n;
    int end = 0;
    if (sscanf(line, "end %llu%n", &n, &end) != 1 || line[end] != 0)
        return false;
    *ranges = n;
    return true;
}

bool RecordSections(FileHandle record, uint64_t *offsets, int max, int *count)
{
    static char line[CLI_PATH_MAX + 64];
    ReaderSeek(record, 0);
    *count = 0;
    if (!ReadLine(line, sizeof line) || strcmp(line, RECORD_MAGIC) != 0)
        return false;
    bool open = false;
    uint64_t section = 0, ranges = 0, ended = 0;
    for (;;) {
        uint64_t at = ReaderTell();
        if (!ReadLine(line, sizeof line))
            return true;
        RangeLine range;
        if (strncmp(line, "file ", 5) == 0) {
            open = true;
            section = at;
            ranges = 0;
        } else if (open && ParseRange(line, &range)) {
            ranges++;
        } else if (open && ParseEnd(line, &ended) && ended == ranges) {
            if (*count == max)
                return false;
            offsets[(*count)++] = section;
            open = false;
        } else
            return false;
    }
}

// Applying ----------------------------------------------------------------

// One pass over the section's ranges: checking only (write false), or
// writing where the check allows. False when the file cannot be moved.
static bool ApplyPass(FileHandle file, uint64_t body, int mode, bool write, const char *path,
                      ApplyResult *result)
{
    static char line[CLI_PATH_MAX + 64];
    ReaderSeek(Reader.file, body);
    for (;;) {
        uint64_t ranges;
        if (!ReadLine(line, sizeof line)) {
            FileError(path, "undo record: section cut short");
            return false;
        }
        if (ParseEnd(line, &ranges))
            return true;
        RangeLine range;
        if (!ParseRange(line, &range)) {
            FileError(path, "undo record: damaged line '%s'", line);
            return false;
        }
        const uint8_t *from = mode == APPLY_PATCH ? range.oldBytes : range.newBytes;
        const uint8_t *to = mode == APPLY_PATCH ? range.newBytes : range.oldBytes;
        uint8_t now[SEQ_HEADER_BYTES];
        uint32_t got = 0;
        if (!FileReadAt(file, range.pos, now, (uint32_t)range.length, &got)) {
            char text[256];
            SystemErrorText(FileLastError(), text, sizeof text);
            FileError(path, "cannot read: %s", text);
            return false;
        }
        bool isFrom = got == (uint32_t)range.length && memcmp(now, from, got) == 0;
        bool isTo = got == (uint32_t)range.length && memcmp(now, to, got) == 0;
        if (!isFrom && !(mode == APPLY_UNDO && isTo)) {
            if (!write)
                FileError(path, mode == APPLY_PATCH
                                    ? "the bytes at offset %llu changed since they were read; "
                                      "nothing written"
                                    : "the bytes at offset %llu are neither those before nor "
                                      "after the patch: the file changed since; nothing written",
                          (unsigned long long)range.pos);
            else
                FileError(path, "the bytes at offset %llu changed during the run; stopped after "
                                "%llu of its ranges",
                          (unsigned long long)range.pos, (unsigned long long)result->written);
            return false;
        }
        if (!write)
            continue;
        if (isTo) {
            result->already++;
            continue;
        }
        if (!FileWriteAt(file, range.pos, to, (uint32_t)range.length)) {
            char text[256];
            SystemErrorText(FileLastError(), text, sizeof text);
            FileError(path, "cannot write: %s", text);
            return false;
        }
        result->written++;
    }
}

bool ApplySection(FileHandle record, uint64_t offset, int mode, const char *shown,
                  ApplyResult *result, char *path, int pathSize)
{
    memset(result, 0, sizeof *result);
    static char line[CLI_PATH_MAX + 64];
    ReaderSeek(record, offset);
    unsigned long long size = 0;
    int at = 0;
    snprintf(path, (size_t)pathSize, "?");
    if (!ReadLine(line, sizeof line) || sscanf(line, "file %llu %n", &size, &at) != 1 ||
        at == 0) {
        FileError(Options.undoPath, "undo record: damaged section at offset %llu",
                  (unsigned long long)offset);
        return false;
    }
    snprintf(path, (size_t)pathSize, "%s", line + at);
    const char *name = shown ? shown : path;
    uint64_t body = ReaderTell();
    char text[256];
    FileHandle file = FileOpenReadWrite(path);
    if (file == NO_FILE) {
        SystemErrorText(FileLastError(), text, sizeof text);
        FileError(name, "cannot open for writing: %s", text);
        return false;
    }
    uint64_t now = 0;
    bool ok = FileGetSize(file, &now);
    if (!ok) {
        SystemErrorText(FileLastError(), text, sizeof text);
        FileError(name, "cannot read: %s", text);
    } else if (now != size) {
        FileError(name, "its size is %llu bytes, the undo record's %llu: the file changed since; "
                        "nothing written",
                  (unsigned long long)now, size);
        ok = false;
    }
    ok = ok && ApplyPass(file, body, mode, false, name, result) &&
         ApplyPass(file, body, mode, true, name, result);
    if (ok && result->written && !FileFlush(file)) {
        SystemErrorText(FileLastError(), text, sizeof text);
        FileError(name, "cannot flush to the disk: %s", text);
        ok = false;
    }
    FileClose(file);
    return ok;
}
