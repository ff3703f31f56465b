// What a request for new sequence-layer values writes in a file: the rules
// by version (MPEG-1's aspect map by line count, reserved codes, limits,
// values whose bits live in an extension the file must have), each once.
// qvpatch asks them per file; the window composes its own word (panel/).
#ifndef QV_SEQREQUEST_H
#define QV_SEQREQUEST_H

#include "engine/seqdesc.h"
#include "engine/seqext.h"
#include "engine/seqheader.h"

#include <stdint.h>

// The values given, one bit each.
enum {
    SET_WIDTH = 1,
    SET_HEIGHT = 2,
    SET_ASPECT = 4,
    SET_FRAME_RATE = 8,
    SET_BIT_RATE = 16,
    SET_VBV = 32,
    SET_DISPLAY = 64,
    SET_COLOUR = 128,
    SET_VIDEO_FORMAT = 256,
};

// Each value's range as given (the bit rate in bit/s, after rounding down
// to 400 bit/s).
struct ValueRange {
    uint64_t least, most;
};
constexpr ValueRange RANGE_SIZE = {1, 4095};
constexpr ValueRange RANGE_ASPECT = {1, 14};  // 5..14 are MPEG-1's alone
constexpr ValueRange RANGE_FRAME_RATE = {1, 8};
constexpr ValueRange RANGE_BIT_RATE = {400, BIT_RATE_MAX_MPEG2};
constexpr ValueRange RANGE_BIT_RATE_MPEG1 = {400, BIT_RATE_MAX};
constexpr ValueRange RANGE_VBV = {1, VBV_MAX_MPEG2};
constexpr ValueRange RANGE_VBV_MPEG1 = {1, VBV_MAX_MPEG1};
constexpr ValueRange RANGE_DISPLAY = {1, 16383};
constexpr ValueRange RANGE_COLOUR = {1, 255};
constexpr ValueRange RANGE_VIDEO_FORMAT = {0, 5};

constexpr bool InRange(uint64_t value, ValueRange range)
{
    return value >= range.least && value <= range.most;
}

struct SeqRequest {
    uint32_t set;  // SET_ bits
    uint32_t width, height;
    uint32_t aspect;     // aspect_ratio_information
    bool aspectByRatio;  // 4:3 or 16:9 named as a display ratio (aspect 2 or 3)
    uint32_t frameRate;  // frame_rate_code
    uint64_t bitRate;    // bit/s
    uint32_t vbv;        // 16,384-bit units
    uint32_t displayWidth, displayHeight;
    uint32_t primaries, transfer, matrix;
    uint32_t videoFormat;
};

// Why a file does not take a request: it is patched with every value or
// not at all.
enum RequestRefusal {
    REQUEST_OK,
    REQUEST_ASPECT_RESERVED,      // MPEG-2 reserves aspect codes 5..15
    REQUEST_ASPECT_UNTOLD,        // a code 5..14, and the version cannot be told
    REQUEST_MPEG1_ASPECT_LINES,   // a ratio by name at a height with no pel code for it
    REQUEST_MPEG1_BIT_RATE,       // above 18 bits
    REQUEST_MPEG1_VBV,            // above 10 bits
    REQUEST_MPEG1_DISPLAY,        // display values: MPEG-1 has no display extension
    REQUEST_NO_DISPLAY,           // the first header has no display extension
    REQUEST_NO_COLOUR,            // ... or one without a colour description
    REQUEST_NO_SEQ_EXT_VBV,       // a VBV size above 10 bits needs the sequence extension
    REQUEST_NO_SEQ_EXT_BIT_RATE,  // a bit rate above 18 bits the same
};

// What a run writes for a request in one file: the header word's fields
// and the extension values, as RunRequest takes them.
struct SeqPlan {
    int refusal;          // RequestRefusal
    SeqHeaderWord word;   // the values of the fields
    uint32_t fields;      // PATCH_ bits of word
    ExtTarget ext;        // EXT_SET_ bits; 0 for the eight header bytes alone
    uint32_t height;      // the height the stream will have
    uint32_t mpeg1Aspect; // an aspect ratio by name written as this pel code (0 none)
};

// The plan of request for a file whose first header is first.
void PlanRequest(const SeqRequest &request, const SeqDescription &first, SeqPlan *plan);

// MPEG-1's aspect code is a pel aspect ratio: a display ratio names a
// different one for 625- and 525-line pictures.
enum { LINES_OTHER = 0, LINES_625 = 625, LINES_525 = 525 };
// 288 or 576 lines: 625; 240 or 480: 525; else other.
int LineFamily(uint32_t height);
// The MPEG-1 code for an MPEG-2 display-ratio code (2 4:3, 3 16:9; 1 1:1
// is 1 in both) at that height; 0 when there is none.
uint32_t Mpeg1AspectFor(uint32_t mpeg2Code, uint32_t height);

#endif
