// A header's MPEG version is told by what follows it in the video, not in
// the file: an MPEG-2 header whose packet ends after it (its sequence
// extension starts the next packet) is MPEG-2 for qvpatch's info and patch,
// as ffprobe says, and a name such as 4:3 is written as MPEG-2's code there,
// as MPEG-1's pel code by line count in an MPEG-1 stream. Each file is made
// here from an elementary stream, cut into packets where the test says;
// the expected patch is computed from where the builder put each byte.
#include "panel/stream.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/psbuild.h"
#include "tests/support/testutil.h"
#include "tests/support/tsbuild.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

enum Container { PROGRAM, PES, TRANSPORT };

// The start of every sequence header in an elementary stream.
std::vector<size_t> HeaderStarts(const Bytes &es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 12 <= es.size(); i++)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3)
            starts.push_back(i);
    return starts;
}

// Every header's aspect_ratio_information (the high four bits of its
// eighth byte) set to code.
Bytes WithAspect(Bytes es, unsigned code)
{
    for (size_t at : HeaderStarts(es))
        es[at + 7] = (uint8_t)((es[at + 7] & 0x0F) | code << 4);
    return es;
}

struct Packed {
    Bytes file;
    Positions video;  // the file position of each byte of the elementary stream
};

// The elementary stream in video packets: the first `first` bytes alone in
// one, then the rest in packets of 2,000 bytes.
Packed Pack(Container container, const Bytes &es, size_t first, bool mpeg1)
{
    std::vector<std::pair<size_t, size_t>> cuts = {{0, first}};
    for (size_t at = first; at < es.size(); at += 2000)
        cuts.push_back({at, std::min(es.size(), at + 2000)});
    Packed out;
    if (container == TRANSPORT) {
        TsBuilder ts;
        ts.Pat({{1, 0x1000}});
        ts.Pmt(0x1000, 1, {{(uint8_t)(mpeg1 ? 0x01 : 0x02), 0x100}});
        for (auto &cut : cuts)
            ts.Video(0x100, Slice(es, cut.first, cut.second));
        out.file = ts.file;
        out.video = ts.tracks.at(0).pos;
        return out;
    }
    PsBuilder ps;
    PesForm form = mpeg1 ? PES_MPEG1_STD_PTS : PES_MPEG2_PTS;
    for (auto &cut : cuts) {
        if (container == PROGRAM)
            ps.Pack(mpeg1);
        ps.Video(Slice(es, cut.first, cut.second), form);
    }
    if (container == PROGRAM)
        ps.Raw({0x00, 0x00, 0x01, 0xB9});
    out.file = ps.file;
    out.video = ps.video;
    return out;
}

std::string Qvpatch(const std::string &args, int *status)
{
    return RunCommand(std::string(QV_QVPATCH_FAULTY) + " none " + args + " 2>&1", status);
}

struct Case {
    const char *name;
    Container container;
    const char *fixture;
    size_t first;         // bytes of the first packet: the header's twelve, or into its extension
    bool mpeg1;
    unsigned before;      // the aspect code the file is given first
    unsigned written;     // the code --aspect 4:3 writes
    const char *probed;   // ffprobe's codec name
    const char *aspect;   // the window's aspect text and qvpatch's "aspect_ratio" (MPEG-2)
};

const Case Cases[] = {
    {"ps-mpeg2-header-ends-packet", PROGRAM, "mpeg2_352x576.m2v", 12, false, 3, 2, "mpeg2video",
     "16:9"},
    {"pes-mpeg2-header-ends-packet", PES, "mpeg2_352x576.m2v", 12, false, 3, 2, "mpeg2video",
     "16:9"},
    {"ts-mpeg2-header-ends-packet", TRANSPORT, "mpeg2_352x576.m2v", 12, false, 3, 2, "mpeg2video",
     "16:9"},
    {"ps-mpeg2-extension-cut", PROGRAM, "mpeg2_352x576.m2v", 17, false, 3, 2, "mpeg2video",
     "16:9"},
    {"ts-mpeg2-extension-cut", TRANSPORT, "mpeg2_352x576.m2v", 14, false, 3, 2, "mpeg2video",
     "16:9"},
    // MPEG-1 at 288 lines: 4:3 is pel aspect code 8; a pack follows the
    // header in the file, a GOP in the video.
    {"ps-mpeg1-pack-follows", PROGRAM, "mpeg1_352x288.m1v", 12, true, 1, 8, "mpeg1video",
     "1 = 1.0000"},
    {"ts-mpeg1-gop-follows", TRANSPORT, "mpeg1_352x288.m1v", 12, true, 1, 8, "mpeg1video",
     "1 = 1.0000"},
};

