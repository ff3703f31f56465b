#include "cli/record.h"

#include "cli/filehash.h"
#include "cli/output.h"
#include "cli/qvpatch.h"
#include "cli/system.h"
#include "engine/seqext.h"

#include <algorithm>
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
    uint64_t offset = record->pos + record->used;
    RecordPrintf(record, "file %llu %s\n", (unsigned long long)size, fullPath);
    return offset;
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
        } else if (!record->failed) {
            record->failed = true;  // RecordJournalFull was not asked
            record->error = RECORD_LINE_TOO_LONG;
        }
        record->ranges++;
        NoteStream(record, stream);
        i = k;
    }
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

bool RecordEndFile(RecordWriter *record, int kind, uint64_t hash, bool *empty)
{
    *empty = record->ranges == 0 && TakeBackSection(record);
    if (*empty)
        return !record->failed;
    char streams[RECORD_STREAMS_MAX * 11 + 2] = "-";
    int at = 0;
    for (int i = 0; i < record->streamCount; i++)
        at += snprintf(streams + at, sizeof streams - (size_t)at, "%s%u", i ? "," : "",
                       (unsigned)record->streams[i]);
    RecordPrintf(record, "end %llu kind %s streams %s xxh3 %016llx\n",
                 (unsigned long long)record->ranges, KindName(kind), streams,
                 (unsigned long long)hash);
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

// Reading -----------------------------------------------------------------

struct RecordReader {
    FileHandle file;
    uint64_t bufferPos;  // file offset of buffer[0]
    uint32_t length, at;
    char buffer[RECORD_BUFFER];
};
// The sections are listed and checked through the first; an undo matches
// ranges to headers through the second while the third follows the file's
// reads for the hash.
static RecordReader Reader, MatchReader, HashReader;

static void ReaderSeek(RecordReader &reader, FileHandle file, uint64_t pos)
{
    reader.file = file;
    reader.bufferPos = pos;
    reader.length = reader.at = 0;
}

static uint64_t ReaderTell(const RecordReader &reader)
{
    return reader.bufferPos + reader.at;
}

// The next whole line without its end. False at the end of the file (a
// last line without its end was cut while written), on a read failure or
// for a line too long for any record.
static bool ReadLine(RecordReader &reader, char *line, size_t size)
{
    size_t n = 0;
    for (;;) {
        if (reader.at == reader.length) {
            reader.bufferPos += reader.length;
            reader.at = 0;
            if (!FileReadAt(reader.file, reader.bufferPos, reader.buffer, RECORD_BUFFER,
                            &reader.length) ||
                reader.length == 0) {
                reader.length = 0;
                return false;
            }
        }
        char c = reader.buffer[reader.at++];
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

static int ParseHex(const char *text, uint8_t *out, int max)
{
    int n = 0;
    for (; text[2 * n] && text[2 * n + 1] && n < max; n++) {
        int hi = HexDigit(text[2 * n]), lo = HexDigit(text[2 * n + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        out[n] = (uint8_t)(hi * 16 + lo);
    }
    return text[2 * n] ? 0 : n;
}

typedef JournalRange RangeLine;

static bool ParseRange(const char *line, RangeLine *range)
{
    unsigned long long pos;
    char oldHex[20], newHex[20];
    int end = 0;
    if (line[0] < '0' || line[0] > '9' ||
        sscanf(line, "%llu %19s %19s%n", &pos, oldHex, newHex, &end) != 3 || line[end] != 0)
        return false;
    range->pos = pos;
    range->length = ParseHex(oldHex, range->oldBytes, SEQ_HEADER_BYTES);
    return range->length > 0 &&
           ParseHex(newHex, range->newBytes, SEQ_HEADER_BYTES) == range->length;
}

// What a section's end line says of its file.
struct SectionEnd {
    uint64_t ranges;
    bool proof;  // kind, streams and hash follow (an older qvpatch wrote none)
    int kind;
    int streamCount;
    uint32_t streams[RECORD_STREAMS_MAX];
    uint64_t hash;
};

static bool ParseStreams(const char *text, SectionEnd *end)
{
    end->streamCount = 0;
    if (strcmp(text, "-") == 0)
        return true;
    for (const char *p = text;; p++) {
        uint32_t v = 0;
        const char *digits = p;
        for (; *p >= '0' && *p <= '9' && p - digits < 10; p++)
            v = v * 10 + (uint32_t)(*p - '0');
        if (p == digits || end->streamCount == RECORD_STREAMS_MAX)
            return false;
        end->streams[end->streamCount++] = v;
        if (*p == 0)
            return true;
        if (*p != ',')
            return false;
    }
}

static bool ParseEnd(const char *line, SectionEnd *end)
{
    memset(end, 0, sizeof *end);
    unsigned long long n;
    int at = 0;
    if (strncmp(line, "end ", 4) != 0 || line[4] < '0' || line[4] > '9' ||
        sscanf(line, "end %llu%n", &n, &at) != 1)
        return false;
    end->ranges = n;
    if (line[at] == 0)
        return true;
    char kind[16], streams[RECORD_STREAMS_MAX * 11 + 2], hex[20];
    int rest = 0;
    if (sscanf(line + at, " kind %15s streams %177s xxh3 %19s%n", kind, streams, hex, &rest) != 3 ||
        line[at + rest] != 0 || strlen(hex) != 16 || !ParseStreams(streams, end))
        return false;
    end->kind = KindFromName(kind);
    uint8_t bytes[8];
    if (end->kind < 0 || ParseHex(hex, bytes, 8) != 8)
        return false;
    for (int i = 0; i < 8; i++)
        end->hash = end->hash << 8 | bytes[i];
    end->proof = true;
    return true;
}

bool RecordSections(FileHandle record, RecordSection *sections, int max, int *count)
{
    static char line[CLI_PATH_MAX + 64];
    ReaderSeek(Reader, record, 0);
    *count = 0;
    if (!ReadLine(Reader, line, sizeof line) || strcmp(line, RECORD_MAGIC) != 0)
        return false;
    bool open = false;
    uint64_t section = 0, ranges = 0;
    for (;;) {
        uint64_t at = ReaderTell(Reader);
        if (!ReadLine(Reader, line, sizeof line)) {
            if (open && *count == max)
                return false;
            if (open)
                sections[(*count)++] = {section, true};
            return true;
        }
        RangeLine range;
        SectionEnd end;
        if (strncmp(line, "file ", 5) == 0) {
            // A section left open before another began is a plan an older
            // qvpatch gave up: nothing of it was written.
            open = true;
            section = at;
            ranges = 0;
        } else if (open && ParseRange(line, &range)) {
            ranges++;
        } else if (open && strcmp(line, "dropped") == 0) {
            open = false;
        } else if (open && ParseEnd(line, &end) && end.ranges == ranges) {
            if (*count == max)
                return false;
            sections[(*count)++] = {section, false};
            open = false;
        } else
            return false;
    }
}

// Applying ----------------------------------------------------------------

// While an undo checks every section before it writes any, a refusal of
// one file is held back (it is told when that file's turn comes, as an
// earlier undo of the same file under another name may yet make it fit).
static bool HoldErrors;
static char Held[2 * CLI_PATH_MAX + 700];

static void Tell(const char *path, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
static void Tell(const char *path, const char *format, ...)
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


static void ReportSystemError(const char *path, const char *what)
{
    char text[256];
    SystemErrorText(FileLastError(), text, sizeof text);
    Tell(path, "%s: %s", what, text);
}

// The next range of a section; false at its end line, its end or a line
// that is no range.
static bool NextRange(RecordReader &reader, RangeLine *range)
{
    static char line[CLI_PATH_MAX + 64];
    return ReadLine(reader, line, sizeof line) && ParseRange(line, range);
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
    // Another program may cut or extend the file between two writes.
    uint64_t sizeNow = 0;
    if (FileGetSize(file, &sizeNow) && sizeNow != fileSize) {
        Tell(path, "its size changed during the run (another program cut or extended it); "
                   "stopped after %llu of its ranges",
             (unsigned long long)result->written);
        return false;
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
static bool ApplyPass(FileHandle file, uint64_t body, int mode, bool write, const char *path,
                      const ApplyWatch *watch, ApplyResult *result)
{
    ReaderSeek(Reader, Reader.file, body);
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
static bool ReadFileLine(uint64_t offset, uint64_t *size, char *path, int pathSize)
{
    static char line[CLI_PATH_MAX + 64];
    unsigned long long n = 0;
    int at = 0;
    snprintf(path, (size_t)pathSize, "?");
    if (!ReadLine(Reader, line, sizeof line) || sscanf(line, "file %llu %n", &n, &at) != 1 ||
        at == 0) {
        Tell(Options.undoPath, "undo record: damaged section at offset %llu",
                  (unsigned long long)offset);
        return false;
    }
    *size = n;
    snprintf(path, (size_t)pathSize, "%s", line + at);
    return true;
}

static bool SizeIs(FileHandle file, uint64_t size, const char *name)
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

static bool FlushWritten(FileHandle file, const ApplyResult &result, const char *name)
{
    if (result.attempted && !FileFlush(file)) {
        ReportSystemError(name, "cannot flush to the disk");
        return false;
    }
    return true;
}

// Undo --------------------------------------------------------------------

// A section's ranges by file position, for the hash, when the record has
// them in another order (headers of two streams that end in each other's
// packets): at most this many.
enum { SORTED_RANGES_MAX = 1 << 20 };
struct SortedRange {
    uint64_t pos;
    uint8_t length;
    bool matched;  // found in a header by the walk
    uint8_t oldBytes[SEQ_HEADER_BYTES], newBytes[SEQ_HEADER_BYTES];
};
static SortedRange Sorted[SORTED_RANGES_MAX];

// What the first read of a section found.
struct SectionBody {
    uint64_t ranges;
    bool inOrder;  // each range after the one before in the file
    // The ranges are all in Sorted, by position: each is matched to the
    // header found where it lies, whatever order the walk finds headers in
    // (a header waits for its extensions while another stream's completes).
    bool byPosition;
    bool cut;
    SectionEnd end;
};

// Reads the section's ranges from body to their end; false (printed) when
// they cannot serve: out of order in a way the undo cannot hash.
static bool ReadBody(uint64_t body, bool cut, const char *name, SectionBody *out)
{
    static char line[CLI_PATH_MAX + 64];
    memset(out, 0, sizeof *out);
    out->inOrder = true;
    out->cut = cut;
    ReaderSeek(Reader, Reader.file, body);
    uint64_t last = 0;
    while (ReadLine(Reader, line, sizeof line)) {
        RangeLine range;
        if (!ParseRange(line, &range)) {
            if (!cut)
                ParseEnd(line, &out->end);
            break;
        }
        if (out->ranges && range.pos < last)
            out->inOrder = false;
        last = range.pos + (uint64_t)range.length;
        if (out->ranges < SORTED_RANGES_MAX) {
            SortedRange &s = Sorted[out->ranges];
            s.pos = range.pos;
            s.length = (uint8_t)range.length;
            s.matched = false;
            memcpy(s.oldBytes, range.oldBytes, sizeof s.oldBytes);
            memcpy(s.newBytes, range.newBytes, sizeof s.newBytes);
        }
        out->ranges++;
    }
    if (!out->inOrder && out->ranges > SORTED_RANGES_MAX) {
        Tell(name, "the undo record has %llu byte ranges out of file order, more than %u; "
                        "nothing written",
                  (unsigned long long)out->ranges, (unsigned)SORTED_RANGES_MAX);
        return false;
    }
    out->byPosition = out->ranges <= SORTED_RANGES_MAX;
    if (!out->inOrder)
        std::sort(Sorted, Sorted + out->ranges,
                  [](const SortedRange &a, const SortedRange &b) { return a.pos < b.pos; });
    return true;
}

// The walk of the file against the section: each header the walk finds
// takes the ranges that come next in the record and lie in its field
// bytes; each chunk read goes to the hash with the ranges' old bytes put
// back.
struct UndoWalk {
    const SectionBody *body;
    const char *name;
    bool haveRange;
    RangeLine range;  // the next range to find in a header
    uint64_t matched;
    bool refused;     // told
    bool structural;  // a range lies where no patch writes: the whole record is refused
    FileHash hash;
    bool hashGap;
    // The next range to put back for the hash: from HashReader in file
    // order, else from Sorted.
    bool hashHave;
    uint64_t hashAt;
    SortedRange hashRange;
};
static UndoWalk Walk;
static uint8_t UndoChunk[CHUNK_SIZE];

static bool NextHashRange(UndoWalk &w)
{
    if (!w.body->inOrder) {
        w.hashHave = w.hashAt < w.body->ranges;
        if (w.hashHave)
            w.hashRange = Sorted[w.hashAt++];
        return w.hashHave;
    }
    RangeLine range;
    w.hashHave = NextRange(HashReader, &range);
    if (w.hashHave) {
        w.hashRange.pos = range.pos;
        w.hashRange.length = (uint8_t)range.length;
        memcpy(w.hashRange.oldBytes, range.oldBytes, sizeof range.oldBytes);
    }
    return w.hashHave;
}

static void PutBack(void *ctx, uint64_t pos, uint8_t *bytes, uint32_t n)
{
    UndoWalk &w = *(UndoWalk *)ctx;
    uint64_t end = pos + n;
    while (w.hashHave && w.hashRange.pos < end) {
        const SortedRange &r = w.hashRange;
        uint64_t rangeEnd = r.pos + r.length;
        for (uint64_t p = r.pos > pos ? r.pos : pos; p < rangeEnd && p < end; p++)
            bytes[p - pos] = r.oldBytes[p - r.pos];
        if (rangeEnd > end)
            break;  // the rest in the next chunk
        NextHashRange(w);
    }
}

static void UndoChunkRead(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    UndoWalk &w = *(UndoWalk *)ctx;
    if (!HashChunk(&w.hash, offset, buf, n, PutBack, &w))
        w.hashGap = true;
}

static bool Refuse(UndoWalk &w, const char *why)
{
    Tell(w.name, "the undo record's range at offset %llu (%d byte%s) %s; the record is "
                      "refused, nothing written",
              (unsigned long long)w.range.pos, w.range.length, w.range.length == 1 ? "" : "s",
              why);
    w.refused = w.structural = true;
    return false;
}

static bool RecordedStream(const SectionEnd &end, uint32_t stream)
{
    if (!end.proof)
        return true;
    for (int i = 0; i < end.streamCount; i++)
        if (end.streams[i] == stream)
            return true;
    return false;
}

// One range r found at site byte i: inside the field bytes of the header or
// of its extensions, in a recorded stream, holding its old or new bytes,
// and a change a patch could make. False when refused (told).
static bool MatchRange(UndoWalk &w, const HeaderSite &site, uint32_t n, const uint8_t *mask,
                       uint32_t i, const RangeLine &r)
{
    const uint8_t *bytes = site.site;
    const uint64_t *pos = site.sitePos;
    w.range = r;
    for (int j = 1; j < r.length; j++)
        if (i + j >= n || pos[i + j] != r.pos + (uint64_t)j)
            return Refuse(w, "runs past the field bytes of the sequence header there");
    if (!RecordedStream(w.body->end, site.stream))
        return Refuse(w, "lies in a header of a stream the record does not name");
    bool isNew = memcmp(bytes + i, r.newBytes, (size_t)r.length) == 0;
    bool isOld = memcmp(bytes + i, r.oldBytes, (size_t)r.length) == 0;
    if (!isNew && !isOld) {
        Tell(w.name, "the bytes at offset %llu are neither those before nor after the "
                     "patch: the file changed since; nothing written",
             (unsigned long long)r.pos);
        w.refused = true;
        return false;
    }
    for (int j = 0; j < r.length; j++)
        if ((r.oldBytes[j] ^ r.newBytes[j]) & ~mask[i + j])
            return Refuse(w, "changes bits of the header that a patch never writes");
    w.matched++;
    return true;
}

static RangeLine LineOf(const SortedRange &s)
{
    RangeLine r;
    r.pos = s.pos;
    r.length = s.length;
    memcpy(r.oldBytes, s.oldBytes, sizeof r.oldBytes);
    memcpy(r.newBytes, s.newBytes, sizeof r.newBytes);
    return r;
}

// The ranges of this header: those of Sorted that begin at its bytes
// (byPosition), else the ones that come next in the record.
static bool UndoHeader(void *ctx, const HeaderSite &site)
{
    UndoWalk &w = *(UndoWalk *)ctx;
    const uint8_t *bytes = site.site;
    const uint64_t *pos = site.sitePos;
    uint32_t n = site.siteLen < EXT_SITE_MAX ? site.siteLen : EXT_SITE_MAX;
    uint8_t mask[EXT_SITE_MAX];
    SeqLayout layout;
    LocateExtensions(bytes, n, true, &layout);
    PatchableBits(bytes, n, layout, mask);
    if (w.body->byPosition) {
        if (n <= 4)
            return true;
        SortedRange *end = Sorted + w.body->ranges;
        SortedRange *r = std::lower_bound(Sorted, end, pos[4], [](const SortedRange &a,
                                                                 uint64_t p) { return a.pos < p; });
        uint32_t i = 4;  // never the start code
        for (; r != end && r->pos <= pos[n - 1]; r++) {
            while (i < n && pos[i] < r->pos)
                i++;
            if (i == n || pos[i] != r->pos || r->matched)
                continue;  // between two packets of the header: another's, or none's
            if (!MatchRange(w, site, n, mask, i, LineOf(*r)))
                return false;
            r->matched = true;
        }
        return true;
    }
    while (w.haveRange) {
        const RangeLine &r = w.range;
        uint32_t i = 4;
        while (i < n && pos[i] != r.pos)
            i++;
        if (i == n)
            return true;  // a later header's, or none's: told at the end
        if (!MatchRange(w, site, n, mask, i, r))
            return false;
        w.haveRange = NextRange(MatchReader, &w.range);
    }
    return true;
}

// byPosition: the first range no header took, into w.range; false when
// every one was taken.
static bool UnmatchedRange(UndoWalk &w)
{
    for (uint64_t k = 0; k < w.body->ranges; k++)
        if (!Sorted[k].matched) {
            w.range = LineOf(Sorted[k]);
            return true;
        }
    return false;
}

static const char *Plural(uint64_t n)
{
    return n == 1 ? "" : "s";
}

// The walk and the hash of the file in one read: UNDO_DONE, or the
// refusal (told).
static int CheckSection(FileHandle file, uint64_t body, const SectionBody &sb, bool force,
                        const char *name)
{
    UndoWalk &w = Walk;
    memset(&w, 0, offsetof(UndoWalk, hash));
    w.body = &sb;
    w.name = name;
    ReaderSeek(MatchReader, Reader.file, body);
    ReaderSeek(HashReader, Reader.file, body);
    w.haveRange = NextRange(MatchReader, &w.range);
    HashBegin(&w.hash);
    w.hashGap = false;
    w.hashAt = 0;
    NextHashRange(w);
    // Every header with its extensions, whose fields a patch writes too.
    ScanSink sink = {nullptr, UndoChunkRead, UndoHeader, nullptr, &w, true};
    ScanResult result;
    ScanFile(file, UndoChunk, sink, &result);
    if (w.refused)
        return w.structural ? UNDO_RECORD_REFUSED : UNDO_FILE_REFUSED;
    if (result.status == SCAN_READ_FAILED) {
        char text[256];
        SystemErrorText(result.error, text, sizeof text);
        Tell(name, "cannot read: %s", text);
        return UNDO_FILE_REFUSED;
    }
    if (sb.byPosition ? UnmatchedRange(w) : w.haveRange) {
        Refuse(w, result.status == SCAN_REFUSED
                      ? "is in a stream that is never patched"
                      : "is not in the field bytes of any sequence header of the file");
        return UNDO_RECORD_REFUSED;
    }
    if (sb.end.proof && result.kind != sb.end.kind) {
        Tell(name, "the undo record is for a %s, the file is a %s; the record is refused, "
                   "nothing written",
             KindText(sb.end.kind), KindText(result.kind));
        return UNDO_RECORD_REFUSED;
    }
    if (sb.cut || force)
        return UNDO_DONE;
    if (!sb.end.proof) {
        Tell(name, "the undo record holds no hash of the file (an older qvpatch made it), "
                   "so it cannot tell whether the file changed since; nothing written "
                   "(--force restores its ranges anyway)");
        return UNDO_FILE_REFUSED;
    }
    if (w.hashGap || w.hash.hashedTo != result.scanned || HashEnd(&w.hash) != sb.end.hash) {
        Tell(name, "changed since the patch outside the patched bytes; nothing written "
                   "(--force restores the recorded ranges anyway)");
        return UNDO_FILE_REFUSED;
    }
    return UNDO_DONE;
}

int UndoSection(FileHandle record, const RecordSection &section, int mode, bool force,
                ApplyResult *result, char *path, int pathSize)
{
    memset(result, 0, sizeof *result);
    Held[0] = 0;
    ReaderSeek(Reader, record, section.offset);
    uint64_t size = 0;
    if (!ReadFileLine(section.offset, &size, path, pathSize))
        return UNDO_RECORD_REFUSED;
    uint64_t body = ReaderTell(Reader);
    static SectionBody sb;
    if (!ReadBody(body, section.cut, path, &sb))
        return UNDO_FILE_REFUSED;
    FileHandle file = FileOpenReadWrite(path);
    if (file == NO_FILE) {
        ReportSystemError(path, "cannot open for writing");
        return UNDO_FILE_REFUSED;
    }
    int done = SizeIs(file, size, path) ? UNDO_DONE : UNDO_FILE_REFUSED;
    if (done == UNDO_DONE && mode != UNDO_WRITE)
        done = CheckSection(file, body, sb, force, path);
    if (done == UNDO_DONE && mode != UNDO_CHECK) {
        if (!ApplyPass(file, body, APPLY_UNDO, true, path, nullptr, result))
            done = UNDO_FILE_REFUSED;
        if (!FlushWritten(file, *result, path))
            done = UNDO_FILE_REFUSED;
    }
    FileClose(file);
    if (done == UNDO_DONE && mode != UNDO_CHECK && section.cut) {
        Tell(path, "the undo record ends inside this file's section (cut short): %llu "
                   "byte range%s restored, %llu already as before; ranges after the cut "
                   "are lost, so the file may still hold patched headers past them",
             (unsigned long long)result->written, Plural(result->written),
             (unsigned long long)result->already);
        return UNDO_CUT;
    }
    return done;
}
