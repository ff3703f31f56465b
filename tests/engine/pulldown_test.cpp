// Soft pulldown: the picture layer's fields and rules in tables, and whole
// crafted streams planned in every container, each compared with a file
// patched apart from the engine, by the bit layout of ISO/IEC 13818-2 written
// out here and the cadence run frame by frame as its rule is worded.
#include "engine/picture.h"
#include "engine/pulldown.h"
#include "tests/support/picref.h"
#include "tests/support/tsbuild.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// Tables ----------------------------------------------------------------------------

TEST(PictureFields, TimeCodeBitsReadAndWritten)
{
    // drop 1, 01:02:03, pictures 29: 1 00001 000010 1 000011 011101 then closed_gop, broken_link.
    const uint8_t gop[4] = {0x84, 0x28, 0x6E, 0xE0};
    PicWord w = ReadExtWord(gop, 4);
    TimeCode tc = GetTimeCode(w);
    EXPECT_TRUE(tc.drop);
    EXPECT_EQ(tc.hours, 1u);
    EXPECT_EQ(tc.minutes, 2u);
    EXPECT_EQ(tc.seconds, 3u);
    EXPECT_EQ(tc.pictures, 29u);
    EXPECT_EQ(GetField(w, GOP_CLOSED), 1u);
    EXPECT_EQ(GetField(w, GOP_BROKEN), 1u);
    TimeCode other = {false, 23, 59, 58, 5};
    uint8_t out[4];
    WriteExtWord(SetTimeCode(w, other), out, 4);
    // 0 10111 111011 1 111010 000101 1 1 and the five low bits of the last byte kept.
    const uint8_t expected[4] = {0x5F, 0xBF, 0x42, 0xE0};
    EXPECT_EQ(Bytes(out, out + 4), Bytes(expected, expected + 4));
}

TEST(PictureFields, PictureHeaderAndCodingExtension)
{
    const uint8_t pic[2] = {0x01, 0x5A};  // temporal_reference 5, type 3 (B)
    PicWord w = ReadExtWord(pic, 2);
    EXPECT_EQ(GetField(w, PIC_TEMPORAL_REF), 5u);
    EXPECT_EQ(GetField(w, PIC_CODING_TYPE), 3u);
    // 8 f f f | f f f f | f f 0 0 0 0 1 1 | TFF FPFD c q v a RFF C420 | PF ...
    const uint8_t ext[5] = {0x8F, 0xFF, 0xF3, 0xC3, 0x80};
    PicWord e = ReadExtWord(ext, 5);
    EXPECT_EQ(GetField(e, PCE_ID), 8u);
    EXPECT_EQ(GetField(e, PCE_STRUCTURE), 3u);
    EXPECT_EQ(GetField(e, PCE_TFF), 1u);
    EXPECT_EQ(GetField(e, PCE_FRAME_PRED), 1u);
    EXPECT_EQ(GetField(e, PCE_RFF), 1u);
    EXPECT_EQ(GetField(e, PCE_CHROMA_420), 1u);
    EXPECT_EQ(GetField(e, PCE_PROGRESSIVE), 1u);
    uint8_t out[5];
    WriteExtWord(SetField(SetField(e, PCE_RFF, 0), PCE_PROGRESSIVE, 0), out, 5);
    const uint8_t expected[5] = {0x8F, 0xFF, 0xF3, 0xC1, 0x00};
    EXPECT_EQ(Bytes(out, out + 5), Bytes(expected, expected + 5));
}

TEST(PictureFields, StampsRoundTripWithMarkersKept)
{
    const uint64_t values[] = {0, 1, 129754, 0x1FFFFFFFFull, 0x100000000ull, 0x12345678ull};
    for (uint64_t v : values) {
        uint8_t p[5] = {0x21, 0x00, 0x01, 0x00, 0x01};
        WriteStamp(p, v);
        EXPECT_EQ(ReadStamp(p), v);
        EXPECT_EQ(p[0] & 0xF1, 0x21);
        EXPECT_EQ(p[2] & 1, 1);
        EXPECT_EQ(p[4] & 1, 1);
    }
}

