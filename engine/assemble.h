// The header assembler: finds sequence headers in the video payload that a
// container walker hands it, range by range, per video stream. A header
// cut by packet structure is carried between ranges and reported with the
// file position of each of its bytes. Shared by the program-, PES- and
// transport-stream walkers. No heap; the state is fixed-size.
#ifndef QV_ASSEMBLE_H
#define QV_ASSEMBLE_H

#include "engine/seqheader.h"

#include <stdint.h>
#include <string.h>

constexpr uint32_t TAIL_MAX = SEQ_SITE_BYTES - 1;

// Video bytes of one stream not yet tested as the start of a header, with
// the file position of each: fewer than twelve.
struct VideoTail {
    uint32_t len;
    uint8_t bytes[TAIL_MAX];
    uint64_t pos[TAIL_MAX];
};

// What an emit function answers for a header: go on, end the walk, or
// anything else the walker defines (passed back unchanged).
constexpr int EMIT_OK = 0;

// One buffer's worth of assembly. The start-code search runs over the whole
// buffer, as for an elementary stream, and only its hits are checked
// against the payload ranges: one search per hit, not one per packet.
struct Assembly {
    const uint8_t *buf;
    uint32_t next;  // next raw site at or after the last range's start; end when none
    uint32_t end;   // sites must begin before end: their twelve bytes are in the buffer
    // A header found: site holds its twelve bytes, pos their file positions.
    int (*emit)(void *ctx, const uint8_t *site, const uint64_t *pos);
    void *ctx;
};

void AssemblyInit(Assembly &as, const uint8_t *buf, uint32_t n,
                  int (*emit)(void *ctx, const uint8_t *site, const uint64_t *pos), void *ctx);

// Scans buf[at..at+len), file position base on, as the next video bytes of
// the stream whose tail is given. Ranges must come in buffer order. Every
// start position is tested once, when the eleven bytes after it have been
// seen. Returns EMIT_OK, or the first other answer of emit.
int AssembleVideo(Assembly &as, VideoTail &tail, uint32_t at, uint32_t len, uint64_t base);

// Whether any of the eight bytes at p is zero.
inline bool HasZeroByte(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// True when AssembleVideo on this range would find no header and keep no
// tail: nothing carried, no raw hit before its last eleven bytes, and no
// zero byte among them to begin a start code. The common case, checked
// without the call.
inline bool AssemblyIdle(const Assembly &as, const VideoTail &tail, uint32_t at, uint32_t len)
{
    if (tail.len != 0 || len < TAIL_MAX || as.next < at + len - TAIL_MAX)
        return false;
    const uint8_t *end = as.buf + at + len;
    return !HasZeroByte(end - TAIL_MAX) && !HasZeroByte(end - 8);
}

#endif
