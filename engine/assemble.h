// The header assembler: finds sequence headers in the video payload that a
// container walker hands it, range by range, per video stream. A header
// cut by packet structure is carried between ranges and reported with the
// file position of each of its bytes. Shared by the program-, PES- and
// transport-stream walkers. No heap; the state is fixed-size.
#ifndef QV_ASSEMBLE_H
#define QV_ASSEMBLE_H

#include "engine/seqext.h"
#include "engine/seqheader.h"

#include <stdint.h>
#include <string.h>

constexpr uint32_t TAIL_MAX = SEQ_SITE_BYTES - 1;

// A header found while the walk asks for extensions, waiting for the video
// bytes after it until its extensions are located (LocateExtensions): its
// bytes from the start code on and the file position of each.
struct PendingSite {
    bool closed;  // the stream broke after these bytes: no more join them
    uint8_t bytes[EXT_SITE_MAX];
    uint64_t pos[EXT_SITE_MAX];
};

// Video bytes of one stream not yet tested as the start of a header, with
// the file position of each: fewer than twelve. When the walk asks for
// extensions, the site waiting for them (waiting: its bytes; 0 none).
struct VideoTail {
    uint32_t len;
    uint32_t waiting;
    uint8_t bytes[TAIL_MAX];
    uint64_t pos[TAIL_MAX];
    PendingSite site;
};

// What an emit function answers for a header: go on, end the walk, or
// anything else the walker defines (passed back unchanged).
constexpr int EMIT_OK = 0;

// One buffer's worth of assembly. The start-code search runs over the whole
// buffer, as for an elementary stream, and only its hits are checked
// against the payload ranges: one search per hit, not one per packet.
typedef int (*EmitFn)(void *ctx, const uint8_t *site, const uint64_t *pos, uint32_t n);

struct Assembly {
    const uint8_t *buf;
    uint32_t next;  // next raw site at or after the last range's start; end when none
    uint32_t end;   // sites must begin before end: their twelve bytes are in the buffer
    // A header found: site holds its n bytes from the start code on (twelve,
    // or with extensions asked up to its last extension), pos their file
    // positions.
    EmitFn emit;
    void *ctx;
    // Each header waits in its stream's tail until its extensions are
    // located, and is emitted with them. Without, a header is emitted as
    // soon as its twelve bytes are seen.
    bool extensions;
};

void AssemblyInit(Assembly &as, const uint8_t *buf, uint32_t n, EmitFn emit, void *ctx,
                  bool extensions = false);

// Scans buf[at..at+len), file position base on, as the next video bytes of
// the stream whose tail is given. Ranges must come in buffer order. Every
// start position is tested once, when the eleven bytes after it have been
// seen. Returns EMIT_OK, or the first other answer of emit.
int AssembleVideo(Assembly &as, VideoTail &tail, uint32_t at, uint32_t len, uint64_t base);

// The stream of tail breaks at file position lost (the bytes from there on
// are not its own; UINT64_MAX: none were taken): a waiting site keeps the
// bytes before and is emitted at the next AssembleVideo or AssemblyFinish.
// The tail itself is the caller's to clear.
void AssemblyBreak(VideoTail &tail, uint64_t lost);

// At the end of a buffer's walk, for each tail: emits its waiting site if
// the stream broke, or if atEnd (the file ends there). Returns EMIT_OK or
// the answer of emit.
int AssemblyFinish(Assembly &as, VideoTail &tail, bool atEnd);

// Whether any of the eight bytes at p is zero.
inline bool HasZeroByte(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// Whether a tail of fewer than four bytes (tailLen) and the first bytes at
// p make 00 00 01 B3. Such a tail is a beginning of 00 00 01: the
// assembler keeps no other (its first byte could begin a start code, and
// there are too few after it to tell).
inline bool TailJoinsCode(uint32_t tailLen, const uint8_t *p)
{
    switch (tailLen) {
    case 0:
        return false;
    case 3:  // 00 00 01 | B3
        return p[0] == 0xB3;
    case 2:  // 00 00 | 01 B3, or 0 | 00 01 B3 from its second byte
        if (p[0] == 0x01 && p[1] == 0xB3)
            return true;
        return p[0] == 0x00 && p[1] == 0x01 && p[2] == 0xB3;
    default:  // 00 | 00 01 B3
        return p[0] == 0x00 && p[1] == 0x01 && p[2] == 0xB3;
    }
}

// The most bytes a quiet range leaves in its stream's tail: a beginning of
// 00 00 01.
constexpr uint32_t TAIL_CODE_MAX = 3;

// How many of the bytes before end begin a start code: 00, 00 00 or
// 00 00 01 (a full code there is a hit of the buffer's search).
inline uint32_t CodeBegunBefore(const uint8_t *end)
{
    return end[-1] == 0 ? (end[-2] == 0 ? 2 : 1)
           : end[-1] == 1 && end[-2] == 0 && end[-3] == 0 ? 3 : 0;
}

// AssembleVideo's work on a range where it finds no header, told without
// the call from the tail's waiting and len: the tail it leaves is the
// range's last bytes that begin a start code (00, 00 00 or 00 00 01; a
// full code there is a hit of the buffer's search), and this is how many
// they are. -1 where a header may be found: a site waiting, a code in the
// tail (four bytes or more begin with one) or joined with it, or a hit
// before the range's last three bytes (the search's end counts as one:
// the buffer's last bytes are not searched).
inline int QuietKeep(const Assembly &as, uint32_t waiting, uint32_t tailLen, uint32_t at,
                     uint32_t len)
{
    if (waiting != 0 || tailLen > TAIL_CODE_MAX || len < TAIL_MAX ||
        as.next < at + len - TAIL_CODE_MAX)
        return -1;
    const uint8_t *p = as.buf + at;
    if (TailJoinsCode(tailLen, p))
        return -1;
    return (int)CodeBegunBefore(p + len);
}

// The tail QuietKeep tells: keep bytes, the first of 00 00 01, from file
// position first on.
inline void KeepQuietTail(VideoTail &tail, uint32_t keep, uint64_t first)
{
    static const uint8_t begun[3] = {0x00, 0x00, 0x01};
    tail.len = keep;
    for (uint32_t i = 0; i < keep; i++) {
        tail.bytes[i] = begun[i];
        tail.pos[i] = first + i;
    }
}

// AssembleVideo on a range, where it would find no header, done without
// the call; false, with nothing changed, where it must be called. Most
// video ranges take this way.
inline bool AssembleQuiet(Assembly &as, VideoTail &tail, uint32_t at, uint32_t len, uint64_t base)
{
    int keep = QuietKeep(as, tail.waiting, tail.len, at, len);
    if (keep < 0)
        return false;
    KeepQuietTail(tail, (uint32_t)keep, base + len - (uint32_t)keep);
    return true;
}

#endif