TEST(PictureFields, PesStampPlaces)
{
    struct Row {
        Bytes head;
        bool ok;
        int pts, dts;
    } rows[] = {
        {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0x05, 0x21, 0, 1, 0, 1}, true, 9, -1},
        {{0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 0x0A, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1}, true, 9, 14},
        {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0x00}, true, -1, -1},
        {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x40, 0x00}, false, -1, -1},       // PTS_DTS_flags 01
        {{0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 0x05, 0x31, 0, 1, 0, 1}, false, -1, -1},  // too short
        {{0, 0, 1, 0xE0, 0, 0, 0xFF, 0xFF, 0x60, 0x2E, 0x21, 0, 1, 0, 1}, true, 10, -1},  // MPEG-1
        {{0, 0, 1, 0xE0, 0, 0, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1}, true, 6, 11},
        {{0, 0, 1, 0xE0, 0, 0, 0x0F}, true, -1, -1},
    };
    for (const Row &r : rows) {
        PesStamps at;
        EXPECT_EQ(FindPesStamps(r.head.data(), (uint32_t)r.head.size(), &at), r.ok);
        if (r.ok) {
            EXPECT_EQ(at.pts, r.pts);
            EXPECT_EQ(at.dts, r.dts);
        }
    }
}

TEST(PictureFields, RatePairs)
{
    Rational film = {24000, 1001}, ntsc = {30000, 1001}, pal = {25, 1}, f24 = {24, 1},
             f30 = {30, 1}, f50 = {50, 1};
    EXPECT_TRUE(PulldownPairFits(film, ntsc));
    EXPECT_TRUE(PulldownPairFits(film, pal));
    EXPECT_TRUE(PulldownPairFits(f24, f30));
    EXPECT_FALSE(PulldownPairFits(ntsc, film));   // slower
    EXPECT_FALSE(PulldownPairFits(f24, f24));     // the same
    EXPECT_FALSE(PulldownPairFits(pal, f50));     // 2.0
    EXPECT_FALSE(PulldownPairFits(f24, Rational{60000, 1001}));  // 2.5
    EXPECT_EQ(FrameRateCodeOf(Rational{24000, 1001}), 1u);
    EXPECT_EQ(FrameRateOf(9).den, 0u);
}

// The accumulator as the rule words it, frame by frame.
struct Spelled {
    std::vector<int> tff, rff;
};
Spelled SpellCadence(double from, double to, int frames, bool bff)
{
    // Exact in units of 1/(2*1001*1001*...): rates given as n/d, scaled to integers.
    Spelled s;
    long double sum = from / 2, step = 2 * (to - from);
    int top = bff ? 0 : 1;
    for (int i = 0; i < frames; i++) {
        sum += step;
        int repeat = 0;
        if (sum >= from - 1e-9) {
            sum -= from;
            repeat = 1;
        }
        s.tff.push_back(top);
        s.rff.push_back(repeat);
        if (repeat)
            top ^= 1;
    }
    return s;
}

TEST(Cadence, PatternsAsWorded)
{
    struct Row {
        Rational from, to;
        bool bff;
        const char *pattern;  // (TFF RFF) per frame, from the first
    } rows[] = {
        {{24000, 1001}, {30000, 1001}, false, "11 00 01 10 11 00 01 10"},
        {{24000, 1001}, {30000, 1001}, true, "01 10 11 00 01 10 11 00"},
        {{24, 1}, {30, 1}, false, "11 00 01 10 11 00 01 10"},
    };
    for (const Row &r : rows) {
        Cadence c = MakeCadence(r.from, r.to);
        std::string got;
        for (uint64_t d = 0; d < 8; d++) {
            if (d)
                got += ' ';
            got += TopFirst(c, d, r.bff) ? '1' : '0';
            got += RepeatsField(c, d) ? '1' : '0';
        }
        EXPECT_EQ(got, r.pattern);
    }
    // Any legal pair, against the rule run frame by frame.
    const Rational rates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1},
                              {50, 1}, {60000, 1001}, {60, 1}};
    for (Rational from : rates)
        for (Rational to : rates) {
            if (!PulldownPairFits(from, to))
                continue;
            Cadence c = MakeCadence(from, to);
            for (int bff = 0; bff < 2; bff++) {
                Spelled s = SpellCadence((double)from.num / from.den, (double)to.num / to.den,
                                         2000, bff);
                uint64_t fields = 0;
                for (int d = 0; d < 2000; d++) {
                    ASSERT_EQ(RepeatsField(c, d), s.rff[d] == 1) << from.num << " " << to.num;
                    ASSERT_EQ(TopFirst(c, d, bff), s.tff[d] == 1);
                    ASSERT_EQ(FieldsBefore(c, d), fields);
                    fields += 2 + s.rff[d];
                }
            }
        }
}

