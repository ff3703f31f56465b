#include "engine/psscan.h"

#include "engine/fileio.h"
#include "engine/pes.h"

#include <string.h>

enum { PS_ITEM, PS_SKIP, PS_VIDEO, PS_SYNC };
enum { ITEM_PACK, ITEM_END, ITEM_VIDEO, ITEM_OTHER };

constexpr uint8_t END_CODE = 0xB9;
constexpr uint8_t PACK_CODE = 0xBA;
constexpr uint8_t VIDEO_FIRST = 0xE0, VIDEO_LAST = 0xEF;

// The emit answer of a header in a packet whose end proved wrong.
constexpr int EMIT_BAD = WALK_READ_FAILED + 1;

struct PsItem {
    int kind;
    uint32_t head;   // bytes up to the payload (the whole item for a pack or end code)
    uint32_t total;  // bytes of the whole item
    int stream;
};

void PsWalkerInit(PsWalker &walker, WalkEnv &env, bool pes)
{
    memset(&walker, 0, sizeof walker);
    walker.pes = pes;
    walker.state = PS_ITEM;
    walker.env = &env;
}

static bool IsStartCodePrefix(const uint8_t *p)
{
    return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01;
}

// Private stream 1, padding, private stream 2, audio and video streams.
static bool IsPesStreamId(uint8_t id)
{
    return id == 0xBD || id == 0xBE || id == 0xBF || (id >= 0xC0 && id <= VIDEO_LAST);
}

bool IsProgramStream(const uint8_t *buf, uint32_t n)
{
    return n >= 4 && IsStartCodePrefix(buf) && buf[3] == PACK_CODE;
}

bool IsPesStream(const uint8_t *buf, uint32_t n)
{
    return n >= 4 && IsStartCodePrefix(buf) && IsPesStreamId(buf[3]);
}

// A start code that may follow a pack or packet: the end code, a pack, a
// system header or a packet (stream ids BC..FF).
static bool IsItemStart(const uint8_t *p)
{
    return IsStartCodePrefix(p) && p[3] >= END_CODE;
}

// The item at p, of which avail bytes are in the buffer. An unbounded video
// packet (PES streams only) has total PES_UNBOUNDED.
static int ParseItem(const uint8_t *p, uint32_t avail, bool pes, PsItem *item)
{
    item->stream = 0;
    item->total = 0;
    if (avail < 4)
        return ITEM_SHORT;
    if (!IsItemStart(p))
        return ITEM_BAD;
    uint8_t id = p[3];
    if (id == END_CODE) {
        item->kind = ITEM_END;
        item->head = item->total = 4;
        return ITEM_OK;
    }
    if (id == PACK_CODE) {
        if (avail < 5)
            return ITEM_SHORT;
        uint32_t size;
        if ((p[4] & 0xC0) == 0x40) {  // ISO/IEC 13818-1 2.5.3.3
            if (avail < 14)
                return ITEM_SHORT;
            size = 14 + (p[13] & 0x07);
        } else if ((p[4] & 0xF0) == 0x20) {  // ISO/IEC 11172-1 2.4.3.2
            size = 12;
        } else {
            return ITEM_BAD;
        }
        item->kind = ITEM_PACK;
        item->head = item->total = size;
        return size <= avail ? ITEM_OK : ITEM_SHORT;
    }
    if (avail < 6)
        return ITEM_SHORT;
    uint32_t len = (uint32_t)p[4] << 8 | p[5];
    item->total = 6 + len;
    if (id < VIDEO_FIRST || id > VIDEO_LAST) {
        item->kind = ITEM_OTHER;  // system header, padding, private, audio, ...
        item->head = 6;
        return ITEM_OK;
    }
    item->kind = ITEM_VIDEO;
    item->stream = id - VIDEO_FIRST;
    if (len == 0 && pes)
        item->total = PES_UNBOUNDED;
    return ParsePesHeader(p, avail, len, pes, &item->head);
}

// A packet is trusted only when a start code follows it or the file ends
// there: a length that runs past the next start code is loss of sync.
enum { END_VALID, END_BAD, END_LATER };

