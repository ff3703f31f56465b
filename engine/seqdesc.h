// A sequence header decoded once: the header word and the extensions after
// it, read from the stream's own assembled bytes, as one description that
// every front end words. The tables of what the codes mean live here, each
// once: aspect ratio (ISO/IEC 13818-2 table 6-3, ISO/IEC 11172-2 2.4.3.2),
// frame rate (table 6-4). The bit-rate rule is seqheader.h's BitRateUnits.
#ifndef QV_SEQDESC_H
#define QV_SEQDESC_H

#include "engine/seqext.h"
#include "engine/seqheader.h"
#include "engine/sink.h"

#include <stdint.h>

// What an aspect_ratio_information code means in the stream's version.
enum AspectMeaning {
    ASPECT_UNKNOWN,    // the version cannot be told
    ASPECT_FORBIDDEN,  // code 0
    ASPECT_DISPLAY,    // MPEG-2: a display aspect ratio (or square samples, code 1)
    ASPECT_PEL,        // MPEG-1: a pel aspect ratio
    ASPECT_RESERVED,   // MPEG-2 5..15, MPEG-1 15
};

struct AspectEntry {
    const char *display;  // MPEG-2's name: "1:1", "4:3", "16:9", "2.21:1"; null where reserved
    double pel;           // MPEG-1's pel aspect ratio, four decimals; 0 where forbidden or reserved
};
extern const AspectEntry AspectTable[16];

int AspectMeaningOf(uint32_t code, int mpeg);

// frame_rate_value by code; 0/0 for the reserved codes 9..15, 0/1 for the
// forbidden code 0 (its value reads 0).
struct FrameRateEntry {
    uint32_t num, den;
    const char *name;  // "23.976", "25", ...; null for 0 and 9..15
};
constexpr uint32_t FRAME_RATE_CODES = 9;  // codes with an entry of the table
extern const FrameRateEntry FrameRateTable[16];

// The rate of a code as a number (0 for 0 and the reserved codes).
double FrameRateValue(uint32_t code);
// The code of an exact rate num/den (24000/1001, 25/1, ...); 0 for none.
uint32_t FrameRateCodeOf(uint32_t num, uint32_t den);

struct SeqDescription {
    SeqValues values;  // the bits as read, for the writer and for comparison
    int mpeg;          // 2: a sequence extension follows; 1: another video start code;
                       // 0: the bytes after the header do not tell
    uint32_t width, height;  // with the size extensions
    uint32_t aspectCode;
    int aspect;              // AspectMeaning
    uint32_t frameRateCode;
    uint32_t frameRateNum, frameRateDen;  // exact, with frame_rate_extension_n/d; 0/0 reserved
    uint64_t bitRate;                     // bit/s, all 30 bits
    uint32_t vbv;                         // 16,384-bit units, all 18 bits
    uint64_t vbvBits;
    bool seqExt;  // the rest of the sequence extension's values below hold
    uint32_t profileLevel, chroma, frameRateExtN, frameRateExtD, widthExt, heightExt,
        bitRateExt, vbvExt;
    bool progressive, lowDelay;
    bool display;  // the display extension's values below hold
    bool colour;   // with a colour description
    uint32_t videoFormat, primaries, transfer, matrix, displayWidth, displayHeight;
};

// Describes the header whose bytes through its extensions are the n at
// site (a sequence header start code first; at least twelve bytes).
void DescribeSequence(const uint8_t *site, uint32_t n, SeqDescription *d);
// The same from the eight header bytes alone, where nothing after them was
// read: version 0, no extensions.
void DescribeWord(SeqHeaderWord word, SeqDescription *d);
// A header handed by a walk that asked for extensions (ScanSink.extensions).
void DescribeSite(const HeaderSite &site, SeqDescription *d);

#endif