TEST(Cadence, TicksRoundHalfUp)
{
    Rational ntsc = {30000, 1001}, film = {24000, 1001};
    EXPECT_EQ(TicksFor(1, ntsc, 2), 1502u);   // 1501.5
    EXPECT_EQ(TicksFor(2, ntsc, 2), 3003u);
    EXPECT_EQ(TicksFor(3, ntsc, 2), 4505u);   // 4504.5
    EXPECT_EQ(TicksFor(1, film, 1), 3754u);   // 3753.75
    EXPECT_EQ(TicksFor(2, film, 1), 7508u);   // 7507.5
    EXPECT_EQ(TicksFor(4, film, 1), 15015u);
    EXPECT_EQ(TicksFor(5, Rational{25, 1}, 2), 9000u);
}

// Time codes counted frame by frame, with the dropped numbers skipped.
TimeCode CountedTimeCode(uint64_t frames, uint32_t base, bool drop)
{
    TimeCode tc = {drop, 0, 0, 0, 0};
    uint32_t skip = base == 30 ? 2 : 4;
    if (drop && tc.pictures < skip && tc.minutes % 10)
        tc.pictures = skip;
    for (uint64_t i = 0; i < frames; i++) {
        if (++tc.pictures == base) {
            tc.pictures = 0;
            if (++tc.seconds == 60) {
                tc.seconds = 0;
                if (++tc.minutes == 60) {
                    tc.minutes = 0;
                    tc.hours = (tc.hours + 1) % 24;
                }
                if (drop && tc.minutes % 10)
                    tc.pictures = skip;
            }
        }
    }
    return tc;
}

TEST(TimeCodes, AgainstCountingFrameByFrame)
{
    struct Row {
        uint32_t base;
        bool drop;
    } rows[] = {{30, true}, {60, true}, {30, false}, {24, false}, {25, false}};
    for (const Row &r : rows) {
        for (uint64_t f = 0; f < 40000; f += (f < 2000 ? 1 : 7)) {
            TimeCode want = CountedTimeCode(f, r.base, r.drop);
            TimeCode got = FramesToTimeCode(f, r.base, r.drop);
            ASSERT_EQ(got.hours * 1000000 + got.minutes * 10000 + got.seconds * 100 + got.pictures,
                      want.hours * 1000000 + want.minutes * 10000 + want.seconds * 100 +
                          want.pictures)
                << "frame " << f << " base " << r.base;
            ASSERT_EQ(TimeCodeToFrames(got, r.base, r.drop), f);
        }
    }
    // The first minute that drops, and the tenth that does not.
    TimeCode m1 = FramesToTimeCode(1800, 30, true);
    EXPECT_EQ(m1.minutes * 100 + m1.pictures, 102u);
    TimeCode m10 = FramesToTimeCode(17982, 30, true);
    EXPECT_EQ(m10.minutes * 100 + m10.pictures, 1000u);
}

// Crafted streams ---------------------------------------------------------------

// Where the test put each header in the elementary stream.
struct EsPicture {
    size_t header, ext;  // offsets of the picture header's and coding extension's first byte after the code
    uint32_t ref;
    bool b;
};
struct EsGop {
    size_t at;
    uint32_t pictures;
};
struct CraftedEs {
    Bytes bytes;
    std::vector<size_t> sequences, seqExts;
    std::vector<EsGop> gops;
    std::vector<EsPicture> pictures;  // coded order
};

void Put(Bytes &b, std::initializer_list<uint8_t> v)
{
    b.insert(b.end(), v.begin(), v.end());
}