// The end of a packet at buf[end]: END_LATER when it lies past the buffer.
static int PacketEnd(const uint8_t *buf, uint32_t n, bool atEnd, uint64_t end)
{
    if (end + 4 <= n)
        return IsItemStart(buf + end) ? END_VALID : END_BAD;
    if (atEnd)
        return end >= n ? END_VALID : END_BAD;
    return END_LATER;
}

// A packet whose end lies past the buffer is checked when the next buffer
// comes, or, before anything is written from it, by reading those bytes:
// WALK_OK, EMIT_BAD or WALK_READ_FAILED.
static int CheckPendingEnd(PsWalker &walker)
{
    uint8_t next[4];
    uint32_t got = 0;
    if (!FileReadAt(walker.env->file, walker.pendingEnd, next, 4, &got)) {
        walker.env->readError = FileLastError();
        return WALK_READ_FAILED;
    }
    if (got != 0 && !(got == 4 && IsItemStart(next)))
        return EMIT_BAD;
    walker.pending = false;
    return WALK_OK;
}

static int EmitHeader(void *ctx, const uint8_t *site, const uint64_t *pos, uint32_t n)
{
    PsWalker &walker = *(PsWalker *)ctx;
    if (walker.pending) {
        int end = CheckPendingEnd(walker);
        if (end != WALK_OK)
            return end;
    }
    const ScanSink &sink = *walker.env->sink;
    HeaderSite found = {pos[0], VIDEO_FIRST + (uint32_t)walker.stream, site + 4, pos + 4,
                        sink.extensions ? site : nullptr, sink.extensions ? pos : nullptr,
                        sink.extensions ? n : 0};
    return sink.header(sink.ctx, found) ? EMIT_OK : WALK_STOPPED;
}

static void LoseSync(PsWalker &walker, uint64_t at)
{
    walker.state = PS_SYNC;
    walker.lostAt = at;
    walker.pending = false;
    for (VideoTail &tail : walker.tails) {
        AssemblyBreak(tail, at);  // a site waiting for extensions keeps the bytes before
        tail.len = 0;  // the video around a gap is not one stream of bytes
    }
    const VideoHook *video = walker.env->video;
    for (int k = 0; video && video->gap && k < PS_VIDEO_STREAMS; k++)
        video->gap(video->ctx, VIDEO_FIRST + (uint32_t)k);
}

// Where the walk may resume in buf[from..n): a pack start code, or in a
// PES stream a packet's start code; n when there is none.
static uint32_t FindResume(const PsWalker &walker, const uint8_t *buf, uint32_t from, uint32_t n)
{
    for (uint32_t j = from; j + 4 <= n; j++) {
        uint8_t id = buf[j + 3];
        if (!(walker.pes ? IsPesStreamId(id) : id == PACK_CODE))
            continue;
        if (IsStartCodePrefix(buf + j))
            return j;
    }
    return n;
}

// The length of an unbounded video payload in buf[at..n): up to the start
// code of the next item. When none is seen, up to the last three bytes
// (they may begin one), or to the end of the file; *ends tells which.
static uint32_t UnboundedPayload(const uint8_t *buf, uint32_t at, uint32_t n, bool atEnd,
                                 bool *ends)
{
    for (uint32_t j = at; j + 4 <= n; j++) {
        const uint8_t *one = (const uint8_t *)memchr(buf + j + 2, 0x01, n - 3 - j);
        if (!one)
            break;
        j = (uint32_t)(one - buf) - 2;
        if (IsItemStart(buf + j)) {
            *ends = true;
            return j - at;
        }
    }
    *ends = atEnd;
    if (atEnd || n - at <= 3)
        return atEnd ? n - at : 0;
    return n - 3 - at;
}

// A video packet's PES header to the picture layer, its bytes in a row.
static void HandPesHeader(const VideoHook &video, int stream, const uint8_t *head, uint32_t len,
                          uint64_t at)
{
    if (!video.pesHeader)
        return;
    uint64_t pos[PES_HEADER_MAX];
    for (uint32_t k = 0; k < len && k < PES_HEADER_MAX; k++)
        pos[k] = at + k;
    video.pesHeader(video.ctx, VIDEO_FIRST + (uint32_t)stream, head,
                    pos, len < PES_HEADER_MAX ? len : PES_HEADER_MAX);
}

