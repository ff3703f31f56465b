// The extension field tables and rules, against bytes written here field by
// field in syntax order (ISO/IEC 13818-2 6.2.2.3, 6.2.2.4), not from the
// engine's shifts.
#include "cli/words.h"
#include "engine/seqext.h"
#include "engine/seqrequest.h"

#include "tests/support/testutil.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>

namespace {

// Fields most significant bit first, as the syntax lists them; the last
// byte padded with zeros.
Bytes Bits(std::initializer_list<std::pair<uint64_t, int>> fields)
{
    Bytes out;
    // Starting at 8, as if a byte had just been filled, makes the first bit append a byte; an
    // empty list gives no bytes.
    int used = 8;
    for (const auto &f : fields)
        for (int b = f.second - 1; b >= 0; b--) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            // The next bit goes below the ones already placed. {1, 4} then {0x48, 8} is 0001 0100
            // 1000: a first byte of 0x14, then 0x80 with its low four bits still open for the next
            // field.
            out.back() |= (uint8_t)(((f.first >> b) & 1) << (7 - used));
            used++;
        }
    return out;
}

// Plain numbers, not yet shifted into place. Rows fill the members by position, so a new member
// has to go in at the same place in every row.
struct SeqExtValues {
    uint32_t profileLevel, progressive, chroma, widthExt, heightExt, bitRateExt, marker, vbvExt,
        lowDelay, rateN, rateD;
};

Bytes SeqExtBytes(const SeqExtValues &v)
{
    // The widths add up to 48 bits, so there is no padding. DVD_EXT comes out as 14 8A 00 01 00
    // 00.
    return Bits({{1, 4}, {v.profileLevel, 8}, {v.progressive, 1}, {v.chroma, 2},
                 {v.widthExt, 2}, {v.heightExt, 2}, {v.bitRateExt, 12}, {v.marker, 1},
                 {v.vbvExt, 8}, {v.lowDelay, 1}, {v.rateN, 2}, {v.rateD, 5}});
}

struct DisplayValues {
    uint32_t format, colour, primaries, transfer, matrix, width, marker, height;
};

Bytes DisplayBytes(const DisplayValues &v)
{
    // The colour description adds 24 bits: 61 in all, or 8 bytes, against 37, or 5 bytes, without
    // it. Both forms end in three padding bits, and the width starts at bit 32 or at bit 8.
    if (v.colour)
        return Bits({{2, 4}, {v.format, 3}, {1, 1}, {v.primaries, 8}, {v.transfer, 8},
                     {v.matrix, 8}, {v.width, 14}, {v.marker, 1}, {v.height, 14}});
    return Bits({{2, 4}, {v.format, 3}, {0, 1}, {v.width, 14}, {v.marker, 1}, {v.height, 14}});
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Layout offsets point past these four bytes, to the first byte of the extension's body.
const Bytes EXT_CODE = {0x00, 0x00, 0x01, 0xB5};
const Bytes PICTURE_CODE = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F};
const Bytes GOP_CODE = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};

// The size, bit rate, VBV and frame rate extensions are 0, so the header's values are the whole
// values unless a test changes a copy.
const SeqExtValues DVD_EXT = {0x48, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0};