// GOPs of the given coded orders of temporal_references (first I, then B
// before each later anchor); frame rate code 1, progressive, 4:2:0.
CraftedEs MakeEs(const std::vector<std::vector<uint32_t>> &gops, uint32_t flagsByte3 = 0x40,
                 uint32_t flagsByte4 = 0x80, uint32_t structure = 3)
{
    CraftedEs es;
    Bytes &b = es.bytes;
    for (size_t g = 0; g < gops.size(); g++) {
        Bytes seq = SeqHeaderBytes(720, 480, 2, 1, 20000);
        es.sequences.push_back(b.size() + 4);
        b.insert(b.end(), seq.begin(), seq.end());
        Put(b, {0x00, 0x00, 0x01, 0xB5});
        es.seqExts.push_back(b.size());
        Put(b, {0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});  // progressive_sequence 1, 4:2:0
        Put(b, {0x00, 0x00, 0x01, 0xB8});
        es.gops.push_back({b.size(), (uint32_t)gops[g].size()});
        // The time code of the frames before, at 24 non-drop; closed.
        TimeCode tc = CountedTimeCode(es.pictures.size(), 24, false);
        uint32_t v = tc.hours << 19 | tc.minutes << 13 | 1u << 12 | tc.seconds << 6 | tc.pictures;
        Put(b, {(uint8_t)(v >> 17), (uint8_t)(v >> 9), (uint8_t)(v >> 1), (uint8_t)((v & 1) << 7 | 0x40)});
        for (uint32_t ref : gops[g]) {
            Put(b, {0x00, 0x00, 0x01, 0x00});
            EsPicture p;
            p.header = b.size();
            p.ref = ref;
            p.b = false;
            es.pictures.push_back(p);
            Put(b, {(uint8_t)(ref >> 2), (uint8_t)(ref << 6 | 0x08), 0xFF, 0xF8});
            Put(b, {0x00, 0x00, 0x01, 0xB5});
            es.pictures.back().ext = b.size();
            Put(b, {0x8F, 0xFF, (uint8_t)(0xF0 | structure), (uint8_t)flagsByte3,
                    (uint8_t)flagsByte4});
            Put(b, {0x00, 0x00, 0x01, 0x01});
            Bytes slice = Filler(40 + ref * 3);
            b.insert(b.end(), slice.begin(), slice.end());
        }
    }
    // Types: an anchor is a picture whose temporal_reference is above every
    // earlier one of its GOP; the rest are B.
    size_t k = 0;
    for (const auto &g : gops) {
        int highest = -1;
        for (uint32_t ref : g) {
            EsPicture &p = es.pictures[k++];
            p.b = (int)ref < highest;
            if ((int)ref > highest)
                highest = (int)ref;
            b[p.header + 1] = (uint8_t)((b[p.header + 1] & ~0x38) | (p.b ? 3 : 2) << 3);
        }
    }
    b[es.pictures[0].header + 1] = (uint8_t)((b[es.pictures[0].header + 1] & ~0x38) | 1 << 3);
    Put(b, {0x00, 0x00, 0x01, 0xB7});
    return es;
}

// The elementary stream with pulldown added from 23.976 to 29.97, by the
// rules: frame_rate_code 4, progressive_sequence 0, per display frame the
// worded cadence with progressive_frame and chroma_420_type set, time codes
// of half the fields before each GOP at 30 drop frame.
Bytes ExpectedAdd(const CraftedEs &es, bool bff)
{
    Bytes out = es.bytes;
    for (size_t at : es.sequences)
        out[at + 3] = (uint8_t)((out[at + 3] & 0xF0) | 4);
    for (size_t at : es.seqExts)
        out[at + 1] &= (uint8_t)~0x08;
    size_t frames = es.pictures.size();
    Spelled s = SpellCadence(24000.0 / 1001, 30000.0 / 1001, (int)frames, bff);
    size_t k = 0, first = 0;
    uint64_t fields = 0;
    std::vector<uint64_t> fieldsBefore(frames + 1);
    for (size_t d = 0; d < frames; d++) {
        fieldsBefore[d] = fields;
        fields += 2 + s.rff[d];
    }
    for (const EsGop &g : es.gops) {
        TimeCode tc = CountedTimeCode(fieldsBefore[first] / 2, 30, true);
        uint32_t v = 1u << 24 | tc.hours << 19 | tc.minutes << 13 | 1u << 12 | tc.seconds << 6 |
                     tc.pictures;
        out[g.at] = (uint8_t)(v >> 17);
        out[g.at + 1] = (uint8_t)(v >> 9);
        out[g.at + 2] = (uint8_t)(v >> 1);
        out[g.at + 3] = (uint8_t)((v & 1) << 7 | (out[g.at + 3] & 0x7F));
        for (uint32_t i = 0; i < g.pictures; i++, k++) {
            const EsPicture &p = es.pictures[k];
            size_t d = first + p.ref;
            uint8_t &b3 = out[p.ext + 3];
            b3 = (uint8_t)((b3 & ~0x83) | s.tff[d] << 7 | s.rff[d] << 1 | 1);
            out[p.ext + 4] |= 0x80;
        }
        first += g.pictures;
    }
    return out;
}