TEST(VersionFaces, TheVersionIsTheStreamsOwnInEveryFaceAndTheAspectWrittenIsItsCode)
{
    for (const Case &c : Cases) {
        SCOPED_TRACE(c.name);
        Bytes es = WithAspect(ReadFileBytes(SourcePath(std::string("tests/fixtures/") + c.fixture)),
                              c.before);
        Packed packed = Pack(c.container, es, c.first, c.mpeg1);
        ASSERT_EQ(packed.video.size(), es.size());
        std::string path = WriteTempFile(std::string("version-") + c.name, packed.file);

        int status = -1;
        std::string probe = RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=codec_name -of csv=p=0 '" + path + "' 2>&1", &status);
        // A transport stream lists its program's streams too: the first line is the stream.
        EXPECT_EQ(probe.substr(0, probe.find_first_of(",\n")), c.probed) << probe;

        std::string json = Qvpatch("info --json '" + path + "'", &status);
        EXPECT_EQ(status, 0) << json;
        EXPECT_NE(json.find(c.mpeg1 ? "\"mpeg\":1" : "\"mpeg\":2"), std::string::npos) << json;
        if (!c.mpeg1) {
            EXPECT_NE(json.find(std::string("\"aspect_ratio\":\"") + c.aspect + "\""),
                      std::string::npos) << json;
            EXPECT_NE(json.find("\"sequence_extension\""), std::string::npos) << json;
        } else {
            EXPECT_NE(json.find("\"pel_aspect\":1.0000"), std::string::npos) << json;
        }
        std::string text = Qvpatch("info '" + path + "'", &status);
        EXPECT_NE(text.find(c.mpeg1 ? ", MPEG-1," : ", MPEG-2,"), std::string::npos) << text;

        HeadlessReset();
        ASSERT_TRUE(ProbeStream(path.c_str())) << LastLogLine();
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_ASPECT), c.aspect);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), c.mpeg1 ? "352x288" : "352x576");

        // A VBV size above MPEG-1's ten bits needs MPEG-2's extension: taken
        // here only where the stream is MPEG-2.
        std::string vbv = Qvpatch("patch --dry-run --vbv 2000 '" + path + "'", &status);
        EXPECT_EQ(status, c.mpeg1 ? 1 : 0) << vbv;

        Bytes expected = packed.file;
        for (size_t at : HeaderStarts(es)) {
            uint64_t pos = packed.video[at + 7];
            expected[pos] = (uint8_t)((expected[pos] & 0x0F) | c.written << 4);
        }
        std::string out = Qvpatch("patch --aspect 4:3 '" + path + "'", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(ReadFileBytes(path) == expected) << out;
    }
}

// A sequence extension (ISO/IEC 13818-2 6.2.2.3) of MP@ML 4:2:0 with the
// given bit_rate_extension and frame_rate_extension_n/d, its bits packed here.
Bytes SequenceExtension(uint32_t bitRateExt, uint32_t n, uint32_t d)
{
    const struct {
        uint64_t value;
        int bits;
    } fields[] = {{1, 4},  {0x48, 8}, {0, 1}, {1, 2}, {0, 2}, {0, 2}, {bitRateExt, 12},
                  {1, 1},  {0, 8},    {0, 1}, {n, 2}, {d, 5}};
    uint64_t word = 0;
    for (const auto &f : fields)
        word = word << f.bits | f.value;
    Bytes out = {0x00, 0x00, 0x01, 0xB5};
    for (int i = 5; i >= 0; i--)
        out.push_back((uint8_t)(word >> (8 * i)));
    return out;
}

struct Decoded {
    const char *name;
    unsigned aspect, rate, bitValue;
    bool mpeg2;
    unsigned bitRateExt, n, d;
    const char *windowAspect, *windowRate;  // the panel's texts
    const char *jsonAspect;                 // qvpatch's member beside "aspect", or ""
    const char *jsonRate;                   // ",\"frame_rate\":..." or "" where the code has none
    unsigned long long fullBitRate;         // MPEG-2: the extension's whole rate
};

