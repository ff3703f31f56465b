/*
 * Checks the eight bytes after a sequence header's start code as one 64-bit word, from reading to
 * writing back. Reading puts the first byte highest, and each field is then a mask and a shift
 * within the word. Requested widths and bit rates are limited before they go into a field, because
 * SetField only masks. The frame rate and aspect tables are compared as printed text.
 */
#include "engine/seqdesc.h"
#include "engine/seqheader.h"

#include <gtest/gtest.h>
#include <stdio.h>

namespace {

TEST(SeqHeaderWord, ReadsFieldsOfADvdHeader)
{
    // 2D 02 40 holds 0x2D0 = 720 and 0x240 = 576. The 18 bits from 0x13 on are 0x1388 * 4 + 0 =
    // 20000, and times 400 that is 8000000.
    const uint8_t bytes[8] = {0x2D, 0x02, 0x40, 0x23, 0x13, 0x88, 0x23, 0x80};
    SeqHeaderWord word = ReadSeqWord(bytes);
    EXPECT_EQ(GetField(word, FIELD_WIDTH), 720u);
    EXPECT_EQ(GetField(word, FIELD_HEIGHT), 576u);
    EXPECT_EQ(GetField(word, FIELD_ASPECT), 2u);
    EXPECT_EQ(GetField(word, FIELD_FRAME_RATE), 3u);
    EXPECT_EQ(GetField(word, FIELD_BIT_RATE), 20000u);
    EXPECT_EQ(BitRateOf(word), 8000000);
    EXPECT_EQ((word >> 13) & 1, 1u);        // marker_bit
    EXPECT_EQ((word >> 3) & 0x3FF, 112u);   // vbv_buffer_size_value
    EXPECT_EQ(word & 7, 0u);
}

TEST(SeqHeaderWord, MergeKeepsLowBitsAndWritesBigEndian)
{
    const uint8_t found[8] = {0x16, 0x02, 0x40, 0x23, 0x08, 0x8B, 0xA3, 0x83};
    SeqHeaderWord target = 0;
    target = SetField(target, FIELD_WIDTH, 720);
    target = SetField(target, FIELD_HEIGHT, 576);
    target = SetField(target, FIELD_ASPECT, 3);
    target = SetField(target, FIELD_FRAME_RATE, 3);
    target = SetField(target, FIELD_BIT_RATE, 20000);
    uint8_t out[8];
    // The low 14 bits come from the found word. Byte 6 shows the seam: 0xA3 becomes 0x23, as its
    // top two bits belong to the bit rate and the other six are kept.
    WriteSeqWord(MergeSeqWord(ReadSeqWord(found), target), out);
    const uint8_t expected[8] = {0x2D, 0x02, 0x40, 0x33, 0x13, 0x88, 0x23, 0x83};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(out[i], expected[i]) << "byte " << i;
}

TEST(SeqHeaderWord, SetFieldTouchesOnlyItsBits)
{
    const SeqField fields[] = {FIELD_WIDTH, FIELD_HEIGHT, FIELD_ASPECT, FIELD_FRAME_RATE,
                               FIELD_BIT_RATE};
    for (SeqField field : fields) {
        SeqHeaderWord all = ~0ull;
        SeqHeaderWord cleared = SetField(all, field, 0);
        // The mask is held unshifted, so the bits that changed must be exactly the mask moved into
        // place.
        EXPECT_EQ(all ^ cleared, field.mask << field.shift);
        // Values wider than the field are masked.
        EXPECT_EQ(SetField(0, field, 0xFFFFFFFFu), field.mask << field.shift);
    }
}

struct RateCase {
    uint32_t requested;
    uint32_t value;
};

TEST(SeqHeaderWord, BitRateRequestsRoundDownToUnitsOf400)
{
    // Too large a request is capped at 262143; masking alone would wrap it to a smaller rate.
    const RateCase cases[] = {
        {5000000, 12500}, {5000399, 12500}, {399, 0}, {0, 0},
        {104857200, 262143}, {104857599, 262143}, {0xFFFFFFFFu, 262143},
    };
    for (const RateCase &c : cases)
        EXPECT_EQ(BitRateValueFor(c.requested), c.value) << c.requested;
    EXPECT_EQ(BitRateOf(SetField(0, FIELD_BIT_RATE, 0x3FFFF)), 104857200);
}

TEST(SeqHeaderWord, WidthRequestsCapAt4095)
{
    EXPECT_EQ(WidthFor(0), 0u);
    EXPECT_EQ(WidthFor(4095), 4095u);
    // Masked to 12 bits, 4096 would become 0.
    EXPECT_EQ(WidthFor(4096), 4095u);
    EXPECT_EQ(WidthFor(0xFFFFFFFFu), 4095u);
}

std::string Format(const char *format, double value)
{
    // Comparing rounded text avoids exact comparison of doubles such as 24000/1001.
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
}

TEST(SeqHeaderWord, TablesPrintAsShown)
{
    EXPECT_EQ(Format("%2.3f", FrameRateValue(0)), "0.000");
    EXPECT_EQ(Format("%2.3f", FrameRateValue(1)), "23.976");
    EXPECT_EQ(Format("%2.3f", FrameRateValue(3)), "25.000");
    EXPECT_EQ(Format("%2.3f", FrameRateValue(4)), "29.970");
    EXPECT_EQ(Format("%2.3f", FrameRateValue(7)), "59.940");
    EXPECT_EQ(Format("%2.3f", FrameRateValue(8)), "60.000");
    EXPECT_EQ(Format("%1.4f", AspectTable[0].pel), "0.0000");
    EXPECT_EQ(Format("%1.4f", AspectTable[1].pel), "1.0000");
    EXPECT_EQ(Format("%1.4f", AspectTable[4].pel), "0.7615");
    EXPECT_EQ(Format("%1.4f", AspectTable[12].pel), "1.0950");
    EXPECT_EQ(Format("%1.4f", AspectTable[14].pel), "1.2015");
    EXPECT_EQ(Format("%1.4f", AspectTable[15].pel), "0.0000");
}

}  // namespace