struct Planned {
    PulldownResult result;
    std::map<uint64_t, std::pair<uint8_t, uint8_t>> changes;
};

void Collect(void *ctx, uint64_t pos, uint8_t was, uint8_t now)
{
    auto &m = *(std::map<uint64_t, std::pair<uint8_t, uint8_t>> *)ctx;
    EXPECT_EQ(m.count(pos), 0u) << "byte " << pos << " changed twice";
    m[pos] = {was, now};
}

PulldownPlan BigPlan;
uint8_t BigBuffer[CHUNK_SIZE];

Planned PlanFile(const std::string &path, bool remove = false, bool bff = false,
                 bool progressive = false)
{
    PulldownRequest req = {};
    req.path = path.c_str();
    req.remove = remove;
    req.from = {24000, 1001};
    req.to = {30000, 1001};
    req.bottomFirst = bff;
    req.progressive = progressive;
    req.timecodes = TIMECODES_RESTAMP;
    Planned p;
    PlanPulldown(req, BigPlan, BigBuffer, Collect, nullptr, &p.changes, &p.result);
    return p;
}

// The file as the plan's changes leave it; each change must find its old byte.
Bytes Applied(const Bytes &file, const Planned &p)
{
    Bytes out = file;
    for (const auto &c : p.changes) {
        EXPECT_LT(c.first, out.size());
        EXPECT_EQ(out[c.first], c.second.first) << "at " << c.first;
        out[c.first] = c.second.second;
    }
    return out;
}

const std::vector<std::vector<uint32_t>> OPEN_GOPS = {
    {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10}, {2, 0, 1, 5, 3, 4, 7, 6}, {0, 1, 2, 3, 4, 5}};

TEST(PulldownEs, AddMatchesTheRules)
{
    CraftedEs es = MakeEs(OPEN_GOPS);
    for (int bff = 0; bff < 2; bff++) {
        std::string path = WriteTempFile("es.m2v", es.bytes);
        Planned p = PlanFile(path, false, bff);
        ASSERT_EQ(p.result.ending, PULLDOWN_DONE) << p.result.refusal;
        EXPECT_EQ(Applied(es.bytes, p), ExpectedAdd(es, bff));
        EXPECT_EQ(p.result.counts.pictures, es.pictures.size());
        EXPECT_EQ(p.result.counts.gops, 3u);
    }
}

TEST(PulldownEs, AddThenRemoveProgressiveGivesTheStreamBack)
{
    CraftedEs es = MakeEs(OPEN_GOPS, 0x41, 0x80);  // TFF 0, chroma_420_type 1, as encoders make it
    Bytes added = ExpectedAdd(es, false);
    std::string path = WriteTempFile("es.m2v", added);
    Planned p = PlanFile(path, true, false, true);
    ASSERT_EQ(p.result.ending, PULLDOWN_DONE) << p.result.refusal;
    EXPECT_EQ(Applied(added, p), es.bytes);
}