int PsWalkBuffer(PsWalker &walker, const uint8_t *buf, uint32_t n, uint64_t offset, bool atEnd,
                 uint32_t *used)
{
    const ScanSink &sink = *walker.env->sink;
    uint32_t i = 0;
    bool more = true;  // false once the rest of the buffer waits for the next one
    Assembly as;
    AssemblyInit(as, buf, n, EmitHeader, &walker, sink.extensions);
    if (walker.pending) {  // the packet that ran past the last buffer ends in this one
        int end = PacketEnd(buf, n, atEnd, walker.pendingEnd - offset);
        bool valid = end == END_VALID;
        if (end == END_LATER) {
            int check = CheckPendingEnd(walker);
            if (check == WALK_READ_FAILED) {
                *used = 0;
                return WALK_READ_FAILED;
            }
            valid = check == WALK_OK;
        }
        if (!valid)
            LoseSync(walker, walker.pendingStart);
        walker.pending = false;
    }
    while (more && i < n) {
        switch (walker.state) {
        case PS_SKIP:
        case PS_VIDEO: {
            uint32_t k = walker.remain < n - i ? walker.remain : n - i;
            bool ends = false;
            if (walker.unbounded) {
                k = UnboundedPayload(buf, i, n, atEnd, &ends);
                more = ends;
            }
            VideoTail &tail = walker.tails[walker.stream];
            const VideoHook *video = walker.env->video;
            if (video && video->payload && walker.state == PS_VIDEO && k) {
                // A packet whose end is not yet seen is proved first, as
                // before a header in it is handed on.
                int end = walker.pending ? CheckPendingEnd(walker) : WALK_OK;
                if (end == WALK_READ_FAILED) {
                    *used = i;
                    return WALK_READ_FAILED;
                }
                if (end == WALK_OK)
                    video->payload(video->ctx, VIDEO_FIRST + (uint32_t)walker.stream, buf + i, k,
                                   offset + i);
                else if (video->gap)
                    video->gap(video->ctx, VIDEO_FIRST + (uint32_t)walker.stream);
            }
            int scan = walker.state == PS_VIDEO && !AssemblyIdle(as, tail, i, k)
                           ? AssembleVideo(as, tail, i, k, offset + i)
                           : EMIT_OK;
            if (scan == WALK_STOPPED || scan == WALK_READ_FAILED) {
                *used = i + k;
                return scan;
            }
            if (scan == EMIT_BAD) {  // nothing of that packet was written
                i = (uint32_t)(walker.pendingStart - offset) + 1;
                LoseSync(walker, walker.pendingStart);
                more = true;
                break;
            }
            i += k;
            if (walker.unbounded) {
                if (ends) {
                    walker.unbounded = false;
                    walker.state = PS_ITEM;
                }
                break;
            }
            walker.remain -= k;
            if (walker.remain == 0)
                walker.state = PS_ITEM;
            break;
        }
        case PS_SYNC: {
            uint32_t found = FindResume(walker, buf, i, n);
            if (found == n) {
                // A start code may begin in the last three bytes.
                if (!atEnd && n - i > 3)
                    i = n - 3;
                else if (atEnd)
                    i = n;
                more = false;
                break;
            }
            i = found;
            walker.state = PS_ITEM;
            walker.resuming = true;
            walker.resumeAt = offset + found;
            break;
        }
        default: {
            PsItem item;
            int r = ParseItem(buf + i, n - i, walker.pes, &item);
            bool bounded = item.total != PES_UNBOUNDED;
            if (r == ITEM_OK && bounded && (item.kind == ITEM_VIDEO || item.kind == ITEM_OTHER)) {
                int end = PacketEnd(buf, n, atEnd, (uint64_t)i + item.total);
                if (end == END_BAD) {
                    r = ITEM_BAD;
                } else if (end == END_LATER) {
                    walker.pending = true;
                    walker.pendingStart = offset + i;
                    walker.pendingEnd = offset + i + item.total;
                }
            }
            if (r == ITEM_SHORT) {
                if (atEnd)
                    i = n;  // an item cut by the end of the file
                more = false;
                break;
            }
            if (r == ITEM_BAD) {
                if (walker.resuming)
                    walker.state = PS_SYNC;  // the same loss goes on
                else
                    LoseSync(walker, offset + i);
                i++;
                break;
            }
            if (walker.resuming) {
                walker.resuming = false;
                if (sink.resync)
                    sink.resync(sink.ctx, walker.lostAt, walker.resumeAt);
            }
            if (item.kind == ITEM_VIDEO && walker.env->video)
                HandPesHeader(*walker.env->video, item.stream, buf + i, item.head, offset + i);
            if (item.kind == ITEM_OTHER && buf[i + 3] == 0xBF && walker.env->video &&
                walker.env->video->navPacket) {
                uint32_t avail = n - i - item.head, len = item.total - item.head;
                walker.env->video->navPacket(walker.env->video->ctx, buf + i + item.head,
                                             len < avail ? len : avail);
            }
            i += item.head;
            walker.stream = item.stream;
            walker.unbounded = !bounded;
            walker.remain = bounded ? item.total - item.head : 0;
            if (walker.remain > 0 || walker.unbounded)
                walker.state = item.kind == ITEM_VIDEO ? PS_VIDEO : PS_SKIP;
            break;
        }
        }
    }
    if (atEnd && (walker.state == PS_SYNC || walker.resuming) && sink.resync)
        sink.resync(sink.ctx, walker.lostAt, offset + n);
    *used = i;
    for (VideoTail &tail : walker.tails) {
        // A site whose packet proves wrong is dropped, as one in it would be.
        int r = sink.extensions ? AssemblyFinish(as, tail, atEnd) : EMIT_OK;
        if (r == WALK_STOPPED || r == WALK_READ_FAILED)
            return r;
    }
    return WALK_OK;
}