TEST(SeqExt, FieldsReadAsWrittenInSyntaxOrder)
{
    // Neighbouring fields differ in the second row, so a swap shows. The third puts a 0 marker
    // between two fields of all ones, so a field read one bit off shows too.
    const SeqExtValues rows[] = {
        DVD_EXT,
        {0x85, 0, 2, 3, 1, 0xABC, 1, 0x5A, 1, 2, 0x13},
        {0xFF, 1, 3, 2, 3, 0xFFF, 0, 0xFF, 0, 3, 0x1F},
    };
    for (const SeqExtValues &v : rows) {
        Bytes b = SeqExtBytes(v);
        // Stops the test here, because the read below takes SEQ_EXT_BYTES from b whatever its
        // size.
        ASSERT_EQ(b.size(), (size_t)SEQ_EXT_BYTES);
        SeqExtWord w = ReadExtWord(b.data(), SEQ_EXT_BYTES);
        EXPECT_EQ(GetField(w, EXT_ID), 1u);
        EXPECT_EQ(GetField(w, EXT_PROFILE_LEVEL), v.profileLevel);
        EXPECT_EQ(GetField(w, EXT_PROGRESSIVE), v.progressive);
        EXPECT_EQ(GetField(w, EXT_CHROMA), v.chroma);
        EXPECT_EQ(GetField(w, EXT_WIDTH_EXT), v.widthExt);
        EXPECT_EQ(GetField(w, EXT_HEIGHT_EXT), v.heightExt);
        EXPECT_EQ(GetField(w, EXT_BIT_RATE_EXT), v.bitRateExt);
        EXPECT_EQ(GetField(w, EXT_MARKER), v.marker);
        EXPECT_EQ(GetField(w, EXT_VBV_EXT), v.vbvExt);
        EXPECT_EQ(GetField(w, EXT_LOW_DELAY), v.lowDelay);
        EXPECT_EQ(GetField(w, EXT_FRAME_RATE_N), v.rateN);
        EXPECT_EQ(GetField(w, EXT_FRAME_RATE_D), v.rateD);
        // These two span a pair of neighbouring fields each. For the second row the size is 3 << 2
        // | 1 = 13 and the frame rate 2 << 5 | 0x13 = 83.
        EXPECT_EQ(GetField(w, EXT_SIZE_EXT), v.widthExt << 2 | v.heightExt);
        EXPECT_EQ(GetField(w, EXT_FRAME_RATE_EXT), v.rateN << 5 | v.rateD);
        uint8_t back[SEQ_EXT_BYTES];
        // The fields cover all 48 bits, so equal bytes after the round trip mean that no bit was
        // lost or moved.
        WriteExtWord(w, back, SEQ_EXT_BYTES);
        EXPECT_EQ(Bytes(back, back + SEQ_EXT_BYTES), b);
    }
}

TEST(SeqExt, DisplayFieldsInBothLayouts)
{
    const DisplayValues rows[] = {
        {2, 1, 1, 1, 1, 720, 1, 576},
        {5, 1, 0xA5, 0x3C, 0x81, 0x3FFF, 1, 0x2AAA},
        {1, 0, 0, 0, 0, 540, 1, 576},
        {7, 0, 0, 0, 0, 0x1555, 0, 0x3FFF},
    };
    for (const DisplayValues &v : rows) {
        Bytes b = DisplayBytes(v);
        bool colour = v.colour != 0;
        ASSERT_EQ(b.size(), (size_t)(colour ? DISPLAY_EXT_BYTES_COLOUR : DISPLAY_EXT_BYTES_PLAIN));
        // No site is searched here: the display offset is just a nonzero value that marks the
        // extension as present, and the word comes straight from b.
        SeqValues values = {};
        values.layout.display = 1;
        values.display = ReadExtWord(b.data(), (int)b.size());
        EXPECT_EQ(GetField(values.display, DISP_ID), 2u);
        EXPECT_EQ(GetField(values.display, DISP_VIDEO_FORMAT), v.format);
        EXPECT_EQ(HasColour(values), colour);
        // Without a description the bits at these positions belong to the width and what follows
        // it, so the three are compared only when they were written.
        if (colour) {
            EXPECT_EQ(DisplayValue(values, DISP_PRIMARIES), v.primaries);
            EXPECT_EQ(DisplayValue(values, DISP_TRANSFER), v.transfer);
            EXPECT_EQ(DisplayValue(values, DISP_MATRIX), v.matrix);
        }
        // The same field names serve both layouts; the colour flag inside the word decides where
        // the width, marker and height are found.
        EXPECT_EQ(DisplayValue(values, DISP_WIDTH), v.width);
        EXPECT_EQ(DisplayValue(values, DISP_MARKER), v.marker);
        EXPECT_EQ(DisplayValue(values, DISP_HEIGHT), v.height);
    }
}