// Each refusal: the plan ends refused and tells why.
TEST(PulldownEs, Refusals)
{
    struct Row {
        const char *name;
        Bytes bytes;
        bool remove;
        int refusal;
    };
    CraftedEs plain = MakeEs(OPEN_GOPS);
    std::vector<Row> rows;
    rows.push_back({"field pictures", MakeEs(OPEN_GOPS, 0x40, 0x80, 1).bytes, false,
                    REFUSE_FIELD_PICTURES});
    rows.push_back({"interlaced", MakeEs(OPEN_GOPS, 0x00, 0x00).bytes, false, REFUSE_INTERLACED});
    rows.push_back({"has rff", MakeEs(OPEN_GOPS, 0x42, 0x80).bytes, false, REFUSE_HAS_RFF});
    rows.push_back({"nothing to remove", plain.bytes, true, REFUSE_NOT_FILM_RATE});
    Bytes norff = ExpectedAdd(plain, false);
    for (const EsPicture &pic : plain.pictures)
        norff[pic.ext + 3] &= (uint8_t)~0x02;
    rows.push_back({"no rff left", norff, true, REFUSE_NOTHING_TO_REMOVE});
    Bytes mpeg1 = plain.bytes;
    for (size_t at : plain.seqExts)
        mpeg1[at - 1] = 0xB2;  // user data where the extension was
    rows.push_back({"mpeg-1", mpeg1, false, REFUSE_MPEG1});
    Bytes rateExt = plain.bytes;
    rateExt[plain.seqExts[1] + 5] = 0x01;
    rows.push_back({"rate extension", rateExt, false, REFUSE_RATE_EXT});
    Bytes changes = plain.bytes;
    changes[plain.sequences[2] + 3] = (uint8_t)((changes[plain.sequences[2] + 3] & 0xF0) | 2);
    rows.push_back({"rate changes", changes, false, REFUSE_RATE_CHANGES});
    Bytes notFrom = plain.bytes;
    for (size_t at : plain.sequences)
        notFrom[at + 3] = (uint8_t)((notFrom[at + 3] & 0xF0) | 3);
    rows.push_back({"not from", notFrom, false, REFUSE_NOT_FROM});
    Bytes refs = plain.bytes;
    refs[plain.pictures[13].header + 1] |= 0x40;  // 0 -> 1 twice in the second GOP
    rows.push_back({"temporal refs", refs, false, REFUSE_TEMPORAL_REF});
    Bytes noGop = plain.bytes;
    noGop[plain.gops[0].at - 1] = 0xB2;
    rows.push_back({"no gop", noGop, false, REFUSE_NO_GOP});
    Bytes display = plain.bytes;
    display[plain.pictures[4].ext + 5 + 3] = 0xB5;  // the slice becomes an extension...
    display[plain.pictures[4].ext + 5 + 4] = 0x70;  // ... a picture display extension
    rows.push_back({"display ext", display, false, REFUSE_DISPLAY_EXT});
    for (const Row &r : rows) {
        std::string path = WriteTempFile("refused.m2v", r.bytes);
        Planned p = PlanFile(path, r.remove);
        EXPECT_EQ(p.result.ending, PULLDOWN_REFUSED) << r.name;
        EXPECT_EQ(p.result.refusal, r.refusal) << r.name;
    }
}

// Containers: the video bytes of the crafted stream in PES packets cut at
// every offset. The changes to the video bytes are the elementary stream's
// at their positions; the time stamps are moved by the rule.

// The PES header of a picture: PTS and DTS (B pictures: PTS alone).
Bytes StampHeader(uint64_t pts, uint64_t dts, bool withDts)
{
    uint8_t p[5] = {(uint8_t)(withDts ? 0x31 : 0x21), 0, 1, 0, 1}, d[5] = {0x11, 0, 1, 0, 1};
    WriteStamp(p, pts);
    WriteStamp(d, dts);
    Bytes h(withDts ? 13 : 8);
    h[0] = 0x80;
    h[1] = (uint8_t)(withDts ? 0xC0 : 0x80);
    h[2] = (uint8_t)(withDts ? 10 : 5);
    for (int k = 0; k < 5; k++) {
        h[3 + k] = p[k];
        if (withDts)
            h[8 + k] = d[k];
    }
    return h;
}

struct StampPlace {
    uint64_t pts[5], dts[5];
    bool hasDts;
    uint64_t display;
    bool b;
};

