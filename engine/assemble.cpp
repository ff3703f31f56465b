#include "engine/assemble.h"

#include "engine/scan.h"

#include <string.h>

void AssemblyInit(Assembly &as, const uint8_t *buf, uint32_t n, EmitFn emit, void *ctx,
                  bool extensions)
{
    as.buf = buf;
    as.end = n > TAIL_MAX ? n - TAIL_MAX : 0;
    as.next = as.end > 0 ? FindSeqStart(buf, 0, as.end) : 0;
    as.emit = emit;
    as.ctx = ctx;
    as.extensions = extensions;
}

// Sites that wait for their extensions ---------------------------------------

// Emits the waiting site through its last extension located; a site left
// with fewer than its twelve bytes (its stream broke inside them) is no
// header.
static int EmitWaiting(Assembly &as, VideoTail &tail)
{
    uint32_t n = tail.waiting;
    tail.waiting = 0;
    tail.site.closed = false;
    if (n < SEQ_SITE_BYTES)
        return EMIT_OK;
    SeqLayout layout;
    LocateExtensions(tail.site.bytes, n, true, &layout);
    return as.emit(as.ctx, tail.site.bytes, tail.site.pos, layout.seen);
}

// The next len video bytes at p, file position base on, join the waiting
// site, as many as it has room for; it is emitted once its extensions are
// located (or its room is full).
static int FeedWaiting(Assembly &as, VideoTail &tail, const uint8_t *p, uint32_t len,
                       uint64_t base)
{
    PendingSite &site = tail.site;
    uint32_t room = EXT_SITE_MAX - tail.waiting;
    uint32_t take = len < room ? len : room;
    memcpy(site.bytes + tail.waiting, p, take);
    for (uint32_t i = 0; i < take; i++)
        site.pos[tail.waiting + i] = base + i;
    tail.waiting += take;
    SeqLayout layout;
    if (!LocateExtensions(site.bytes, tail.waiting, false, &layout))
        return EMIT_OK;
    return EmitWaiting(as, tail);
}

// Drops the bytes of the waiting site from file position from on.
static void CutWaiting(VideoTail &tail, uint64_t from)
{
    while (tail.waiting > 0 && tail.site.pos[tail.waiting - 1] >= from)
        tail.waiting--;
}

// A header found with extensions asked: its twelve bytes and the avail
// bytes after them that follow at site/pos, then the rest of the range.
// A site still waiting ends where this one begins: a header is never
// another's extension.
static int StartSite(Assembly &as, VideoTail &tail, const uint8_t *site, const uint64_t *pos,
                     uint32_t avail, const uint8_t *rest, uint32_t restLen, uint64_t restBase)
{
    if (tail.waiting) {
        CutWaiting(tail, pos[0]);
        int r = EmitWaiting(as, tail);
        if (r != EMIT_OK)
            return r;
    }
    uint32_t take = avail < EXT_SITE_MAX ? avail : EXT_SITE_MAX;
    memcpy(tail.site.bytes, site, take);
    memcpy(tail.site.pos, pos, take * sizeof pos[0]);
    tail.waiting = take;
    tail.site.closed = false;
    return FeedWaiting(as, tail, rest, restLen, restBase);
}

void AssemblyBreak(VideoTail &tail, uint64_t lost)
{
    if (!tail.waiting)
        return;
    CutWaiting(tail, lost);
    tail.site.closed = true;
}

int AssemblyFinish(Assembly &as, VideoTail &tail, bool atEnd)
{
    if (tail.waiting && (atEnd || tail.site.closed))
        return EmitWaiting(as, tail);
    return EMIT_OK;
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

// The tail followed by the first bytes of p: sites that begin in the tail.
static int JoinTail(Assembly &as, VideoTail &tail, const uint8_t *p, uint32_t len, uint64_t base,
                    bool *done)
{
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
        int r = as.extensions ? StartSite(as, tail, joint + k, pos + k, total - k, p + take,
                                          len - take, base + take)
                              : as.emit(as.ctx, joint + k, pos + k, SEQ_SITE_BYTES);
        if (r != EMIT_OK)
            return r;
    }
    *done = tested < tail.len;
    if (*done) {  // all of p is in the joint; keep what is untested
        while (tested < total && !CouldBeginStartCode(joint + tested, total - tested))
            tested++;
        tail.len = total - tested;
        memmove(tail.bytes, joint + tested, tail.len);
        memmove(tail.pos, pos + tested, tail.len * sizeof pos[0]);
    } else {
        tail.len = 0;
    }
    return EMIT_OK;
}

int AssembleVideo(Assembly &as, VideoTail &tail, uint32_t at, uint32_t len, uint64_t base)
{
    const uint8_t *p = as.buf + at;
    if (tail.waiting) {
        int r = tail.site.closed ? EmitWaiting(as, tail) : FeedWaiting(as, tail, p, len, base);
        if (r != EMIT_OK)
            return r;
    }
    if (tail.len > 0) {
        bool done = false;
        int r = JoinTail(as, tail, p, len, base, &done);
        if (r != EMIT_OK || done)
            return r;
    }
    if (len > TAIL_MAX) {
        uint32_t last = at + len - TAIL_MAX;  // sites wholly in this range begin before
        if (as.next < at)
            as.next = FindSeqStart(as.buf, at, as.end);
        while (as.next < last) {
            int r;
            if (as.extensions) {
                // The bytes to the range's end follow the header's at once.
                uint32_t avail = at + len - as.next;
                if (avail > EXT_SITE_MAX)
                    avail = EXT_SITE_MAX;
                uint64_t pos[EXT_SITE_MAX];
                for (uint32_t i = 0; i < avail; i++)
                    pos[i] = base + (as.next - at) + i;
                r = StartSite(as, tail, as.buf + as.next, pos, avail, p + len, 0, base + len);
            } else {
                uint64_t pos[SEQ_SITE_BYTES];
                for (int i = 0; i < SEQ_SITE_BYTES; i++)
                    pos[i] = base + (as.next - at) + (uint64_t)i;
                r = as.emit(as.ctx, as.buf + as.next, pos, SEQ_SITE_BYTES);
            }
            if (r != EMIT_OK)
                return r;
            as.next = FindSeqStart(as.buf, as.next + 1, as.end);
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
    return EMIT_OK;
}