TEST(SeqExt, HeaderVbvAndMatrixFlags)
{
    // 720x576, 4:3, 25, 9.8 Mbit/s, VBV 112, load_intra 1, load_non_intra 0.
    Bytes b = Bits({{720, 12}, {576, 12}, {2, 4}, {3, 4}, {24500, 18}, {1, 1}, {112, 10},
                    {0, 1}, {1, 1}, {0, 1}});
    // ReadSeqWord takes the eight bytes after the start code, so b has none. The two load flags
    // are the lowest bits and differ, which shows a swap.
    SeqHeaderWord w = ReadSeqWord(b.data());
    EXPECT_EQ(GetField(w, FIELD_MARKER), 1u);
    EXPECT_EQ(GetField(w, FIELD_VBV), 112u);
    EXPECT_EQ(GetField(w, FIELD_LOAD_INTRA), 1u);
    EXPECT_EQ(GetField(w, FIELD_LOAD_NON_INTRA), 0u);
}

// A header with the given matrix flags; the intra matrix, when loaded,
// ends with the load_non_intra bit.
Bytes Header(bool intra, bool nonIntra, uint32_t bitRateValue = 24500, uint32_t vbv = 112)
{
    // Four start code bytes and 64 bits make 12 bytes. With an intra matrix the last of those bits
    // is already the first bit of the matrix, so 0 is written there and the nonIntra flag moves to
    // the matrix's end.
    Bytes h = Concat({{0x00, 0x00, 0x01, 0xB3},
                      Bits({{720, 12}, {576, 12}, {2, 4}, {3, 4}, {bitRateValue, 18}, {1, 1},
                            {vbv, 10}, {0, 1}, {intra, 1}, {intra ? 0u : nonIntra, 1}})});
    if (intra) {
        // The fill has its low bit set, so with nonIntra false a flag read from an earlier matrix
        // byte would come out as 1 instead of 0.
        h.resize(h.size() + 64, 0x11);  // 63 matrix bytes, then the last one
        h.back() = 0x10 | (nonIntra ? 1 : 0);
    }
    // This matrix follows its flag directly and so starts on a byte boundary. With both matrices
    // the header is 12 + 64 + 64 = 140 bytes.
    if (nonIntra)
        h.resize(h.size() + 64, 0x10);
    return h;
}

// Offsets count from the first byte of the header's start code; 0 means that the extension was not
// found.
struct LayoutCase {
    const char *what;
    Bytes site;
    int mpeg;
    uint32_t seqExt, display, displayBytes;
};

