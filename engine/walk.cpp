// The walkers behind the chunk loop: the kind of a file from its first
// chunk, and each chunk handed to the walker of that kind.
#include "engine/walk.h"

#include "engine/psscan.h"
#include "engine/scan.h"
#include "engine/seqext.h"
#include "engine/tsscan.h"

#include <string.h>

constexpr uint8_t SYNC_BYTE = 0x47;
constexpr uint32_t SYNC_RUN = 64;  // packets that must line up
// Packets that must line up to the end of a file when they begin past its
// first packet: as many as the transport walker asks to find sync again.
constexpr uint32_t SYNC_RUN_LATE = 3;

// True when 0x47 lines up at the pitch from s for SYNC_RUN packets, or, in
// a whole file of n bytes, to its end for at least `least` packets. A packet
// whose adaptation_field_control is the reserved 00 is not taken as one, so
// a run of 0x47 bytes is no stream.
static bool SyncLinesUp(const uint8_t *buf, uint32_t n, bool whole, uint32_t s, uint32_t pitch,
                        uint32_t least)
{
    uint32_t k = 0;
    for (uint64_t at = s; k < SYNC_RUN && at < n; k++, at += pitch)
        if (buf[at] != SYNC_BYTE || (at + 3 < n && ((buf[at + 3] >> 4) & 3) == 0))
            return false;
    return k == SYNC_RUN || (whole && k >= least);
}

// The first sync byte of a transport stream of this pitch in buf, or n.
static uint32_t FindSync(const uint8_t *buf, uint32_t n, bool whole, int kind)
{
    uint32_t pitch = TsPitch(kind);
    for (uint32_t s = 0; s < n; s++) {
        const uint8_t *sync = (const uint8_t *)memchr(buf + s, SYNC_BYTE, n - s);
        if (!sync)
            break;
        s = (uint32_t)(sync - buf);
        // From within the first packet, as few as two packets to the end of
        // a short file will do (a short file of another kind then finds no
        // video and nothing is written); past it, the rule of sync found again.
        if (!SyncLinesUp(buf, n, whole, s, pitch, s < pitch ? 2 : SYNC_RUN_LATE))
            continue;
        // The first byte of a 192-byte packet's prefix can be 0x47 too.
        if (kind == KIND_TS192 && SyncLinesUp(buf, n, whole, s + 4, pitch, s < pitch ? 2 : SYNC_RUN_LATE))
            s += 4;
        return s;
    }
    return n;
}

// The kind is told from the first chunk, and the walk of a container begins
// at its first packet wherever in that chunk it lies: a recording with a
// damaged start, or a file cut in the middle of a packet, is still walked
// as what it is. Scanned raw, its packet headers, prefixes and other
// streams would be written wherever their bytes read like a sequence
// header. Containers are therefore tested first, the strongest evidence
// first: 0x47 lining up for 64 packets occurs in no other kind; a program
// or PES stream that begins at offset 0 is one as before; past it a pack
// header or PES packet counts only where it parses and two more items chain
// after it, each where the length of the one before ends (system start
// codes never occur in video, so an elementary stream does not meet this).
// There a pack wins over a PES packet, which a program stream holds too.
// Anything else is an elementary stream.
int DetectKind(const uint8_t *buf, uint32_t n, uint32_t *start)
{
    bool whole = n < CHUNK_SIZE;
    static const int kinds[] = {KIND_TS188, KIND_TS192, KIND_TS204};
    for (int kind : kinds) {
        uint32_t sync = FindSync(buf, n, whole, kind);
        if (sync < n) {
            *start = sync;
            return kind;
        }
    }
    *start = 0;
    if (IsProgramStream(buf, n))
        return KIND_PROGRAM;
    if (IsPesStream(buf, n))
        return KIND_PES;
    uint32_t at = FindFirstItem(buf, n, whole, false);
    if (at < n) {
        *start = at;
        return KIND_PROGRAM;
    }
    at = FindFirstItem(buf, n, whole, true);
    if (at < n) {
        *start = at;
        return KIND_PES;
    }
    return KIND_ELEMENTARY;
}

