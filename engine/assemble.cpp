#include "engine/assemble.h"

#include "engine/scan.h"

#include <string.h>

void AssemblyInit(Assembly &as, const uint8_t *buf, uint32_t n,
                  int (*emit)(void *ctx, const uint8_t *site, const uint64_t *pos), void *ctx)
{
    as.buf = buf;
    as.end = n > TAIL_MAX ? n - TAIL_MAX : 0;
    as.next = as.end > 0 ? FindSeqStart(buf, 0, as.end) : 0;
    as.emit = emit;
    as.ctx = ctx;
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
        int r = as.emit(as.ctx, joint + k, pos + k);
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
            uint64_t pos[SEQ_SITE_BYTES];
            for (int i = 0; i < SEQ_SITE_BYTES; i++)
                pos[i] = base + (as.next - at) + (uint64_t)i;
            int r = as.emit(as.ctx, as.buf + as.next, pos);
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