// A pack header is followed by another pack, a system header or a packet.
static bool CanFollowPack(const uint8_t *p)
{
    return IsStartCodePrefix(p) && (p[3] == PACK_CODE || p[3] == 0xBB || IsPesStreamId(p[3]));
}

// The packets a PES stream is told by: video, audio and padding.
static bool IsTellingPesId(uint8_t id)
{
    return id == 0xBE || (id >= 0xC0 && id <= VIDEO_LAST);
}

// Where the item at j, parsed as item, ends: the next item's start code
// for an unbounded packet (n when none is seen).
static uint64_t ItemEnd(const uint8_t *buf, uint32_t n, uint32_t j, const PsItem &item)
{
    if (item.total != PES_UNBOUNDED)
        return (uint64_t)j + item.total;
    bool ends = false;
    uint32_t k = j + item.head + UnboundedPayload(buf, j + item.head, n, false, &ends);
    return ends ? k : n;
}

// Items that must chain from a first pack or packet found past offset 0:
// each parses, and the start code of the next lies where its length ends.
// A file of mostly other start codes (a test's, or damaged) can meet one
// such link by chance, hardly two.
constexpr int FIRST_ITEM_LINKS = 2;

static bool ItemsChain(const uint8_t *buf, uint32_t n, bool whole, uint32_t j, bool pes)
{
    for (int link = 0; link < FIRST_ITEM_LINKS; link++) {
        PsItem item;
        if (ParseItem(buf + j, n - j, pes, &item) != ITEM_OK)
            return link > 0 && !whole && n - j < PES_HEADER_MAX + 14;  // cut by the buffer
        uint64_t end = ItemEnd(buf, n, j, item);
        if (end + 4 > n)
            return link > 0 && (!whole || end == n);
        const uint8_t *next = buf + end;
        if (!(link == 0 && !pes ? CanFollowPack(next)
                                : IsStartCodePrefix(next) && (IsPesStreamId(next[3]) ||
                                                              next[3] == PACK_CODE ||
                                                              next[3] == 0xBB || next[3] == END_CODE)))
            return false;
        if (next[3] == END_CODE)
            return true;
        j = (uint32_t)end;
    }
    return true;
}

uint32_t FindFirstItem(const uint8_t *buf, uint32_t n, bool whole, bool pes)
{
    for (uint32_t j = 0; j + 4 <= n; j++) {
        const uint8_t *one = (const uint8_t *)memchr(buf + j + 2, 0x01, n - 2 - j);
        if (!one || one + 2 > buf + n)
            break;
        j = (uint32_t)(one - buf) - 2;
        if (!IsStartCodePrefix(buf + j) || !(pes ? IsTellingPesId(buf[j + 3]) : buf[j + 3] == PACK_CODE))
            continue;
        if (ItemsChain(buf, n, whole, j, pes))
            return j;
    }
    return n;
}
