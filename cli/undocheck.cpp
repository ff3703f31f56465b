// Undo's check of a section against its file, and the section put back.
#include "cli/record.h"

#include "cli/filehash.h"
#include "cli/output.h"
#include "cli/recordapply.h"
#include "cli/undoranges.h"
#include "engine/seqext.h"

#include <algorithm>
#include <stdio.h>
#include <string.h>

// The walk of the file against the section: each header the walk finds
// takes the ranges that lie in its field bytes; each chunk read goes to the
// hash with the ranges' old bytes put back.
struct UndoWalk {
    const SectionBody *body;
    const char *name;
    bool haveRange;
    RangeLine range;  // the next range to find in a header
    uint64_t matched;
    uint64_t toRestore;  // of them, holding their new bytes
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
    w.toRestore += isNew && !isOld;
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
    ReaderSeek(MatchReader, Reader.file, body, 0);
    ReaderSeek(HashReader, Reader.file, body, 0);
    w.haveRange = NextRange(MatchReader, &w.range);
    HashBegin(&w.hash);
    w.hashGap = false;
    w.hashAt = 0;
    NextHashRange(w);
    ScanResult result;
    if (sb.end.pictures) {
        int checked = CheckPictureRanges(file, sb, name, UndoChunk, UndoChunkRead, &w, &result);
        if (checked != UNDO_DONE)
            return checked;
    } else {
        // Every header with its extensions, whose fields a patch writes too.
        ScanSink sink = {nullptr, UndoChunkRead, UndoHeader, nullptr, &w, true, nullptr};
        ScanFile(file, UndoChunk, sink, &result);
    }
    if (w.refused)
        return w.structural ? UNDO_RECORD_REFUSED : UNDO_FILE_REFUSED;
    if (result.status == SCAN_READ_FAILED) {
        char text[256];
        SystemErrorText(result.error, text, sizeof text);
        Tell(name, "cannot read: %s", text);
        return UNDO_FILE_REFUSED;
    }
    if (!sb.end.pictures && (sb.byPosition ? UnmatchedRange(w) : w.haveRange)) {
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

// Whether the line at body (after a file line) is a pulldown's layer line;
// the reader then stands after it.
static bool HasLayerLine(uint64_t body)
{
    static char line[RECORD_LINE_MAX];
    if (ReadLine(Reader, line) == LINE_OK && strcmp(line, RECORD_LAYER_PICTURE) == 0)
        return true;
    ReaderSeek(Reader, Reader.file, body, 0);
    return false;
}

void SectionPath(FileHandle record, const RecordSection &section, char *path, int pathSize)
{
    ReaderSeek(Reader, record, section.offset, section.line);
    uint64_t size = 0;
    HoldUndoErrors(true);
    ReadFileLine(section.offset, &size, path, pathSize);
    HoldUndoErrors(false);
    ClearHeldError();
}

int UndoSection(FileHandle record, const RecordSection &section, int mode, bool force,
                const ApplyWatch *watch, ApplyResult *result, char *path, int pathSize)
{
    memset(result, 0, sizeof *result);
    ClearHeldError();
    ReaderSeek(Reader, record, section.offset, section.line);
    uint64_t size = 0;
    if (!ReadFileLine(section.offset, &size, path, pathSize))
        return UNDO_RECORD_REFUSED;
    uint64_t body = ReaderTell(Reader);
    bool layer = HasLayerLine(body);
    if (layer)
        body = ReaderTell(Reader);
    static SectionBody sb;
    if (!ReadBody(body, section.cut, path, &sb))
        return UNDO_FILE_REFUSED;
    if (layer)
        sb.end.pictures = true;  // a cut section has no end line to say so
    bool dry = mode == UNDO_DRY_RUN;
    FileHandle file = dry ? FileOpenRead(path) : FileOpenReadWrite(path);
    if (file == NO_FILE) {
        ReportSystemError(path, dry ? "cannot open" : "cannot open for writing");
        return UNDO_FILE_REFUSED;
    }
    int done = SizeIs(file, size, path) ? UNDO_DONE : UNDO_FILE_REFUSED;
    if (done == UNDO_DONE && mode != UNDO_WRITE) {
        done = CheckSection(file, body, sb, force, path);
        result->toRestore = Walk.toRestore;
    }
    bool writes = mode == UNDO_WRITE || mode == UNDO_CHECK_AND_WRITE;
    if (done == UNDO_DONE && writes) {
        if (!ApplyPass(file, body, APPLY_UNDO, true, path, watch, result))
            done = UNDO_FILE_REFUSED;
        if (!FlushWritten(file, *result, path))
            done = UNDO_FILE_REFUSED;
    }
    FileClose(file);
    if (done == UNDO_DONE && result->stopped)
        return UNDO_STOPPED;
    if (done == UNDO_DONE && writes && section.cut) {
        Tell(path, "the undo record ends inside this file's section (cut short): %llu "
                   "byte range%s restored, %llu already as before; a patch writes no range "
                   "its record does not hold first, so only a record cut in another way "
                   "(a copy interrupted) leaves patched headers past the cut",
             (unsigned long long)result->written, Plural(result->written),
             (unsigned long long)result->already);
        return UNDO_CUT;
    }
    return done;
}