TEST(SeqExt, LocatesExtensionsAfterMatricesAndStuffing)
{
    const Bytes ext = Concat({EXT_CODE, SeqExtBytes(DVD_EXT)});
    const Bytes plain = Concat({EXT_CODE, DisplayBytes({2, 0, 0, 0, 0, 720, 1, 576})});
    const Bytes colour = Concat({EXT_CODE, DisplayBytes({2, 1, 5, 5, 5, 720, 1, 576})});
    // A plain header is 12 bytes, so the extension's body is at 12 + 4 = 16, at 80 after one
    // matrix and at 144 after two. With stuffing it is at 12 + 3 + 4 = 19, and the display body at
    // 19 + 6 + 2 + 4 = 31. Container bytes or no start code after the header leave mpeg at 0,
    // undecided, while a GOP, a picture or a different extension there means 1.
    const LayoutCase cases[] = {
        {"MPEG-1: a GOP follows", Concat({Header(false, false), GOP_CODE}), 1, 0, 0, 0},
        {"MPEG-1 with a picture", Concat({Header(false, false), PICTURE_CODE}), 1, 0, 0, 0},
        {"extension", Concat({Header(false, false), ext, GOP_CODE}), 2, 16, 0, 0},
        {"intra matrix", Concat({Header(true, false), ext, GOP_CODE}), 2, 80, 0, 0},
        {"non-intra matrix", Concat({Header(false, true), ext, GOP_CODE}), 2, 80, 0, 0},
        {"both matrices", Concat({Header(true, true), ext, GOP_CODE}), 2, 144, 0, 0},
        {"intra matrix, MPEG-1", Concat({Header(true, false), GOP_CODE}), 1, 0, 0, 0},
        {"stuffing", Concat({Header(false, false), {0, 0, 0}, ext, {0, 0}, plain, GOP_CODE}), 2,
         19, 31, 5},
        {"display", Concat({Header(false, false), ext, plain, GOP_CODE}), 2, 16, 26, 5},
        {"colour", Concat({Header(true, true), ext, colour, GOP_CODE}), 2, 144, 154, 8},
        {"a pack header: container bytes", Concat({Header(false, false), {0, 0, 1, 0xBA, 0x44}}),
         0, 0, 0, 0},
        {"a PES header", Concat({Header(false, false), {0, 0, 1, 0xE0, 0x07, 0xEC}}), 0, 0, 0, 0},
        {"no start code", Concat({Header(false, false), {0x47, 0x41, 0x00, 0x10, 0x00, 0x00}}), 0,
         0, 0, 0},
        {"another extension first", Concat({Header(false, false), plain, GOP_CODE}), 1, 0, 0, 0},
    };
    for (const LayoutCase &c : cases) {
        SeqLayout layout;
        // With false, more bytes might still come, so a true result means that these bytes alone
        // settled the layout.
        ASSERT_TRUE(LocateExtensions(c.site.data(), (uint32_t)c.site.size(), false, &layout))
            << c.what;
        EXPECT_EQ(layout.mpeg, c.mpeg) << c.what;
        EXPECT_EQ(layout.seqExt, c.seqExt) << c.what;
        EXPECT_EQ(layout.display, c.display) << c.what;
        EXPECT_EQ(layout.displayBytes, c.displayBytes) << c.what;
        // The end follows the last extension found. With none it stays at SEQ_SITE_BYTES, even
        // when a matrix was loaded.
        uint32_t end = c.display ? c.display + c.displayBytes
                       : c.seqExt ? c.seqExt + SEQ_EXT_BYTES : SEQ_SITE_BYTES;
        EXPECT_EQ(layout.end, end) << c.what;
        // The bytes it was told from tell the same again.
        SeqLayout again;
        // Cutting the site to the seen bytes must not turn the answer into a request for more, so
        // a caller can keep just those bytes and locate again.
        ASSERT_TRUE(LocateExtensions(c.site.data(), layout.seen, false, &again)) << c.what;
        EXPECT_EQ(again.mpeg, layout.mpeg) << c.what;
        EXPECT_EQ(again.end, layout.end) << c.what;
        EXPECT_GE(layout.seen, layout.end) << c.what;
        EXPECT_LE(layout.seen, (uint32_t)c.site.size()) << c.what;
    }
}

TEST(SeqExt, AShortSiteAsksForMoreUntilItTells)
{
    // The header takes 140 bytes and the stuffing 2, so the sequence extension's body is at 146
    // and ends at 152. The display body is at 156 and ends at 164, which is full.end.
    const Bytes site = Concat({Header(true, true), {0, 0}, EXT_CODE, SeqExtBytes(DVD_EXT), EXT_CODE,
                               DisplayBytes({2, 1, 1, 1, 1, 720, 1, 576}), GOP_CODE});
    SeqLayout full;
    ASSERT_TRUE(LocateExtensions(site.data(), (uint32_t)site.size(), false, &full));
    ASSERT_EQ(full.displayBytes, 8u);
    // The display extension's own bytes end the need; the code after it is
    // not waited for.
    for (uint32_t n = 0; n < full.end; n++) {
        SeqLayout layout;
        // The same n bytes are undecided while more may come, but must give an answer once the
        // last argument says that nothing follows.
        EXPECT_FALSE(LocateExtensions(site.data(), n, false, &layout)) << n;
        ASSERT_TRUE(LocateExtensions(site.data(), n, true, &layout)) << n;
        EXPECT_EQ(layout.display, 0u) << n;
        // An extension counts only when its whole body is there: at 151 bytes seqExt is still 0,
        // at 152 it is set.
        EXPECT_EQ(layout.seqExt != 0, n >= full.seqExt + SEQ_EXT_BYTES) << n;
    }
    SeqLayout layout;
    EXPECT_TRUE(LocateExtensions(site.data(), full.end, false, &layout));
    EXPECT_EQ(layout.display, full.display);
}

