#include "psscan.h"

#include "fileio.h"
#include "scan.h"

#include <string.h>

enum { PS_ITEM, PS_SKIP, PS_VIDEO, PS_SYNC };
enum { ITEM_OK, ITEM_SHORT, ITEM_BAD };
enum { KIND_PACK, KIND_END, KIND_VIDEO, KIND_OTHER };

constexpr uint8_t END_CODE = 0xB9;
constexpr uint8_t PACK_CODE = 0xBA;
constexpr uint8_t VIDEO_FIRST = 0xE0, VIDEO_LAST = 0xEF;
constexpr uint32_t MPEG1_STUFFING_MAX = 16;  // ISO/IEC 11172-1 2.4.3.3
constexpr uint32_t TAIL_MAX = SEQ_SITE_BYTES - 1;

struct PsItem {
    int kind;
    uint32_t head;   // bytes up to the payload (the whole item for a pack or end code)
    uint32_t total;  // bytes of the whole item
    int stream;
};

void PsWalkerInit(PsWalker &walker)
{
    memset(&walker, 0, sizeof walker);
    walker.state = PS_ITEM;
}

bool IsProgramStream(const uint8_t *buf, uint32_t n)
{
    return n >= 4 && buf[0] == 0x00 && buf[1] == 0x00 && buf[2] == 0x01 && buf[3] == PACK_CODE;
}

// A start code that may follow a pack or packet: the end code, a pack, a
// system header or a packet (stream ids BC..FF).
static bool IsItemStart(const uint8_t *p)
{
    return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01 && p[3] >= END_CODE;
}

// The PES header of a video packet whose length field says len, MPEG-1 form
// (ISO/IEC 11172-1 2.4.3.3): stuffing, STD buffer, then PTS, PTS and DTS,
// or the 0F byte.
static int ParseMpeg1PesHeader(const uint8_t *p, uint32_t avail, uint32_t len, uint32_t *head)
{
    uint32_t limit = 6 + len, k = 6;
    for (;;) {
        if (k >= limit)
            return ITEM_BAD;
        if (k >= avail)
            return ITEM_SHORT;
        if (p[k] != 0xFF)
            break;
        if (++k - 6 > MPEG1_STUFFING_MAX)
            return ITEM_BAD;
    }
    if ((p[k] & 0xC0) == 0x40) {
        k += 2;
        if (k >= limit)
            return ITEM_BAD;
        if (k >= avail)
            return ITEM_SHORT;
    }
    if ((p[k] & 0xF0) == 0x20)
        k += 5;
    else if ((p[k] & 0xF0) == 0x30)
        k += 10;
    else if (p[k] == 0x0F)
        k += 1;
    else
        return ITEM_BAD;
    if (k > limit)
        return ITEM_BAD;
    *head = k;
    return k <= avail ? ITEM_OK : ITEM_SHORT;
}

// A video packet's PES header, either form; MPEG-2 headers begin with '10'
// (ISO/IEC 13818-1 2.4.3.6), which no MPEG-1 header does.
static int ParsePesHeader(const uint8_t *p, uint32_t avail, uint32_t len, uint32_t *head)
{
    if (len == 0)
        return ITEM_BAD;  // no unbounded packets in a program stream
    if (avail < 7)
        return ITEM_SHORT;
    if ((p[6] & 0xC0) != 0x80)
        return ParseMpeg1PesHeader(p, avail, len, head);
    if (len < 3)
        return ITEM_BAD;
    if (avail < 9)
        return ITEM_SHORT;
    uint32_t k = 9 + p[8];
    if (k > 6 + len)
        return ITEM_BAD;
    *head = k;
    return k <= avail ? ITEM_OK : ITEM_SHORT;
}

