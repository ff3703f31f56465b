// The program-stream walker: follows packs and packets (ISO/IEC 11172-1 and
// ISO/IEC 13818-1 program streams) chunk by chunk and finds sequence headers
// in the payload of video packets only, also where a packet or pack header
// cuts one. Shared by the probe and the patch run, so both find the same
// headers. No heap; the state is a fixed-size struct.
#ifndef QV_PSSCAN_H
#define QV_PSSCAN_H

#include "fileio.h"
#include "seqheader.h"

#include <stdint.h>

constexpr uint32_t PACK_START_CODE = 0xBA010000u;  // 00 00 01 BA as a little-endian word

// Longest item the walker must see whole in a buffer: an MPEG-2 PES header
// with 255 bytes of header data. At most this many bytes are left unused at
// the end of a chunk and must come again at the front of the next one.
constexpr uint32_t PS_CARRY_MAX = 9 + 255;

constexpr int PS_VIDEO_STREAMS = 16;  // stream ids E0..EF

// Video bytes of one stream not yet tested as the start of a header, with
// the file position of each: fewer than twelve.
struct PsVideoTail {
    uint32_t len;
    uint8_t bytes[SEQ_SITE_BYTES - 1];
    uint64_t pos[SEQ_SITE_BYTES - 1];
};

// What the walker reports to, and asks of, its user.
struct PsSink {
    // A sequence header in video payload: start is the file offset of its
    // start code's first byte, bytes the eight header bytes as read, pos the
    // file position of each. False ends the walk.
    bool (*header)(void *ctx, uint64_t start, const uint8_t *bytes, const uint64_t *pos);
    // Sync was lost at lost and found again at resumed (a pack start code,
    // or the end of the file). May be null.
    void (*resync)(void *ctx, uint64_t lost, uint64_t resumed);
    // Reads up to len bytes at pos (FileReadAt), to check where a packet
    // running past the buffer ends. False on a failed read.
    bool (*peek)(void *ctx, uint64_t pos, uint8_t *out, uint32_t len, uint32_t *got);
    void *ctx;
};

struct PsWalker {
    int state;
    uint32_t remain;  // bytes left of the packet payload being skipped or scanned
    int stream;       // video stream (id - E0) of that payload
    uint64_t lostAt;  // where sync was lost, while searching for a pack
    bool pending;     // the packet from pendingStart runs past the buffer; its end
    uint64_t pendingStart, pendingEnd;  // at pendingEnd is not yet checked
    PsVideoTail tails[PS_VIDEO_STREAMS];
};

// A walker at the start of a file, expecting a pack header.
void PsWalkerInit(PsWalker &walker);

// Walks buf[0..n), the file's bytes from offset on; atEnd when the file ends
// at offset + n. *used is how far the walk got: the bytes from there on (at
// most PS_CARRY_MAX, none when atEnd) begin an item cut by the buffer's end
// and must lead the next buffer, whose offset is then offset + *used.
// False when the sink's header function ended the walk.
bool PsWalkBuffer(PsWalker &walker, const uint8_t *buf, uint32_t n, uint64_t offset, bool atEnd,
                  const PsSink &sink, uint32_t *used);

// The probe's search: the eight bytes of the first sequence header in the
// video of a program stream's first chunk (n bytes from offset 0; atEnd when
// they are the whole file). The file is read only to check the end of a
// packet that runs past the chunk, as the patch run does; when that read
// fails, *readError is its system error code.
enum { PS_FIRST_FOUND, PS_FIRST_NONE, PS_FIRST_READ_FAILED };
int PsFindFirstSeqHeader(FileHandle file, const uint8_t *chunk, uint32_t n, bool atEnd,
                         uint8_t *bytes, uint32_t *readError);

// True when the file's first four bytes are a pack start code.
bool IsProgramStream(const uint8_t *buf, uint32_t n);

#endif
