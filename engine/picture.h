// The picture layer of MPEG-2 video (ISO/IEC 13818-2 6.2.2.6, 6.2.3, 6.2.3.1)
// and the PES time stamps (ISO/IEC 13818-1 2.4.3.6): the bit positions of
// the GOP header, the picture header, the picture coding extension and
// PTS/DTS. This file is the only place that knows them; seqheader.h and
// seqext.h keep the sequence layer's. Each header's bytes after its start
// code are read big-endian into the top of a 64-bit word, as seqext.h's are.
#ifndef QV_PICTURE_H
#define QV_PICTURE_H

#include "engine/seqext.h"
#include "engine/seqheader.h"

#include <stdint.h>

constexpr uint8_t PICTURE_START_CODE = 0x00;
constexpr uint8_t GOP_START_CODE = 0xB8;
constexpr uint32_t EXT_ID_PICTURE_DISPLAY = 7;
constexpr uint32_t EXT_ID_PICTURE_CODING = 8;

// Bytes after the start code that the picture layer reads and writes.
constexpr int GOP_BYTES = 4;
constexpr int PICTURE_BYTES = 2;
constexpr int PIC_EXT_BYTES = 5;

// Read and written as the extensions are (ReadExtWord, WriteExtWord).
typedef SeqExtWord PicWord;

// Group of pictures header.
constexpr SeqField GOP_TIME_CODE = {0x1FFFFFF, 39};  // time_code, 25 bits
constexpr SeqField GOP_DROP = {0x1, 63};             // drop_frame_flag
constexpr SeqField GOP_HOURS = {0x1F, 58};
constexpr SeqField GOP_MINUTES = {0x3F, 52};
constexpr SeqField GOP_MARKER = {0x1, 51};
constexpr SeqField GOP_SECONDS = {0x3F, 45};
constexpr SeqField GOP_PICTURES = {0x3F, 39};
constexpr SeqField GOP_CLOSED = {0x1, 38};           // closed_gop
constexpr SeqField GOP_BROKEN = {0x1, 37};           // broken_link

// Picture header.
constexpr SeqField PIC_TEMPORAL_REF = {0x3FF, 54};   // temporal_reference
constexpr SeqField PIC_CODING_TYPE = {0x7, 51};      // picture_coding_type: 1 I, 2 P, 3 B

// Picture coding extension.
constexpr SeqField PCE_ID = {0xF, 60};
constexpr SeqField PCE_STRUCTURE = {0x3, 40};        // picture_structure: 3 frame
constexpr SeqField PCE_TFF = {0x1, 39};              // top_field_first
constexpr SeqField PCE_FRAME_PRED = {0x1, 38};       // frame_pred_frame_dct
constexpr SeqField PCE_RFF = {0x1, 33};              // repeat_first_field
constexpr SeqField PCE_CHROMA_420 = {0x1, 32};       // chroma_420_type
constexpr SeqField PCE_PROGRESSIVE = {0x1, 31};      // progressive_frame

constexpr uint32_t FRAME_PICTURE = 3;
constexpr uint32_t CODING_B = 3;

// Sequence header frame_rate_code, in the header word of seqheader.h; the
// byte it lies in, counted after the start code.
constexpr int FRAME_RATE_BYTE = 3;

// A GOP time code as its parts.
struct TimeCode {
    bool drop;
    uint32_t hours, minutes, seconds, pictures;
};

TimeCode GetTimeCode(PicWord gop);
// The GOP word with the time code replaced (marker bit set); closed_gop,
// broken_link and the rest kept.
PicWord SetTimeCode(PicWord gop, const TimeCode &tc);

// PES time stamps -----------------------------------------------------------

// Where the PTS and DTS of a video PES header lie (offsets from its first
// byte, -1 when absent), MPEG-1 or MPEG-2 form; false when the header does
// not parse.
struct PesStamps {
    int pts, dts;
};
bool FindPesStamps(const uint8_t *head, uint32_t len, PesStamps *at);

// The 33-bit value of the five stamp bytes at p, and the five bytes with a
// new value (the four prefix bits and the markers kept).
uint64_t ReadStamp(const uint8_t *p);
void WriteStamp(uint8_t *p, uint64_t value);

constexpr uint64_t STAMP_WRAP = 1ull << 33;

// Rates and the cadence ----------------------------------------------------

struct Rational {
    uint32_t num, den;
};

// The rational of a frame_rate_code (the table of seqdesc.h); 0/0 for the
// forbidden and reserved codes.
Rational FrameRateOf(uint32_t code);
// The code of a rate (its lowest terms as the table has them), 0 for none.
uint32_t FrameRateCodeOf(Rational rate);

// Whether to/from lies in (1, 1.5]: the pairs soft pulldown can join.
bool PulldownPairFits(Rational from, Rational to);

// The accumulator that spreads the extra fields of to over frames at from:
// the sum starts at from/2, each display frame adds 2(to - from), and a frame
// where the sum reaches from takes it off and repeats its first field. Known
// in closed form per display index, so any picture's flags follow from its
// index alone. Exact: all in units of 1/(2 from.den to.den).
struct Cadence {
    uint64_t start, step, threshold;
};
Cadence MakeCadence(Rational from, Rational to);
// Frames among the first d display frames that repeat a field.
uint64_t RepeatsBefore(const Cadence &c, uint64_t d);
bool RepeatsField(const Cadence &c, uint64_t d);
// Fields shown by the first d display frames.
inline uint64_t FieldsBefore(const Cadence &c, uint64_t d)
{
    return 2 * d + RepeatsBefore(c, d);
}
// top_field_first of display frame d: the first frame's, toggled after every
// frame that repeats.
inline bool TopFirst(const Cadence &c, uint64_t d, bool bottomFirst)
{
    return ((RepeatsBefore(c, d) & 1) != 0) == bottomFirst;
}

// Ticks of 90 kHz for count periods of 1/(rate * perSecond), rounded to the
// nearest tick, halves up: perSecond 2 gives fields, 1 frames.
uint64_t TicksFor(uint64_t count, Rational rate, uint32_t perSecond);

// Time codes at a rate: drop-frame counting only at 30000/1001 and
// 60000/1001 (two or four frame numbers left out each minute but every
// tenth); frames a second is the rate rounded up.
uint32_t TimeCodeBase(Rational rate);
bool DropFrameRate(Rational rate);
uint64_t TimeCodeToFrames(const TimeCode &tc, uint32_t base, bool drop);
TimeCode FramesToTimeCode(uint64_t frames, uint32_t base, bool drop);

#endif
