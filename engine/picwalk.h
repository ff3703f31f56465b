// The picture layer's reader: takes the video payload and PES headers a
// walk hands over (VideoHook, engine/sink.h) for one video stream and finds
// in them the start codes of sequence headers, extensions, GOP headers and
// pictures, each with its first bytes and the file position of every one,
// however packets cut them. A PES header's time stamps go with the first
// picture whose start code begins in its payload (ISO/IEC 13818-1 2.4.3.7).
// Fixed size, no heap.
#ifndef QV_PICWALK_H
#define QV_PICWALK_H

#include "engine/picture.h"
#include "engine/sink.h"

#include <stdint.h>

constexpr uint32_t UNIT_BYTES = 8;  // bytes after a start code that are kept
constexpr uint32_t NO_STREAM = 0xFFFFFFFFu;

// The time stamps of a PES header: its PTS and DTS bytes, each with the
// file position of every byte (hasDts false when there is only a PTS).
struct StampSite {
    bool hasDts;
    uint8_t pts[5], dts[5];
    uint64_t ptsPos[5], dtsPos[5];
};

// A start code and the bytes after it: len of them (fewer than UNIT_BYTES
// where the stream broke or the file ended); stamp the time stamps that
// belong to it (pictures only), or null.
struct PicUnit {
    uint8_t code;
    uint32_t len;
    uint64_t start;  // file position of the start code's first byte
    uint8_t bytes[UNIT_BYTES];
    uint64_t pos[UNIT_BYTES];
    const StampSite *stamp;
};

typedef void (*UnitFn)(void *ctx, const PicUnit &unit);

struct PicReader {
    uint32_t stream;  // the stream followed: the first whose payload comes; NO_STREAM before
    UnitFn unit;
    void *ctx;
    // Last bytes seen that may begin a start code (up to three).
    uint32_t carry;
    uint8_t carryBytes[3];
    uint64_t carryPos[3];
    // The buffer the payloads lie in, and the first start code in it at or
    // after the last payload searched (null: not searched yet).
    const uint8_t *bufFrom, *bufEnd, *hit;
    // Where the last start code ended (the file position after its code byte).
    bool seenCode;
    uint64_t codeEnd;
    // The unit whose bytes are being gathered; want 0 when none.
    uint32_t want;
    PicUnit open;
    // The stamps of the last PES header, until a picture takes them.
    bool stamped;
    uint64_t payloadFrom;  // file position where that PES's payload begins
    StampSite stamp;
    bool navTimes;  // a DVD navigation packet holds times
};

void PicReaderInit(PicReader &reader, UnitFn unit, void *ctx);
// The hook to hand a walk (ScanFileVideo); ctx is the reader.
VideoHook PicReaderHook(PicReader &reader);
// The file ended: a unit still gathering is handed with what it has.
void PicReaderFinish(PicReader &reader);

#endif
