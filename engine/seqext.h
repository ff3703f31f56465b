// The sequence extension (ISO/IEC 13818-2 6.2.2.3) and the sequence display
// extension (6.2.2.4) that follow an MPEG-2 sequence header, and the rules
// for the values that live partly in the header and partly in them. Each
// extension's bytes after its start code are read big-endian into the top
// of a 64-bit word; this file is the only place that knows their bit
// positions. seqheader.h keeps the header's.
#ifndef QV_SEQEXT_H
#define QV_SEQEXT_H

#include "engine/seqheader.h"

#include <stdint.h>

typedef uint64_t SeqExtWord;

constexpr uint8_t EXTENSION_START_CODE = 0xB5;
constexpr uint32_t EXT_ID_SEQUENCE = 1;
constexpr uint32_t EXT_ID_DISPLAY = 2;

// Sequence extension: six bytes after 00 00 01 B5.
constexpr int SEQ_EXT_BYTES = 6;
constexpr SeqField EXT_ID = {0xF, 60};              // extension_start_code_identifier
constexpr SeqField EXT_PROFILE_LEVEL = {0xFF, 52};  // profile_and_level_indication
constexpr SeqField EXT_PROGRESSIVE = {0x1, 51};     // progressive_sequence
constexpr SeqField EXT_CHROMA = {0x3, 49};          // chroma_format
constexpr SeqField EXT_WIDTH_EXT = {0x3, 47};       // horizontal_size_extension
constexpr SeqField EXT_HEIGHT_EXT = {0x3, 45};      // vertical_size_extension
constexpr SeqField EXT_BIT_RATE_EXT = {0xFFF, 33};  // bit_rate_extension
constexpr SeqField EXT_MARKER = {0x1, 32};          // marker_bit
constexpr SeqField EXT_VBV_EXT = {0xFF, 24};        // vbv_buffer_size_extension
constexpr SeqField EXT_LOW_DELAY = {0x1, 23};       // low_delay
constexpr SeqField EXT_FRAME_RATE_N = {0x3, 21};    // frame_rate_extension_n
constexpr SeqField EXT_FRAME_RATE_D = {0x1F, 16};   // frame_rate_extension_d
// The two size extensions as one, and the two frame rate extensions.
constexpr SeqField EXT_SIZE_EXT = {0xF, 45};
constexpr SeqField EXT_FRAME_RATE_EXT = {0x7F, 16};

// Sequence display extension: eight bytes after 00 00 01 B5 with a colour
// description, five without. The fields after the colour description are
// given for the layout with one; without it they sit 24 bits higher (and
// the three colour fields are not there).
constexpr int DISPLAY_EXT_BYTES_COLOUR = 8;
constexpr int DISPLAY_EXT_BYTES_PLAIN = 5;
constexpr SeqField DISP_ID = {0xF, 60};
constexpr SeqField DISP_VIDEO_FORMAT = {0x7, 57};   // video_format
constexpr SeqField DISP_COLOUR = {0x1, 56};         // colour_description
constexpr SeqField DISP_PRIMARIES = {0xFF, 48};     // colour_primaries
constexpr SeqField DISP_TRANSFER = {0xFF, 40};      // transfer_characteristics
constexpr SeqField DISP_MATRIX = {0xFF, 32};        // matrix_coefficients
constexpr SeqField DISP_WIDTH = {0x3FFF, 18};       // display_horizontal_size
constexpr SeqField DISP_MARKER = {0x1, 17};         // marker_bit
constexpr SeqField DISP_HEIGHT = {0x3FFF, 3};       // display_vertical_size

constexpr SeqField DisplayField(SeqField field, bool colour)
{
    return colour || field.shift >= DISP_MATRIX.shift ? field
                                                      : SeqField{field.mask, field.shift + 24};
}

// n bytes (at most eight) into the top of a word, and back.
constexpr SeqExtWord ReadExtWord(const uint8_t *bytes, int n)
{
    SeqExtWord word = 0;
    for (int i = 0; i < 8; i++)
        word = (word << 8) | (i < n ? bytes[i] : 0);
    return word;
}

inline void WriteExtWord(SeqExtWord word, uint8_t *bytes, int n)
{
    for (int i = 0; i < n; i++)
        bytes[i] = (uint8_t)(word >> (56 - 8 * i));
}

// Where the extensions of one header lie in the bytes that begin with its
// start code: after the header's eight bytes, its quantiser matrices (64
// bytes each, ISO/IEC 13818-2 6.2.2.1) and any zero stuffing; the display
// extension right after the sequence extension (and its stuffing). A
// display extension behind user data is not looked for.
constexpr uint32_t EXT_SITE_MAX = 256;  // bytes from the start code looked at, at most

struct SeqLayout {
    int mpeg;               // 2: a sequence extension; 1: another video start code follows
                            // the header; 0: the bytes do not tell
    uint32_t seqExt;        // index of the sequence extension's bytes after its start code; 0 none
    uint32_t display;       // the same for the sequence display extension; 0 none
    uint32_t displayBytes;  // 8 with a colour description, 5 without; 0 none
    uint32_t end;           // bytes through the last extension located (12 with none)
    uint32_t seen;          // bytes the layout was told from: the same layout comes from
                            // these alone
};

