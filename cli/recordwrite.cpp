// The undo record written: lines formatted into a buffer that goes to the
// file when full and when made durable; the ranges of the open section are
// kept for ApplyJournal too.
#include "cli/record.h"

#include "cli/output.h"
#include "cli/recordformat.h"
#include "cli/system.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The system's code for a line the record cannot hold (a name too long).
#ifdef _WIN32
enum { RECORD_LINE_TOO_LONG = 206 };  // ERROR_FILENAME_EXCED_RANGE
#else
#include <errno.h>
enum { RECORD_LINE_TOO_LONG = ENAMETOOLONG };
#endif

// The record's file is made on its first write, so that a run that writes
// nothing leaves nothing behind.
static void WriteBuffer(RecordWriter *record)
{
    if (record->used && !record->failed && !record->created) {
        record->file = FileCreateNew(record->path);
        if (record->file == NO_FILE) {
            record->failed = record->creating = true;
            record->error = FileLastError();
        } else {
            record->created = true;
            FlushFolderOf(record->path);
        }
    }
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

void RecordStart(RecordWriter *record, const char *path)
{
    memset(record, 0, offsetof(RecordWriter, buffer));
    record->pending = 0;
    record->journalLost = false;
    record->path = path;
    record->file = NO_FILE;
    RecordPrintf(record, "%s\n", RECORD_MAGIC);
}

uint64_t RecordBeginFile(RecordWriter *record, uint64_t size, const char *fullPath)
{
    // The file line starts in the buffer, so that a section without
    // ranges can be taken out again.
    if (record->used + CLI_PATH_MAX + 64 > RECORD_BUFFER)
        WriteBuffer(record);
    record->sectionPos = record->pos;
    record->sectionUsed = record->used;
    record->ranges = 0;
    record->streamCount = 0;
    record->pending = 0;
    record->journalLost = false;
    uint64_t offset = record->pos + record->used;
    RecordPrintf(record, "file %llu %s\n", (unsigned long long)size, fullPath);
    return offset;
}

void RecordLayerPicture(RecordWriter *record)
{
    RecordPrintf(record, "%s\n", RECORD_LAYER_PICTURE);
}

static void PrintHex(char *out, const uint8_t *bytes, int n)
{
    for (int i = 0; i < n; i++)
        snprintf(out + 2 * i, 3, "%02x", bytes[i]);
}

static void NoteStream(RecordWriter *record, uint32_t stream)
{
    for (int i = 0; i < record->streamCount; i++)
        if (record->streams[i] == stream)
            return;
    // The walkers follow at most 16 video streams of a file.
    if (record->streamCount < RECORD_STREAMS_MAX)
        record->streams[record->streamCount++] = stream;
}

// The runs of changed bytes among n at pos: next to each other in the
// file, eight at most each.
static void RecordBytes(RecordWriter *record, uint32_t stream, const uint8_t *old,
                        const uint64_t *pos, const uint8_t *patched, int n)
{
    int i = 0;
    while (i < n) {
        if (old[i] == patched[i]) {
            i++;
            continue;
        }
        int k = i + 1;
        while (k < n && k - i < SEQ_HEADER_BYTES && old[k] != patched[k] && pos[k] == pos[k - 1] + 1)
            k++;
        char oldHex[17], newHex[17];
        PrintHex(oldHex, old + i, k - i);
        PrintHex(newHex, patched + i, k - i);
        RecordPrintf(record, "%llu %s %s\n", (unsigned long long)pos[i], oldHex, newHex);
        if (record->pending < JOURNAL_RANGES) {
            JournalRange &r = record->journal[record->pending++];
            r.pos = pos[i];
            r.length = k - i;
            memcpy(r.oldBytes, old + i, (size_t)(k - i));
            memcpy(r.newBytes, patched + i, (size_t)(k - i));
        } else
            record->journalLost = true;  // past what ApplyJournal can take
        record->ranges++;
        NoteStream(record, stream);
        i = k;
    }
}

void RecordRange(RecordWriter *record, uint32_t stream, const uint8_t *old, const uint64_t *pos,
                 const uint8_t *patched, int n)
{
    RecordBytes(record, stream, old, pos, patched, n);
}

void RecordHeader(RecordWriter *record, const HeaderSite &site, const uint8_t *patched)
{
    RecordBytes(record, site.stream, site.bytes, site.pos, patched, SEQ_HEADER_BYTES);
}

void RecordSite(RecordWriter *record, const HeaderSite &site, const uint8_t *patched)
{
    RecordBytes(record, site.stream, site.site, site.sitePos, patched, (int)site.siteLen);
}

bool RecordMakeDurable(RecordWriter *record)
{
    WriteBuffer(record);
    if (!record->failed && record->created && !FileFlush(record->file)) {
        record->failed = true;
        record->error = FileLastError();
    }
    return !record->failed;
}

// Takes the open section out of the buffer; false when part of it is on
// the disk already.
static bool TakeBackSection(RecordWriter *record)
{
    if (record->pos != record->sectionPos)
        return false;
    record->used = record->sectionUsed;
    return true;
}

bool RecordEndFile(RecordWriter *record, int kind, uint64_t hash, bool *empty, bool pictures)
{
    *empty = record->ranges == 0 && TakeBackSection(record);
    if (*empty)
        return !record->failed;
    char streams[RECORD_STREAMS_MAX * 11 + 2] = "-";
    int at = 0;
    for (int i = 0; i < record->streamCount; i++)
        at += snprintf(streams + at, sizeof streams - (size_t)at, "%s%u", i ? "," : "",
                       (unsigned)record->streams[i]);
    RecordPrintf(record, "end %llu kind %s streams %s xxh3 %016llx%s\n",
                 (unsigned long long)record->ranges, KindName(kind), streams,
                 (unsigned long long)hash, pictures ? " layer picture" : "");
    return RecordMakeDurable(record);
}

void RecordDropFile(RecordWriter *record)
{
    record->pending = 0;
    if (!TakeBackSection(record))
        RecordPrintf(record, "dropped\n");
}

void RecordClose(RecordWriter *record)
{
    if (record->wroteFile)
        WriteBuffer(record);
    FileClose(record->file);
    record->file = NO_FILE;
    if (record->created && !record->wroteFile)
        RemoveFile(record->path);
}
