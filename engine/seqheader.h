// The eight bytes after a sequence header start code, read as one big-endian
// 64-bit word (ISO/IEC 13818-2 6.2.2.1, ISO/IEC 11172-2 2.4.2.3). This file
// is the only place that knows the bit positions.
#ifndef QV_SEQHEADER_H
#define QV_SEQHEADER_H

#include <stdint.h>

typedef uint64_t SeqHeaderWord;

constexpr int SEQ_HEADER_BYTES = 8;   // bytes after the start code that are patched
constexpr int SEQ_SITE_BYTES = 12;    // start code and header bytes

struct SeqField {
    uint64_t mask;
    int shift;
};

constexpr SeqField FIELD_WIDTH = {0xFFF, 52};       // horizontal_size_value
constexpr SeqField FIELD_HEIGHT = {0xFFF, 40};      // vertical_size_value
constexpr SeqField FIELD_ASPECT = {0xF, 36};        // aspect_ratio_information
constexpr SeqField FIELD_FRAME_RATE = {0xF, 32};    // frame_rate_code
constexpr SeqField FIELD_BIT_RATE = {0x3FFFF, 14};  // bit_rate_value, 400 bit/s units
constexpr SeqField FIELD_MARKER = {0x1, 13};        // marker_bit
constexpr SeqField FIELD_VBV = {0x3FF, 3};          // vbv_buffer_size_value, 16,384-bit units
constexpr SeqField FIELD_LOAD_INTRA = {0x1, 1};     // load_intra_quantiser_matrix
// load_non_intra_quantiser_matrix when no intra matrix follows; with one, it
// is the last bit of the matrix's 64 bytes (see seqext.h).
constexpr SeqField FIELD_LOAD_NON_INTRA = {0x1, 0};

// The five fields a patch replaces from a target word. Of bits 13..0 only
// vbv_buffer_size_value is ever written, and only where a VBV size is asked
// for (seqext.h); the window never writes it.
constexpr SeqField PATCHED_FIELDS[] = {FIELD_BIT_RATE, FIELD_FRAME_RATE, FIELD_ASPECT,
                                       FIELD_HEIGHT, FIELD_WIDTH};

constexpr uint32_t BIT_RATE_MAX = 0x3FFFF * 400u;  // 104,857,200 bit/s
constexpr uint32_t WIDTH_MAX = 0xFFF;

constexpr bool IsSeqStartCode(const uint8_t *p)
{
    return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01 && p[3] == 0xB3;
}

constexpr SeqHeaderWord ReadSeqWord(const uint8_t *bytes)
{
    SeqHeaderWord word = 0;
    for (int i = 0; i < SEQ_HEADER_BYTES; i++)
        word = (word << 8) | bytes[i];
    return word;
}

inline void WriteSeqWord(SeqHeaderWord word, uint8_t *bytes)
{
    for (int i = SEQ_HEADER_BYTES - 1; i >= 0; i--) {
        bytes[i] = (uint8_t)word;
        word >>= 8;
    }
}

constexpr uint32_t GetField(SeqHeaderWord word, SeqField field)
{
    return (uint32_t)((word >> field.shift) & field.mask);
}

constexpr SeqHeaderWord SetField(SeqHeaderWord word, SeqField field, uint32_t value)
{
    return (word & ~(field.mask << field.shift)) | (((uint64_t)value & field.mask) << field.shift);
}

// Bits of a field mask, in the order of PATCHED_FIELDS.
enum {
    PATCH_BIT_RATE = 1,
    PATCH_FRAME_RATE = 2,
    PATCH_ASPECT = 4,
    PATCH_HEIGHT = 8,
    PATCH_WIDTH = 16,
    PATCH_ALL_FIELDS = 31,
};

// The header as patched: the fields of the mask from target, all else from
// found.
constexpr SeqHeaderWord MergeSeqWord(SeqHeaderWord found, SeqHeaderWord target,
                                     uint32_t fields = PATCH_ALL_FIELDS)
{
    for (int i = 0; i < 5; i++)
        if (fields & (1u << i))
            found = SetField(found, PATCHED_FIELDS[i], GetField(target, PATCHED_FIELDS[i]));
    return found;
}

constexpr int BitRateOf(SeqHeaderWord word)
{
    return (int)(GetField(word, FIELD_BIT_RATE) * 400u);
}

// The one bit-rate rule: a rate in bit/s as 400 bit/s units, rounded down
// and held to `bits` bits (18 for bit_rate_value alone, 30 with MPEG-2's
// bit_rate_extension).
constexpr uint64_t BitRateUnits(uint64_t bitsPerSecond, int bits)
{
    uint64_t most = (1ull << bits) - 1;
    return bitsPerSecond / 400u < most ? bitsPerSecond / 400u : most;
}
constexpr int BIT_RATE_BITS_MPEG1 = 18;
constexpr int BIT_RATE_BITS_MPEG2 = 30;

// bit_rate_value for a requested rate in bit/s.
constexpr uint32_t BitRateValueFor(uint32_t bitsPerSecond)
{
    return (uint32_t)BitRateUnits(bitsPerSecond, BIT_RATE_BITS_MPEG1);
}

constexpr uint32_t WidthFor(uint32_t requested)
{
    return requested < WIDTH_MAX ? requested : WIDTH_MAX;
}

#endif