TEST(PulldownTs, HeadersAndStampsCutAtEveryOffset)
{
    CraftedEs es = MakeEs({{2, 0, 1, 5, 3, 4}, {2, 0, 1, 4, 3}});
    Bytes expectedEs = ExpectedAdd(es, false);
    Spelled s = SpellCadence(24000.0 / 1001, 30000.0 / 1001, 11, false);
    std::vector<uint64_t> fieldsBefore(12, 0);
    for (int d = 0; d < 11; d++)
        fieldsBefore[d + 1] = fieldsBefore[d] + 2 + s.rff[d];
    for (size_t cut = 1; cut <= 48; cut++) {
        TsBuilder b;
        b.Pat({{1, 0x1000}});
        b.Pmt(0x1000, 1, {{0x02, 0x100}});
        // Each picture in a PES packet of its own (the first with the
        // sequence header and GOP before it), its stamps those of a 23.976
        // encode: PTS 90000 + 3754 * display index, DTS one frame before
        // the coded index.
        std::vector<size_t> cuts;
        for (const EsPicture &p : es.pictures)
            cuts.push_back(p.header - 4);
        cuts[0] = 0;
        cuts[6] = es.sequences[1] - 4;
        cuts.push_back(es.bytes.size());
        size_t gopFirst = 0;
        for (size_t k = 0; k < es.pictures.size(); k++) {
            if (k == 6)
                gopFirst = 6;
            uint64_t d = gopFirst + es.pictures[k].ref;
            uint64_t pts = 90000 + 3754 * d, dts = 90000 - 3754 + 3754 * k;
            Bytes payload = Slice(es.bytes, cuts[k], cuts[k + 1]);
            b.PesWithHeader(0x100, 0xE0, StampHeader(pts, dts, !es.pictures[k].b), payload);
            // A packet that starts a PES holds its start code's four bytes at least.
            b.Send(0x100, 4 + (cut * (k + 1)) % 60);
            b.Flush(0x100);
        }
        std::string path = WriteTempFile("cut.ts", b.file);
        Planned p = PlanFile(path);
        ASSERT_EQ(p.result.ending, PULLDOWN_DONE) << "cut " << cut << " refusal " << p.result.refusal;
        // The expected file: the expected video bytes at their places, then
        // the stamps by the rule, found by a plain demux.
        Bytes expected = b.file;
        Bytes pes;
        Positions pos;
        DemuxPid(b.file, 0x100, &pes, &pos);
        size_t k = 0, videoIndex = 0;
        uint64_t base = 90000 - ((fieldsBefore[0] * 3003 + 1) / 2);
        uint64_t lastAnchor = 0;
        bool anchorSeen = false;
        gopFirst = 0;
        for (size_t at = 0; at + 6 <= pes.size(); k++) {
            ASSERT_TRUE(pes[at] == 0 && pes[at + 1] == 0 && pes[at + 2] == 1 && pes[at + 3] == 0xE0);
            size_t len = (size_t)pes[at + 4] << 8 | pes[at + 5];
            size_t head = 9 + pes[at + 8];
            if (k == 6)
                gopFirst = 6;
            uint64_t d = gopFirst + es.pictures[k].ref;
            uint64_t pts = base + (fieldsBefore[d] * 3003 + 1) / 2;
            bool bPic = es.pictures[k].b;
            uint8_t stamp[5];
            memcpy(stamp, &pes[at + 9], 5);
            uint64_t oldPts = ReadStamp(stamp);
            WriteStamp(stamp, pts);
            for (int i = 0; i < 5; i++)
                expected[pos[at + 9 + i]] = stamp[i];
            if (!bPic) {
                memcpy(stamp, &pes[at + 14], 5);
                uint64_t oldDts = ReadStamp(stamp);
                uint64_t dts = anchorSeen ? base + (fieldsBefore[lastAnchor] * 3003 + 1) / 2
                                          : pts - (oldPts - oldDts);
                WriteStamp(stamp, dts);
                for (int i = 0; i < 5; i++)
                    expected[pos[at + 14 + i]] = stamp[i];
                lastAnchor = d;
                anchorSeen = true;
            }
            for (size_t i = at + head; i < at + 6 + len; i++)
                expected[pos[i]] = expectedEs[videoIndex++];
            at += 6 + len;
        }
        ASSERT_EQ(videoIndex, es.bytes.size());
        ASSERT_EQ(Applied(b.file, p), expected) << "cut " << cut;
    }
}

TEST(PulldownPs, HeadersCutAtEveryOffset)
{
    CraftedEs es = MakeEs({{2, 0, 1, 5, 3, 4}, {0, 1, 2}});
    Bytes expectedEs = ExpectedAdd(es, false);
    for (size_t cut = 1; cut < es.bytes.size(); cut += (cut < 300 ? 1 : 37)) {
        // A program stream, and (odd cuts) a PES stream: packets without packs.
        bool packs = cut % 2 == 0;
        PsBuilder b;
        if (packs)
            b.Pack();
        b.Video(Slice(es.bytes, 0, cut), PES_MPEG2_NONE);
        if (packs)
            b.Pack();
        b.Packet(0xC0, Filler(50));
        b.Video(Slice(es.bytes, cut, es.bytes.size()), PES_MPEG2_NONE);
        b.Raw({0x00, 0x00, 0x01, 0xB9});
        std::string path = WriteTempFile("cut.mpg", b.file);
        Planned p = PlanFile(path);
        ASSERT_EQ(p.result.ending, PULLDOWN_DONE) << "cut " << cut;
        Bytes expected = b.file;
        for (size_t i = 0; i < b.video.size(); i++)
            expected[b.video[i]] = expectedEs[i];
        ASSERT_EQ(Applied(b.file, p), expected) << "cut " << cut;
    }
}