uint32_t LeadingBytes(int kind, uint32_t start)
{
    uint32_t prefix = TsPitch(kind) - 188;
    return IsTransportKind(kind) ? (start > prefix ? start - prefix : 0) : start;
}

// A header of an elementary stream at buf[j] with the bytes through its
// extensions: they follow it in the file, read from there when the buffer
// ends before them.
static int EsSiteWithExtensions(WalkEnv &env, const uint8_t *buf, uint32_t n, uint64_t offset,
                                bool atEnd, uint32_t j)
{
    uint8_t more[EXT_SITE_MAX];
    const uint8_t *site = buf + j;
    uint32_t avail = n - j;
    if (avail < EXT_SITE_MAX && !atEnd) {
        uint32_t got = 0;
        if (!FileReadAt(env.file, offset + j, more, EXT_SITE_MAX, &got)) {
            env.readError = FileLastError();
            return WALK_READ_FAILED;
        }
        // A file cut since the chunk was read may no longer hold the
        // header's twelve bytes: it is not there to patch.
        if (got < SEQ_SITE_BYTES)
            return WALK_OK;
        site = more;
        avail = got;
    }
    if (avail > EXT_SITE_MAX)
        avail = EXT_SITE_MAX;
    SeqLayout layout;
    LocateExtensions(site, avail, true, &layout);
    uint64_t pos[EXT_SITE_MAX];
    for (uint32_t i = 0; i < layout.seen; i++)
        pos[i] = offset + j + i;
    HeaderSite found = {offset + j, 0, site + 4, pos + 4, site, pos, layout.seen};
    return env.sink->header(env.sink->ctx, found) ? WALK_OK : WALK_STOPPED;
}

// An elementary stream: every start code whose twelve bytes are in the
// buffer; the last eleven bytes lead the next buffer.
static int EsWalkBuffer(WalkEnv &env, const uint8_t *buf, uint32_t n, uint64_t offset, bool atEnd,
                        uint32_t *used)
{
    const ScanSink &sink = *env.sink;
    *used = atEnd ? n : n - CHUNK_OVERLAP;
    if (env.video && env.video->payload && *used)
        env.video->payload(env.video->ctx, 0, buf, *used, offset);
    if (n < SEQ_SITE_BYTES)
        return WALK_OK;
    uint32_t end = n - CHUNK_OVERLAP;
    for (uint32_t j = FindSeqStart(buf, 0, end); j < end; j = FindSeqStart(buf, j + 1, end)) {
        if (sink.extensions) {
            int r = EsSiteWithExtensions(env, buf, n, offset, atEnd, j);
            if (r != WALK_OK)
                return r;
            continue;
        }
        uint64_t pos[SEQ_HEADER_BYTES];
        for (int i = 0; i < SEQ_HEADER_BYTES; i++)
            pos[i] = offset + j + 4 + (uint64_t)i;
        HeaderSite site = {offset + j, 0, buf + j + 4, pos, nullptr, nullptr, 0};
        if (!sink.header(sink.ctx, site))
            return WALK_STOPPED;
    }
    return WALK_OK;
}

struct Walkers {
    int kind;
    uint32_t start;  // where the first packet begins in the first chunk
    WalkEnv env;
    union {
        PsWalker ps;
        TsWalker ts;
    };
};

static int WalkBuffer(Walkers &w, const uint8_t *buf, uint32_t n, uint64_t offset, bool atEnd,
                      uint32_t *used)
{
    switch (w.kind) {
    case KIND_PROGRAM:
    case KIND_PES:
        return PsWalkBuffer(w.ps, buf, n, offset, atEnd, used);
    case KIND_TS188:
    case KIND_TS192:
        return TsWalkBuffer(w.ts, buf, n, offset, atEnd, used);
    default:
        return EsWalkBuffer(w.env, buf, n, offset, atEnd, used);
    }
}

static void StartWalk(Walkers &w, const uint8_t *buf, uint32_t n)
{
    w.kind = DetectKind(buf, n, &w.start);
    if (w.kind == KIND_PROGRAM || w.kind == KIND_PES)
        PsWalkerInit(w.ps, w.env, w.kind == KIND_PES);
    else if (w.kind == KIND_TS188 || w.kind == KIND_TS192)
        TsWalkerInit(w.ts, w.env, w.kind, w.start);
}