// The layout from the n bytes at site (a sequence header start code first).
// False when the bytes that would tell more are past n: more may then be
// given; with atEnd (no more follow, or n is EXT_SITE_MAX) the layout is
// what the n bytes tell and the answer is true.
bool LocateExtensions(const uint8_t *site, uint32_t n, bool atEnd, SeqLayout *layout);

// The values a patch writes beyond the header word's five fields. Only
// qvpatch asks for them; with none, a patch writes the eight header bytes
// alone, as the window's runs do.
enum {
    EXT_SET_FRAME_RATE = 1,  // frame_rate_extension_n and _d set to 0
    EXT_SET_BIT_RATE = 2,    // bit_rate_extension from bitRateExt
    EXT_SET_VBV = 4,         // vbv_buffer_size_value (header) and its extension from vbv
    EXT_SET_DISPLAY = 8,     // display_horizontal_size, display_vertical_size
    EXT_SET_COLOUR = 16,     // colour_primaries, transfer_characteristics, matrix_coefficients
    EXT_SET_VIDEO_FORMAT = 32,
    EXT_SET_IN_SEQ_EXT = EXT_SET_FRAME_RATE | EXT_SET_BIT_RATE | EXT_SET_VBV,
    EXT_SET_IN_DISPLAY = EXT_SET_DISPLAY | EXT_SET_COLOUR | EXT_SET_VIDEO_FORMAT,
};

struct ExtTarget {
    uint32_t fields;      // EXT_SET_ bits
    uint32_t bitRateExt;  // the 12 high bits of a 30-bit bit rate in 400 bit/s units
    uint32_t vbv;         // vbv buffer size in 16,384-bit units, up to 18 bits
    uint32_t displayWidth, displayHeight;
    uint32_t primaries, transfer, matrix;
    uint32_t videoFormat;
};

// What a site's patch could not do, or did beyond the fields asked.
enum {
    NOTE_NO_SEQ_EXT = 1,        // sequence extension fields asked: none located
    NOTE_NO_DISPLAY = 2,        // display fields asked: no display extension
    NOTE_NO_COLOUR = 4,         // colour asked: the display extension has no colour description
    NOTE_RATE_EXT_CLEARED = 8,  // frame_rate_extension_n/d were not 0 and were cleared
};

// Patches the n bytes at site in place, laid out as layout says: the header
// word's fields of the fields mask from target, and the extension fields of
// ext where they are located. Writes nothing outside those fields. Returns
// NOTE_ bits.
uint32_t PatchSeqSite(uint8_t *site, uint32_t n, const SeqLayout &layout, SeqHeaderWord target,
                      uint32_t fields, const ExtTarget &ext);

// The bits of the n bytes at site, laid out as layout says, that a patch
// may change with any target: mask[i] for site[i].
void PatchableBits(const uint8_t *site, uint32_t n, const SeqLayout &layout, uint8_t *mask);

// The values of one header and its extensions, as read.
struct SeqValues {
    SeqHeaderWord word;
    SeqLayout layout;
    SeqExtWord seqExt;   // when layout.seqExt
    SeqExtWord display;  // when layout.display
};

void ReadSeqValues(const uint8_t *site, uint32_t n, const SeqLayout &layout, SeqValues *values);

inline bool HasColour(const SeqValues &v)
{
    return v.layout.display && GetField(v.display, DISP_COLOUR);
}

inline uint32_t DisplayValue(const SeqValues &v, SeqField field)
{
    return GetField(v.display, DisplayField(field, GetField(v.display, DISP_COLOUR) != 0));
}

// The whole values: the header's bits and, in MPEG-2, the extension's.
uint32_t FullWidth(const SeqValues &v);
uint32_t FullHeight(const SeqValues &v);
uint64_t FullBitRate(const SeqValues &v);  // bit/s
uint32_t FullVbv(const SeqValues &v);      // 16,384-bit units

constexpr uint32_t VBV_UNIT_BITS = 16384;
constexpr uint32_t VBV_MAX_MPEG1 = 0x3FF;
constexpr uint32_t VBV_MAX_MPEG2 = 0x3FFFF;
constexpr uint64_t BIT_RATE_MAX_MPEG2 = 0x3FFFFFFFull * 400u;  // 429,496,729,200 bit/s

// A bit rate in bit/s as bit_rate_value (18 low bits of the 400 bit/s
// units) and bit_rate_extension (the 12 above), rounded down.
inline void SplitBitRate(uint64_t bitsPerSecond, uint32_t *value, uint32_t *extension)
{
    uint64_t units = BitRateUnits(bitsPerSecond, BIT_RATE_BITS_MPEG2);
    *value = (uint32_t)(units & 0x3FFFF);
    *extension = (uint32_t)(units >> 18);
}

#endif