// The item at p, of which avail bytes are in the buffer.
static int ParseItem(const uint8_t *p, uint32_t avail, PsItem *item)
{
    item->stream = 0;
    if (avail < 4)
        return ITEM_SHORT;
    if (!IsItemStart(p))
        return ITEM_BAD;
    uint8_t id = p[3];
    if (id == END_CODE) {
        item->kind = KIND_END;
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
        item->kind = KIND_PACK;
        item->head = item->total = size;
        return size <= avail ? ITEM_OK : ITEM_SHORT;
    }
    if (avail < 6)
        return ITEM_SHORT;
    uint32_t len = (uint32_t)p[4] << 8 | p[5];
    item->total = 6 + len;
    if (id < VIDEO_FIRST || id > VIDEO_LAST) {
        item->kind = KIND_OTHER;  // system header, padding, private, audio, ...
        item->head = 6;
        return ITEM_OK;
    }
    item->kind = KIND_VIDEO;
    item->stream = id - VIDEO_FIRST;
    return ParsePesHeader(p, avail, len, &item->head);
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
// comes, or, before anything is written from it, by reading those bytes.
static bool CheckPendingEnd(PsWalker &walker, const PsSink &sink)
{
    uint8_t next[4];
    uint32_t got = 0;
    if (!sink.peek(sink.ctx, walker.pendingEnd, next, 4, &got))
        return false;
    if (got != 0 && !(got == 4 && IsItemStart(next)))
        return false;
    walker.pending = false;
    return true;
}

// Whether any of the eight bytes at p is zero.
static bool HasZeroByte(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// The first bytes (up to four of the avail) match 00 00 01 B3.
static bool CouldBeginStartCode(const uint8_t *p, uint32_t avail)
{
    static const uint8_t code[4] = {0x00, 0x00, 0x01, 0xB3};
    for (uint32_t i = 0; i < avail && i < 4; i++)
        if (p[i] != code[i])
            return false;
    return true;
}

static bool ReportHeader(const PsSink &sink, const uint8_t *site, const uint64_t *pos)
{
    return sink.header(sink.ctx, pos[0], site + 4, pos + 4);
}

// The raw start-code search runs over the whole buffer, as for an
// elementary stream, and only its hits are checked against the payloads:
// one search per hit, not one per packet.
struct RawHits {
    const uint8_t *buf;
    uint32_t next;  // next raw site at or after the last payload start; end when none
    uint32_t end;   // sites must begin before end: their twelve bytes are in the buffer
};

// Scans the len bytes of one video stream's payload at buf[at], file
// position base, after the stream's untested tail. Every start position is
// tested once, when the eleven bytes after it have been seen.
enum { SCAN_OK, SCAN_STOP, SCAN_BAD };

static int ScanVideo(PsWalker &walker, RawHits &hits, uint32_t at, uint32_t len, uint64_t base,
                     const PsSink &sink)
{
    PsVideoTail &tail = walker.tails[walker.stream];
    const uint8_t *p = hits.buf + at;
    if (tail.len > 0) {
        uint8_t joint[2 * TAIL_MAX];
        uint64_t pos[2 * TAIL_MAX];
        uint32_t take = len < TAIL_MAX ? len : TAIL_MAX;
        memcpy(joint, tail.bytes, tail.len);
        memcpy(pos, tail.pos, tail.len * sizeof pos[0]);
        memcpy(joint + tail.len, p, take);
        for (uint32_t i = 0; i < take; i++)
            pos[tail.len + i] = base + i;
        uint32_t total = tail.len + take;
        uint32_t tested = total > TAIL_MAX ? total - TAIL_MAX : 0;
        if (tested > tail.len)
            tested = tail.len;
        for (uint32_t k = 0; k < tested; k++) {
            if (!IsSeqStartCode(joint + k))
                continue;
            if (walker.pending && !CheckPendingEnd(walker, sink))
                return SCAN_BAD;
            if (!ReportHeader(sink, joint + k, pos + k))
                return SCAN_STOP;
        }
        if (tested < tail.len) {  // all of p is in the joint; keep what is untested
            while (tested < total && !CouldBeginStartCode(joint + tested, total - tested))
                tested++;
            tail.len = total - tested;
            memmove(tail.bytes, joint + tested, tail.len);
            memmove(tail.pos, pos + tested, tail.len * sizeof pos[0]);
            return SCAN_OK;
        }
        tail.len = 0;
    }
    if (len > TAIL_MAX) {
        uint32_t last = at + len - TAIL_MAX;  // sites wholly in this payload begin before
        if (hits.next < at)
            hits.next = FindSeqStart(hits.buf, at, hits.end);
        while (hits.next < last) {
            uint64_t pos[SEQ_SITE_BYTES];
            for (int i = 0; i < SEQ_SITE_BYTES; i++)
                pos[i] = base + (hits.next - at) + (uint64_t)i;
            if (walker.pending && !CheckPendingEnd(walker, sink))
                return SCAN_BAD;
            if (!ReportHeader(sink, hits.buf + hits.next, pos))
                return SCAN_STOP;
            hits.next = FindSeqStart(hits.buf, hits.next + 1, hits.end);
        }
    }
    // Keep the untested positions from the first one that can still begin
    // a start code; usually there is none and nothing is kept.
    uint32_t from = len < TAIL_MAX ? 0 : len - TAIL_MAX;
    if (len >= TAIL_MAX && !HasZeroByte(p + from) && !HasZeroByte(p + len - 8))
        from = len;  // no zero byte, so no start code can begin there
    while (from < len && !CouldBeginStartCode(p + from, len - from))
        from++;
    tail.len = len - from;
    for (uint32_t i = 0; i < tail.len; i++) {
        tail.bytes[i] = p[from + i];
        tail.pos[i] = base + from + i;
    }
    return SCAN_OK;
}

static void LoseSync(PsWalker &walker, uint64_t at)
{
    walker.state = PS_SYNC;
    walker.lostAt = at;
    walker.pending = false;
    for (PsVideoTail &tail : walker.tails)
        tail.len = 0;  // the video around a gap is not one stream of bytes
}

// First pack start code wholly in buf[from..n), or n.
static uint32_t FindPackStart(const uint8_t *buf, uint32_t from, uint32_t n)
{
    for (uint32_t j = from; j + 4 <= n; j++)
        if (buf[j + 3] == PACK_CODE && buf[j + 2] == 0x01 && buf[j + 1] == 0x00 && buf[j] == 0x00)
            return j;
    return n;
}

bool PsWalkBuffer(PsWalker &walker, const uint8_t *buf, uint32_t n, uint64_t offset, bool atEnd,
                  const PsSink &sink, uint32_t *used)
{
    uint32_t i = 0;
    bool more = true;  // false once the rest of the buffer waits for the next one
    RawHits hits = {buf, 0, n > TAIL_MAX ? n - TAIL_MAX : 0};
    if (hits.end > 0)
        hits.next = FindSeqStart(buf, 0, hits.end);
    if (walker.pending) {  // the packet that ran past the last buffer ends in this one
        int end = PacketEnd(buf, n, atEnd, walker.pendingEnd - offset);
        if (end == END_BAD || (end == END_LATER && !CheckPendingEnd(walker, sink)))
            LoseSync(walker, walker.pendingStart);
        walker.pending = false;
    }
    while (more && i < n) {
        switch (walker.state) {
        case PS_SKIP:
        case PS_VIDEO: {
            uint32_t k = walker.remain < n - i ? walker.remain : n - i;
            int scan = walker.state == PS_VIDEO ? ScanVideo(walker, hits, i, k, offset + i, sink)
                                                : SCAN_OK;
            if (scan == SCAN_STOP) {
                *used = i + k;
                return false;
            }
            if (scan == SCAN_BAD) {  // nothing of that packet was written
                i = (uint32_t)(walker.pendingStart - offset) + 1;
                LoseSync(walker, walker.pendingStart);
                break;
            }
            i += k;
            walker.remain -= k;
            if (walker.remain == 0)
                walker.state = PS_ITEM;
            break;
        }
        case PS_SYNC: {
            uint32_t found = FindPackStart(buf, i, n);
            if (found == n) {
                // A pack start code may begin in the last three bytes.
                if (!atEnd && n - i > 3)
                    i = n - 3;
                else if (atEnd)
                    i = n;
                more = false;
                break;
            }
            if (sink.resync)
                sink.resync(sink.ctx, walker.lostAt, offset + found);
            i = found;
            walker.state = PS_ITEM;
            break;
        }
        default: {
            PsItem item;
            int r = ParseItem(buf + i, n - i, &item);
            if (r == ITEM_OK && (item.kind == KIND_VIDEO || item.kind == KIND_OTHER)) {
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
                LoseSync(walker, offset + i);
                i++;
                break;
            }
            i += item.head;
            walker.remain = item.total - item.head;
            if (walker.remain > 0) {
                walker.state = item.kind == KIND_VIDEO ? PS_VIDEO : PS_SKIP;
                walker.stream = item.stream;
            }
            break;
        }
        }
    }
    if (atEnd && walker.state == PS_SYNC && sink.resync)
        sink.resync(sink.ctx, walker.lostAt, offset + n);
    *used = i;
    return true;
}

struct FirstHeader {
    FileHandle file;
    bool found;
    bool readFailed;
    uint32_t readError;
    uint8_t bytes[SEQ_HEADER_BYTES];
};

static bool KeepFirstHeader(void *ctx, uint64_t, const uint8_t *bytes, const uint64_t *)
{
    FirstHeader &first = *(FirstHeader *)ctx;
    if (first.readFailed)
        return false;
    memcpy(first.bytes, bytes, SEQ_HEADER_BYTES);
    first.found = true;
    return false;
}

// A failed read is the probe's failure, not a loss of sync: no later header counts.
static bool PeekFile(void *ctx, uint64_t pos, uint8_t *out, uint32_t len, uint32_t *got)
{
    FirstHeader &first = *(FirstHeader *)ctx;
    if (first.readFailed)
        return false;
    if (FileReadAt(first.file, pos, out, len, got))
        return true;
    first.readFailed = true;
    first.readError = FileLastError();
    return false;
}

int PsFindFirstSeqHeader(FileHandle file, const uint8_t *chunk, uint32_t n, bool atEnd,
                         uint8_t *bytes, uint32_t *readError)
{
    FirstHeader first;
    memset(&first, 0, sizeof first);
    first.file = file;
    PsWalker walker;
    PsWalkerInit(walker);
    PsSink sink = {KeepFirstHeader, nullptr, PeekFile, &first};
    uint32_t used;
    PsWalkBuffer(walker, chunk, n, 0, atEnd, sink, &used);
    if (first.readFailed) {
        *readError = first.readError;
        return PS_FIRST_READ_FAILED;
    }
    if (!first.found)
        return PS_FIRST_NONE;
    memcpy(bytes, first.bytes, SEQ_HEADER_BYTES);
    return PS_FIRST_FOUND;
}