const Decoded DecodedRows[] = {
    {"mpeg2-4:3", 2, 3, 20000, true, 0, 0, 0, "4:3", "25.000", "\"aspect_ratio\":\"4:3\"",
     ",\"frame_rate\":25.000", 8000000},
    {"mpeg2-2.21:1", 4, 4, 8750, true, 0, 0, 0, "4 = 0.7615", "29.970",
     "\"aspect_ratio\":\"2.21:1\"", ",\"frame_rate\":29.970", 3500000},
    {"mpeg2-reserved-aspect", 9, 1, 100, true, 0, 0, 0, "9 = 0.9815", "23.976", "",
     ",\"frame_rate\":23.976", 40000},
    {"mpeg2-forbidden-codes", 0, 0, 1, true, 0, 0, 0, "0 = 0.0000", "0.000", "", "", 400},
    {"mpeg2-reserved-rate", 1, 9, 262143, true, 0, 0, 0, "1 = 1.0000", "?",
     "\"aspect_ratio\":\"1:1\"", "", 104857200},
    {"mpeg2-high-bit-rate", 3, 8, 112856, true, 1, 0, 0, "16:9", "60.000",
     "\"aspect_ratio\":\"16:9\"", ",\"frame_rate\":60.000", 150000000},
    {"mpeg2-rate-extension", 3, 5, 20000, true, 0, 1, 1, "16:9", "30.000",
     "\"aspect_ratio\":\"16:9\"", ",\"frame_rate\":30.000", 8000000},
    {"mpeg1-pel", 8, 3, 2875, false, 0, 0, 0, "8 = 0.9157", "25.000", "\"pel_aspect\":0.9157",
     ",\"frame_rate\":25.000", 0},
    {"mpeg1-16:9", 3, 6, 2875, false, 0, 0, 0, "16:9", "50.000", "\"pel_aspect\":0.7031",
     ",\"frame_rate\":50.000", 0},
    {"mpeg1-reserved", 15, 15, 2875, false, 0, 0, 0, "15 = 0.0000", "?", "", "", 0},
};

TEST(VersionFaces, BothFacesDecodeEveryRowAlike)
{
    const Bytes gop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
    for (const Decoded &r : DecodedRows) {
        SCOPED_TRACE(r.name);
        Bytes es = SeqHeaderBytes(720, 576, r.aspect, r.rate, r.bitValue, 0x2000 | 112 << 3);
        if (r.mpeg2)
            es = Concat(es, SequenceExtension(r.bitRateExt, r.n, r.d));
        es = Concat(Concat(es, gop), Bytes(64, 0x11));
        std::string path = WriteTempFile(std::string("decoded-") + r.name, es);

        HeadlessReset();
        ASSERT_TRUE(ProbeStream(path.c_str())) << LastLogLine();
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), "720x576");
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_ASPECT), r.windowAspect);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_FRAMERATE), r.windowRate);
        std::string bitRate = std::to_string(r.bitValue * 400u);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_BITRATE), bitRate);

        int status = -1;
        std::string json = Qvpatch("info --json '" + path + "'", &status);
        ASSERT_EQ(status, 0) << json;
        std::string header = Format("\"width\":720,\"height\":576,\"aspect\":%u", r.aspect);
        EXPECT_NE(json.find(header), std::string::npos) << json;
        if (*r.jsonAspect)
            EXPECT_NE(json.find(header + "," + r.jsonAspect), std::string::npos) << json;
        else
            EXPECT_NE(json.find(header + ",\"frame_rate_code\""), std::string::npos) << json;
        std::string rate = Format("\"frame_rate_code\":%u%s,\"bit_rate\":%s", r.rate, r.jsonRate,
                                  bitRate.c_str());
        EXPECT_NE(json.find(rate), std::string::npos) << json;
        EXPECT_NE(json.find(r.mpeg2 ? "\"mpeg\":2" : "\"mpeg\":1"), std::string::npos) << json;
        if (r.mpeg2) {
            std::string ext = Format("\"frame_rate_extension_n\":%u,\"frame_rate_extension_d\":%u",
                                     r.n, r.d);
            EXPECT_NE(json.find(Format("\"bit_rate_extension\":%u", r.bitRateExt)), std::string::npos)
                << json;
            EXPECT_NE(json.find(ext), std::string::npos) << json;
            EXPECT_NE(json.find(Format("\"chroma_format\":\"4:2:0\",\"bit_rate\":%llu",
                                       r.fullBitRate)),
                      std::string::npos)
                << json;
        } else {
            EXPECT_EQ(json.find("sequence_extension"), std::string::npos) << json;
        }
    }
}

}  // namespace