// What the walk of a full buffer of n bytes at offset will leave for the
// next one, as near as can be told before it: the next read ahead then
// needs no second call. Where it cannot be told, 0: the read ahead takes a
// whole chunk, of which the next chunk uses what the carry leaves room for.
static uint32_t CarryAhead(const Walkers &w, uint32_t n, uint64_t offset)
{
    switch (w.kind) {
    case KIND_ELEMENTARY:
        return CHUNK_OVERLAP;
    case KIND_TS188:
    case KIND_TS192:
        return TsCarryAhead(w.ts, n, offset);
    default:
        return 0;
    }
}

static int StartChunks(void *ctx, const uint8_t *buf, uint32_t n)
{
    Walkers &w = *(Walkers *)ctx;
    StartWalk(w, buf, n);
    return w.kind;
}

// The bytes before the first packet may be the tail of one whose header was
// cut away: they are told once as lost sync and never walked.
static int WalkChunk(void *ctx, FileHandle file, const uint8_t *buf, uint32_t n, uint64_t offset,
                     bool atEnd, uint32_t *used, uint32_t *error)
{
    Walkers &w = *(Walkers *)ctx;
    w.env.file = file;
    uint32_t skip = 0;
    if (offset == 0 && w.start > 0) {
        uint32_t lead = LeadingBytes(w.kind, w.start);
        const ScanSink &sink = *w.env.sink;
        if (lead > 0 && sink.resync)
            sink.resync(sink.ctx, 0, lead);
        // The transport walker starts at its first sync byte by itself.
        skip = IsTransportKind(w.kind) ? 0 : w.start;
    }
    if (w.env.video && w.env.video->buffer)
        w.env.video->buffer(w.env.video->ctx, buf + skip, n - skip);
    int r = WalkBuffer(w, buf + skip, n - skip, offset + skip, atEnd, used);
    *used += skip;
    *error = w.env.readError;
    return r;
}

static uint32_t CarryChunk(void *ctx, uint32_t n, uint64_t offset)
{
    return CarryAhead(*(const Walkers *)ctx, n, offset);
}

// The chunks of the file through the walkers, on lanes or on the first alone.
static void WalkFile(FileHandle file, const char *path, uint8_t *first, uint8_t *second,
                     const ScanSink &sink, const VideoHook *video, ScanResult *result)
{
    Walkers w;
    w.kind = KIND_ELEMENTARY;
    w.env.file = file;
    w.env.sink = &sink;
    w.env.readError = 0;
    w.env.video = video;
    w.start = 0;
    ChunkWalker walker = {StartChunks, WalkChunk, CarryChunk, &w};
    ReadChunks(file, path, first, second, sink, walker, result);
    result->start = LeadingBytes(w.kind, w.start);
    if (IsTransportKind(w.kind) && w.kind != KIND_TS204) {
        result->scrambled = w.ts.scrambled;
        result->scrambledPid = w.ts.scrambledPid;
    }
}

void ScanFile(FileHandle file, uint8_t *buffer, const ScanSink &sink, ScanResult *result)
{
    WalkFile(file, nullptr, buffer, nullptr, sink, nullptr, result);
}

void ScanFileVideo(FileHandle file, uint8_t *buffer, const ScanSink &sink, const VideoHook &video,
                   ScanResult *result)
{
    WalkFile(file, nullptr, buffer, nullptr, sink, &video, result);
}

void ScanFileAhead(FileHandle file, const char *path, ScanLanes &lanes, const ScanSink &sink,
                   ScanResult *result)
{
    WalkFile(file, path, lanes.bytes[0], lanes.bytes[1], sink, nullptr, result);
}

void ScanFileVideoAhead(FileHandle file, const char *path, ScanLanes &lanes, const ScanSink &sink,
                        const VideoHook &video, ScanResult *result)
{
    WalkFile(file, path, lanes.bytes[0], lanes.bytes[1], sink, &video, result);
}