TEST(SeqExt, StuffingBeyondTheWindowEndsTheLook)
{
    Bytes site = Concat({Header(false, false)});
    // Zeros can go on as stuffing for ever, so without a limit this site would keep asking for
    // more. Past EXT_SITE_MAX the search answers with mpeg 0 instead, although the argument says
    // more may come.
    site.resize(EXT_SITE_MAX + 16, 0);
    SeqLayout layout;
    EXPECT_TRUE(LocateExtensions(site.data(), (uint32_t)site.size(), false, &layout));
    EXPECT_EQ(layout.mpeg, 0);
    EXPECT_EQ(layout.seqExt, 0u);
}

struct PatchCase {
    const char *what;
    // Selects header fields only; the extension's fields are chosen by ext.fields.
    uint32_t fields;       // PATCH_ bits
    ExtTarget ext;
    Bytes before, after;   // the whole site
    uint32_t notes;
};

// Only the bit rate is set, so a patch that also wrote the width or height would put 0 there and
// fail the comparison.
SeqHeaderWord Target(uint32_t bitRateValue)
{
    return SetField(0, FIELD_BIT_RATE, bitRateValue);
}

TEST(SeqExt, PatchWritesOnlyTheFieldsAsked)
{
    // The extension fields the cases patch start out nonzero, so clearing or overwriting one that
    // was not asked for shows in the bytes.
    const SeqExtValues rated = {0x48, 0, 1, 0, 0, 0x005, 1, 0x01, 0, 1, 0x03};
    SeqExtValues cleared = rated;
    cleared.rateN = cleared.rateD = 0;
    SeqExtValues highRate = rated;
    highRate.bitRateExt = 1;
    SeqExtValues noRateExt = rated;
    noRateExt.bitRateExt = 0;
    SeqExtValues noVbvExt = rated;
    noVbvExt.vbvExt = 0;
    SeqExtValues bigVbv = rated;
    bigVbv.vbvExt = 0x2F;
    const DisplayValues disp = {2, 1, 1, 1, 1, 540, 1, 576};
    const DisplayValues dispSized = {2, 1, 1, 1, 1, 720, 1, 576};
    const DisplayValues dispColour = {2, 1, 5, 6, 4, 540, 1, 576};
    const DisplayValues dispFormat = {1, 1, 1, 1, 1, 540, 1, 576};
    const DisplayValues plain = {2, 0, 0, 0, 0, 540, 1, 576};
    const DisplayValues plainSized = {2, 0, 0, 0, 0, 704, 1, 480};
    // Puts a site together in stream order; a null pointer leaves that extension out, and the GOP
    // after it ends the search.
    auto site = [](const Bytes &header, const SeqExtValues *e, const DisplayValues *d) {
        Bytes s = header;
        if (e)
            s = Concat({s, EXT_CODE, SeqExtBytes(*e)});
        if (d)
            s = Concat({s, EXT_CODE, DisplayBytes(*d)});
        return Concat({s, GOP_CODE});
    };
    const Bytes h = Header(false, false), hm = Header(true, true);
    ExtTarget none = {};
    ExtTarget rate = {};
    rate.fields = EXT_SET_FRAME_RATE;
    ExtTarget bits = {};
    bits.fields = EXT_SET_BIT_RATE;
    bits.bitRateExt = 1;
    ExtTarget bitsLow = bits;
    bitsLow.bitRateExt = 0;
    ExtTarget vbv = {};
    vbv.fields = EXT_SET_VBV;
    // The low ten bits go to the header and the rest to the extension: 0x2F * 1024 + 500 = 48628
    // is split into 500 and 0x2F.
    vbv.vbv = (0x2Fu << 10) | 500;
    ExtTarget vbvSmall = vbv;
    vbvSmall.vbv = 112;
    ExtTarget display = {};
    display.fields = EXT_SET_DISPLAY;
    display.displayWidth = 720;
    display.displayHeight = 576;
    ExtTarget display480 = display;
    display480.displayWidth = 704;
    display480.displayHeight = 480;
    ExtTarget colour = {};
    colour.fields = EXT_SET_COLOUR;
    colour.primaries = 5;
    colour.transfer = 6;
    colour.matrix = 4;
    ExtTarget format = {};
    format.fields = EXT_SET_VIDEO_FORMAT;
    format.videoFormat = 1;

    // An EXT_SET_VBV request writes the header's ten bits as well, even with no PATCH_ bit set. A
    // field with no place in the site is left out and noted instead of making room for it, and
    // clearing a frame rate extension is noted only if it was not 0 already.
    const PatchCase cases[] = {
        {"header fields only", PATCH_BIT_RATE, none, site(h, &rated, &disp),
         site(Header(false, false, 12500), &rated, &disp), 0},
        {"frame rate extension cleared", 0, rate, site(hm, &rated, &disp),
         site(hm, &cleared, &disp), NOTE_RATE_EXT_CLEARED},
        {"frame rate extension already 0", 0, rate, site(h, &cleared, nullptr),
         site(h, &cleared, nullptr), 0},
        {"bit rate extension", PATCH_BIT_RATE, bits, site(h, &rated, nullptr),
         site(Header(false, false, 12500), &highRate, nullptr), 0},
        {"bit rate extension cleared", PATCH_BIT_RATE, bitsLow, site(h, &highRate, nullptr),
         site(Header(false, false, 12500), &noRateExt, nullptr), 0},
        {"VBV over both", 0, vbv, site(hm, &rated, nullptr),
         site(Header(true, true, 24500, 500), &bigVbv, nullptr), 0},
        {"VBV below 1024 clears the extension", 0, vbvSmall, site(h, &bigVbv, nullptr),
         site(Header(false, false, 24500, 112), &noVbvExt, nullptr), 0},
        {"MPEG-1 VBV: the header's bits", 0, vbvSmall, site(Header(false, false, 24500, 40),
         nullptr, nullptr), site(h, nullptr, nullptr), 0},
        {"display size", 0, display, site(h, &rated, &disp), site(h, &rated, &dispSized), 0},
        {"display size, no colour", 0, display480, site(h, &rated, &plain),
         site(h, &rated, &plainSized), 0},
        {"colour", 0, colour, site(h, &rated, &disp), site(h, &rated, &dispColour), 0},
        {"colour without a description", 0, colour, site(h, &rated, &plain),
         site(h, &rated, &plain), NOTE_NO_COLOUR},
        {"video format", 0, format, site(h, &rated, &disp), site(h, &rated, &dispFormat), 0},
        {"no display extension", 0, display, site(h, &rated, nullptr),
         site(h, &rated, nullptr), NOTE_NO_DISPLAY},
        {"no sequence extension after a pack", 0, bits,
         Concat({h, {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1}}),
         Concat({h, {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1}}), NOTE_NO_SEQ_EXT},
    };
    for (const PatchCase &c : cases) {
        SeqLayout layout;
        ASSERT_TRUE(LocateExtensions(c.before.data(), (uint32_t)c.before.size(), true, &layout))
            << c.what;
        Bytes out = c.before;
        // Each case gets the 12500 target, but only those with PATCH_BIT_RATE may show it; the
        // others must keep the bit rate they came with.
        uint32_t notes = PatchSeqSite(out.data(), (uint32_t)out.size(), layout, Target(12500),
                                      c.fields, c.ext);
        EXPECT_EQ(out, c.after) << c.what;
        EXPECT_EQ(notes, c.notes) << c.what;
    }
}

