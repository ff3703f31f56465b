// The program-stream walker: follows packs and packets (ISO/IEC 11172-1 and
// ISO/IEC 13818-1 program streams) and hands the payload of video packets
// to the header assembler, so a header cut by a packet or pack header is
// still found. A PES stream (packets without packs) is walked alike.
#ifndef QV_PSSCAN_H
#define QV_PSSCAN_H

#include "engine/assemble.h"
#include "engine/sink.h"

#include <stdint.h>

constexpr int PS_VIDEO_STREAMS = 16;  // stream ids E0..EF

struct PsWalker {
    bool pes;          // no packs: resync at packets, video packets may be unbounded
    int state;
    uint32_t remain;   // bytes left of the packet payload being skipped or scanned
    bool unbounded;    // the video payload runs to the next start code of a packet
    int stream;        // video stream (id - E0) of that payload
    uint64_t lostAt;   // where sync was lost, while searching for a pack
    bool resuming;     // the item at resumeAt may end the loss, if it proves whole
    uint64_t resumeAt;
    bool pending;      // the packet from pendingStart runs past the buffer; its end
    uint64_t pendingStart, pendingEnd;  // at pendingEnd is not yet checked
    WalkEnv *env;
    VideoTail tails[PS_VIDEO_STREAMS];
};

// A walker at the start of a file; pes for a stream of bare PES packets.
void PsWalkerInit(PsWalker &walker, WalkEnv &env, bool pes);

// Walks buf[0..n), the file's bytes from offset on; atEnd when the file ends
// at offset + n. *used is how far the walk got: the bytes from there on
// (none when atEnd) begin an item cut by the buffer's end and must lead the
// next buffer, whose offset is then offset + *used. A WALK_ result.
int PsWalkBuffer(PsWalker &walker, const uint8_t *buf, uint32_t n, uint64_t offset, bool atEnd,
                 uint32_t *used);

// True when buf begins with a pack start code, or with the start code of a
// PES packet that a PES stream can begin with.
bool IsProgramStream(const uint8_t *buf, uint32_t n);
bool IsPesStream(const uint8_t *buf, uint32_t n);

// The offset in buf[0..n) (the whole file when whole) of the first pack
// header (pes false) or PES packet of video, audio or padding (pes true)
// that parses and is followed, where its length ends, by another item that
// parses and is followed by the start code of a third (the end of the file
// or of the buffer will do in that place); n when there is none. An
// unbounded video packet (a PES stream's) ends at the next item's start code.
uint32_t FindFirstItem(const uint8_t *buf, uint32_t n, bool whole, bool pes);

#endif