// A start code that begins inside the one before is none: a picture
// header whose temporal_reference bytes read 00 01 B3 holds no sequence
// header, and nothing of what follows is written as one.
TEST(PulldownEs, NoStartCodeInsideAnother)
{
    CraftedEs es = MakeEs(OPEN_GOPS);
    Bytes planted = es.bytes;
    const EsPicture &p = es.pictures[3];
    planted[p.header] = 0x00;      // temporal_reference 0 ...
    planted[p.header + 1] = 0x01;  // ... then B3: 00 00 01 00 00 01 B3 at the picture's code
    planted[p.header + 2] = 0xB3;
    std::string path = WriteTempFile("inside.m2v", planted);
    Planned got = PlanFile(path);
    for (const auto &c : got.changes)
        EXPECT_FALSE(c.first >= p.header + 3 && c.first < p.header + 11)
            << "a header inside a start code was written at " << c.first;
}

// A random stream of GOPs (some with temporal_references out of order,
// flags of every kind, headers that change rate, stray start codes and
// damaged bytes) in PES packets cut anywhere: whatever the plan makes of
// it, it changes no bit but those a pulldown writes, and each change finds
// the byte it was planned from.
TEST(PulldownInvariant, NoBitOutsideTheFields)
{
    TestRandom next = {2027};
    int planned = 0;
    for (int round = 0; round < 300; round++) {
        std::vector<std::vector<uint32_t>> gops;
        for (uint32_t g = 0, n = 1 + next(4); g < n; g++) {
            uint32_t len = 1 + next(14);
            std::vector<uint32_t> refs(len);
            for (uint32_t k = 0; k < len; k++)
                refs[k] = k;
            if (next(2))
                for (uint32_t k = 0; k + 2 < len; k += 3)
                    std::swap(refs[k], refs[k + 2]);
            if (next(10) == 0)
                refs[next(len)] = next(20);
            gops.push_back(refs);
        }
        static const uint8_t byte3[] = {0x40, 0x41, 0xC1, 0x42, 0x00, 0x80};
        uint8_t flags = byte3[next(sizeof byte3)];
        CraftedEs es = MakeEs(gops, flags, next(4) ? 0x80 : 0x00, next(12) ? 3 : 1);
        Bytes video = es.bytes;
        if (next(2))
            for (size_t at : es.sequences)
                video[at + 3] = (uint8_t)((video[at + 3] & 0xF0) | (next(4) ? 4 : 1));
        for (int k = next(4); k > 0; k--)
            video[next((uint32_t)video.size())] = next(3) ? 0x00 : (uint8_t)next(256);
        TsBuilder b;
        b.Pat({{1, 0x1000}});
        b.Pmt(0x1000, 1, {{0x02, 0x100}});
        for (size_t at = 0; at < video.size();) {
            size_t len = std::min<size_t>(video.size() - at, 1 + next(300));
            b.PesWithHeader(0x100, 0xE0, StampHeader(next(1u << 30), next(1u << 30), next(2)),
                            Slice(video, at, at + len));
            while (b.Queued(0x100))
                b.Send(0x100, 4 + next(181));
            at += len;
        }
        std::string path = WriteTempFile("invariant.ts", b.file);
        Planned p = PlanFile(path, next(3) == 0, next(2), next(2));
        BitMask mask;
        TsPulldownBits(b.file, 0x100, &mask);
        for (const auto &c : p.changes) {
            ASSERT_EQ(b.file[c.first], c.second.first) << "round " << round;
            uint8_t allowed = mask.count(c.first) ? mask[c.first] : 0;
            ASSERT_EQ((c.second.first ^ c.second.second) & ~allowed, 0)
                << "round " << round << " at " << c.first;
        }
        planned += p.result.ending == PULLDOWN_DONE;
    }
    EXPECT_GT(planned, 30);  // the rounds that were not refused
}

}  // namespace