TEST(SeqExt, WholeValuesJoinTheHeaderAndTheExtension)
{
    SeqExtValues e = DVD_EXT;
    e.widthExt = 1;
    e.heightExt = 2;
    e.bitRateExt = 1;
    e.vbvExt = 3;
    Bytes site = Concat({Header(false, false, 112856, 100), EXT_CODE, SeqExtBytes(e), GOP_CODE});
    SeqLayout layout;
    ASSERT_TRUE(LocateExtensions(site.data(), (uint32_t)site.size(), false, &layout));
    SeqValues v;
    ReadSeqValues(site.data(), (uint32_t)site.size(), layout, &v);
    EXPECT_EQ(FullWidth(v), 720u + 4096u);
    EXPECT_EQ(FullHeight(v), 576u + 8192u);
    EXPECT_EQ(FullBitRate(v), 150000000ull);  // 375,000 units: 112,856 + 1 << 18
    EXPECT_EQ(FullVbv(v), 100u + 3 * 1024u);
    // MPEG-1: the header alone.
    Bytes one = Concat({Header(false, false, 112856, 100), GOP_CODE});
    // layout and v are used again on purpose: an extension value left over from the first site
    // would still give 150000000 here.
    ASSERT_TRUE(LocateExtensions(one.data(), (uint32_t)one.size(), false, &layout));
    ReadSeqValues(one.data(), (uint32_t)one.size(), layout, &v);
    EXPECT_EQ(FullBitRate(v), 112856ull * 400);
    EXPECT_EQ(FullVbv(v), 100u);
}

TEST(SeqExt, BitRatesSplitIntoValueAndExtension)
{
    // The rate is divided by 400, rounding down; the low 18 bits are the value and the rest the
    // extension. 104857600 is 262144 units, one more than 18 bits hold, so it gives 0 and 1. Rates
    // above BIT_RATE_MAX_MPEG2 are capped, not wrapped.
    const struct {
        uint64_t rate;
        uint32_t value, extension;
    } cases[] = {
        {8000000, 20000, 0},         {104857200, 0x3FFFF, 0},     {104857600, 0, 1},
        {150000000, 112856, 1},      {150000399, 112856, 1},      {300000000, 750000 - (2 << 18), 2},
        {BIT_RATE_MAX_MPEG2, 0x3FFFF, 0xFFF}, {BIT_RATE_MAX_MPEG2 + 400, 0x3FFFF, 0xFFF},
    };
    for (const auto &c : cases) {
        uint32_t value = 0, extension = 0;
        SplitBitRate(c.rate, &value, &extension);
        EXPECT_EQ(value, c.value) << c.rate;
        EXPECT_EQ(extension, c.extension) << c.rate;
    }
}

TEST(SeqExt, FrameRateNames)
{
    // Trailing zeros and a denominator of 1 are accepted, but a shortened 23.97, a unit after the
    // number or a bare code such as 3 gives 0, which means no match.
    const struct {
        const char *name;
        uint32_t code;
    } cases[] = {
        {"23.976", 1}, {"24000/1001", 1}, {"24", 2},    {"25", 3},       {"29.97", 4},
        {"30000/1001", 4}, {"30", 5},     {"50", 6},    {"59.94", 7},    {"60000/1001", 7},
        {"60", 8},     {"25/1", 3},       {"29.970", 4}, {"23.97", 0},   {"26", 0},
        {"", 0},       {"25fps", 0},      {"3", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FrameRateCodeFor(c.name), c.code) << c.name;
    // Each name in the table must lead back to its own index; entries 0 and 9 have no name, so
    // code that walks the table has to expect null.
    for (uint32_t code = 1; code <= 8; code++)
        EXPECT_EQ(FrameRateCodeFor(FrameRateTable[code].name), code);
    EXPECT_EQ(FrameRateTable[0].name, nullptr);
    EXPECT_EQ(FrameRateTable[9].name, nullptr);
}

TEST(SeqExt, Mpeg1AspectByLineCount)
{
    // Ratios 2 and 3 need a known line family: 288 and 576 lines give 8 and 3, 240 and 480 give 12
    // and 6, other heights 0. Ratio 1 gives 1 at any height listed, and ratio 4 has no
    // counterpart.
    const struct {
        uint32_t ratio, height, code;
    } cases[] = {
        {2, 288, 8},  {3, 288, 3},  {2, 576, 8},  {3, 576, 3},  {2, 240, 12}, {3, 240, 6},
        {2, 480, 12}, {3, 480, 6},  {1, 288, 1},  {1, 360, 1},  {2, 360, 0},  {3, 720, 0},
        {4, 288, 0},  {4, 480, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Mpeg1AspectFor(c.ratio, c.height), c.code) << c.ratio << " at " << c.height;
    EXPECT_EQ(LineFamily(576), LINES_625);
    EXPECT_EQ(LineFamily(480), LINES_525);
    EXPECT_EQ(LineFamily(544), LINES_OTHER);
}

}  // namespace
