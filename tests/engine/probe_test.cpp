// The probe over this platform's file layer (POSIX on the host, CreateFile
// and friends under Wine) and the headless control surface.
#include "panel/stream.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string.h>

namespace {

// Probes small files built in memory and checks what each probe leaves in the log, the panel
// controls, the message box record and the globals StreamValid, ProbedHeader and StreamFileSize.
// Those globals and the headless surface outlive a single probe, so a test puts known values in
// them first and can then tell a value written from one left alone. The table of cases drives one
// test that goes through SelectStream. The other tests cover an empty path, paths that cannot be
// opened, a sequence of probes and files over 4 GiB.
const int HEADER_FIELDS[] = {IDC_INFO_SIZE, IDC_INFO_ASPECT, IDC_INFO_FRAMERATE, IDC_INFO_BITRATE};

// Texts the panel shows before a probe, so that a field the probe leaves
// alone can be told from one it writes.
void FillPanel(const char *text)
{
    // SelectStream is expected to turn these four into "?" when it finds no header, so the filler
    // must be some other text, such as "old".
    for (int id : HEADER_FIELDS)
        CtlSetText(PanelWindow, id, text);
    CtlSetText(PanelWindow, IDC_INFO_FILESIZE, text);
    CtlSetText(PanelWindow, IDC_PATH, text);
}

struct Fields {
    std::string size, aspect, rate, bitrate;
};

// Reads the four header fields back in the order of the struct's members, because the return value
// is a positional initializer.
Fields PanelFields()
{
    return {ControlText(HeadlessPanel, IDC_INFO_SIZE), ControlText(HeadlessPanel, IDC_INFO_ASPECT),
            ControlText(HeadlessPanel, IDC_INFO_FRAMERATE),
            ControlText(HeadlessPanel, IDC_INFO_BITRATE)};
}

// Compares member by member, so a failure names the one field that differs. The expectations are
// not fatal and the caller goes on after a mismatch.
void ExpectFields(const Fields &expected)
{
    Fields got = PanelFields();
    EXPECT_EQ(got.size, expected.size);
    EXPECT_EQ(got.aspect, expected.aspect);
    EXPECT_EQ(got.rate, expected.rate);
    EXPECT_EQ(got.bitrate, expected.bitrate);
}

const Fields UNKNOWN = {"?", "?", "?", "?"};

// Puts the path in place of the first "%s" and returns a line without one unchanged. The tables
// need this because the temporary path is known only once the file has been written.
std::string Expand(const std::string &line, const std::string &path)
{
    size_t at = line.find("%s");
    return at == std::string::npos ? line : line.substr(0, at) + path + line.substr(at + 2);
}

Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

// Lays the bytes over a file of zeros without changing its size. The zeros hold no start code, so
// the header placed here is the only one until a caller adds another. Callers choose a size in
// which the bytes fit, at the tightest up to the last byte, as with CHUNK + 12 and CHUNK.
Bytes At(size_t size, size_t at, const Bytes &bytes)
{
    Bytes file = Zeros(size);
    PutBytes(file, at, bytes);
    return file;
}

// A DVD header: 720x576, 4:3, 25 frames/s, 8 Mbit/s.
Bytes Dvd()
{
    return SeqHeaderBytes(720, 576, 2, 3, 20000);
}

// The bit rate field counts units of 400 bit/s, so the 20000 in Dvd() is logged as 20000 * 400 =
// 8000000.
const std::vector<std::string> DVD_LINES = {"Sequenceheader found", "Size: 720x576",
                                            "AspectRatio: 4:3", "Framerate: 25.000 frames/sec",
                                            "Bitrate: 8000000"};
const Fields DVD_FIELDS = {"720x576", "4:3", "25.000", "8000000"};

const std::vector<std::string> NOT_FOUND = {"no Sequenceheader found!"};
const std::vector<std::string> NOT_VALID = {"File %s is not a valid MPEG2 File!"};

// Cuts a header short: n must not exceed the size of bytes. With n from 8 to 11 the file passes
// the size test but lacks the end of the twelve-byte header.
Bytes Prefix(const Bytes &bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + (long)n);
}

// A 64-byte file that starts with the header, for cases that vary one or two fields. The default
// bit rate value of 8750 is expected as 8750 * 400 = 3500000.
Bytes Header(uint32_t aspect, uint32_t rate, uint32_t value = 8750, uint32_t width = 352,
             uint32_t height = 288)
{
    return At(64, 0, SeqHeaderBytes(width, height, aspect, rate, value));
}

// One row of the table. A row with valid false also requires that ProbedHeader is not touched.
struct ProbeCase {
    const char *name;
    Bytes file;
    bool valid;
    std::vector<std::string> tail;  // log lines after "Filesize: %lu"; %s is the path
    Fields fields;                  // the four header fields after SelectStream
};

const uint32_t CHUNK = CHUNK_SIZE;

// Builds the files in which the place of the header or the first bytes decide the result, then
// adds rows that vary the header's own fields.
std::vector<ProbeCase> ProbeCases()
{
    // Each of these five files has a whole DVD header at 100, so only the first two bytes can make
    // the results differ. FF F3 and FF F0 are expected to be audio. FF 0F, FE F3 and FF E3 must go
    // on to the header search, so the first byte has to be FF and the upper four bits of the
    // second all set.
    Bytes ffF3 = At(400, 100, Dvd());
    ffF3[0] = 0xFF, ffF3[1] = 0xF3;
    Bytes ffF0 = ffF3;
    ffF0[1] = 0xF0;
    Bytes ff0F = ffF3;
    ff0F[1] = 0x0F;
    Bytes feF3 = ffF3;
    feF3[0] = 0xFE;
    Bytes ffE3 = ffF3;
    ffE3[1] = 0xE3;
    Bytes shortAudio = {0xFF, 0xF3, 0x44, 0x00, 0x00};

    // The search runs over the bytes of the first chunk only.
    Bytes past = At(CHUNK + 12, CHUNK, Dvd());
    // The twelve bytes starting at CHUNK - 11 run one byte past the chunk. The second, whole
    // header at CHUNK + 100 would be reported if the search went on into the next chunk, so "not
    // found" rules out both.
    Bytes cutAtEnd = At(CHUNK + 200, CHUNK - 11, Dvd());
    PutBytes(cutAtEnd, CHUNK + 100, Dvd());
    // The start code is complete in the chunk but all eight bytes of fields lie behind it, so
    // finding the code alone must not count.
    Bytes codeInLastFour = At(CHUNK + 200, CHUNK - 4, Dvd());
    PutBytes(codeInLastFour, CHUNK + 100, Dvd());
    Bytes codeAcrossEnd = At(CHUNK + 200, CHUNK - 2, Dvd());
    // CHUNK - 12 is the last start at which a header fits. The header behind the chunk has another
    // size, so reading the wrong one would show as 352x288.
    Bytes lastFit = At(CHUNK + 200, CHUNK - 12, Dvd());
    PutBytes(lastFit, CHUNK + 100, SeqHeaderBytes(352, 288, 3, 1, 1));

    // Near misses before the header: start-code prefixes and a 00 00 01 B3
    // broken in each byte.
    Bytes decoys = {0x00, 0x00, 0x01, 0xB2, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x00, 0x01, 0xBA,
                    0x01, 0x00, 0x01, 0xB3, 0x00, 0x01, 0x01, 0xB3, 0xB3};
    // The decoys are 21 bytes long, so the real header starts at the odd offset 21 and a search in
    // steps of two or four would miss it.
    Bytes misaligned = decoys;
    // A named copy, because begin() and end() must come from the same vector and each call of
    // Dvd() returns a new one.
    Bytes tail = Dvd();
    misaligned.insert(misaligned.end(), tail.begin(), tail.end());
    misaligned.resize(1001, 0x47);

    // Two complete headers with different values in every field shown: the one at 777 must win
    // over the one at 2000.
    Bytes first = At(5000, 777, SeqHeaderBytes(480, 576, 3, 4, 37500));
    PutBytes(first, 2000, Dvd());

    std::vector<ProbeCase> cases = {
        {"empty_file", {}, false, NOT_VALID, UNKNOWN},
        {"one_byte", {0x00}, false, NOT_VALID, UNKNOWN},
        {"seven_bytes", {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20}, false, NOT_VALID, UNKNOWN},
        // The size test comes before the audio test.
        {"short_audio", shortAudio, false, NOT_VALID, UNKNOWN},
        {"eight_bytes", Prefix(Dvd(), 8), false, NOT_FOUND, UNKNOWN},
        {"nine_bytes", Prefix(Dvd(), 9), false, NOT_FOUND, UNKNOWN},
        {"ten_bytes", Prefix(Dvd(), 10), false, NOT_FOUND, UNKNOWN},
        {"eleven_bytes", Prefix(Dvd(), 11), false, NOT_FOUND, UNKNOWN},
        {"twelve_bytes", Dvd(), true, DVD_LINES, DVD_FIELDS},
        {"no_start_code", Zeros(1000), false, NOT_FOUND, UNKNOWN},
        {"header_at_262144", past, false, NOT_FOUND, UNKNOWN},
        {"code_in_last_eleven", cutAtEnd, false, NOT_FOUND, UNKNOWN},
        {"code_in_last_four", codeInLastFour, false, NOT_FOUND, UNKNOWN},
        {"code_across_chunk_end", codeAcrossEnd, false, NOT_FOUND, UNKNOWN},
        {"header_ends_at_chunk_end", lastFit, true,
         {"Sequenceheader found", "Size: 720x576", "AspectRatio: 4:3",
          "Framerate: 25.000 frames/sec", "Bitrate: 8000000"},
         DVD_FIELDS},
        {"after_decoys", misaligned, true, DVD_LINES, DVD_FIELDS},
        {"first_of_two",
         first,
         true,
         {"Sequenceheader found", "Size: 480x576", "AspectRatio: 16:9",
          "Framerate: 29.970 frames/sec", "Bitrate: 15000000"},
         {"480x576", "16:9", "29.970", "15000000"}},
        {"audio_ff_f3", ffF3, false, {"this file is an audiostream!"}, UNKNOWN},
        {"audio_ff_f0", ffF0, false, {"this file is an audiostream!"}, UNKNOWN},
        {"not_audio_ff_0f", ff0F, true, DVD_LINES, DVD_FIELDS},
        {"not_audio_fe_f3", feF3, true, DVD_LINES, DVD_FIELDS},
        {"not_audio_ff_e3", ffE3, true, DVD_LINES, DVD_FIELDS},
    };

    struct AspectRow {
        uint32_t code;
        const char *line, *field;
    };
    // Codes 2 and 3 have names of their own. The others show the code and a value with four
    // decimals, and their log line has a tab that the panel field does not. Codes 0 and 15 show
    // 0.0000 and still count as a valid stream.
    const AspectRow aspects[] = {
        {0, "Aspect ratio:\t0 = 0.0000", "0 = 0.0000"},
        {1, "Aspect ratio:\t1 = 1.0000", "1 = 1.0000"},
        {2, "AspectRatio: 4:3", "4:3"},
        {3, "AspectRatio: 16:9", "16:9"},
        {4, "Aspect ratio:\t4 = 0.7615", "4 = 0.7615"},
        {12, "Aspect ratio:\t12 = 1.0950", "12 = 1.0950"},
        {15, "Aspect ratio:\t15 = 0.0000", "15 = 0.0000"},
    };
    for (const AspectRow &a : aspects)
        cases.push_back({"aspect",
                         Header(a.code, 3),
                         true,
                         {"Sequenceheader found", "Size: 352x288", a.line,
                          "Framerate: 25.000 frames/sec", "Bitrate: 3500000"},
                         {"352x288", a.field, "25.000", "3500000"}});

    struct RateRow {
        uint32_t code;
        const char *line, *field;
    };
    // Code 0 is not among the invalid ones: it is shown as 0.000. From 9 up the field must read
    // "?", while the stream stays valid.
    const RateRow rates[] = {
        {0, "Framerate: 0.000 frames/sec", "0.000"},
        {1, "Framerate: 23.976 frames/sec", "23.976"},
        {4, "Framerate: 29.970 frames/sec", "29.970"},
        {8, "Framerate: 60.000 frames/sec", "60.000"},
        // Invalid codes change only their own line and field.
        {9, "PictureRate: invalid!", "?"},
        {12, "PictureRate: invalid!", "?"},
        {15, "PictureRate: invalid!", "?"},
    };
    for (const RateRow &r : rates)
        cases.push_back({"frame_rate",
                         Header(2, r.code),
                         true,
                         {"Sequenceheader found", "Size: 352x288", "AspectRatio: 4:3", r.line,
                          "Bitrate: 3500000"},
                         {"352x288", "4:3", r.field, "3500000"}});

    // Every numeric field at its largest: 12 bits each for width and height, 18 for the bit rate.
    // 0x3FFFF is 262143, and 262143 * 400 = 104857200.
    cases.push_back({"bit_rate_max",
                     Header(3, 4, 0x3FFFF, 4095, 4095),
                     true,
                     {"Sequenceheader found", "Size: 4095x4095", "AspectRatio: 16:9",
                      "Framerate: 29.970 frames/sec", "Bitrate: 104857200"},
                     {"4095x4095", "16:9", "29.970", "104857200"}});
    // The start code alone makes a header, so one with all fields zero is still accepted and
    // shown.
    cases.push_back({"all_zero_fields",
                     Header(0, 0, 0, 0, 0),
                     true,
                     {"Sequenceheader found", "Size: 0x0", "Aspect ratio:\t0 = 0.0000",
                      "Framerate: 0.000 frames/sec", "Bitrate: 0"},
                     {"0x0", "0 = 0.0000", "0.000", "0"}});
    return cases;
}

class Probe : public ::testing::Test {
protected:
    // Runs once before each test, not before each pass of a loop, so tests that loop over files
    // reset again themselves.
    void SetUp() override { HeadlessReset(); }
};

TEST_F(Probe, CraftedFiles)
{
    int index = 0;
    for (const ProbeCase &c : ProbeCases()) {
        // Several rows share a name, such as "aspect", and the index keeps their file names apart.
        std::string name = std::string(c.name) + "-" + std::to_string(index++) + ".m2v";
        SCOPED_TRACE(name);
        std::string path = WriteTempFile(name, c.file);

        HeadlessReset();
        FillPanel("old");
        // Starts from the opposite of the expected value, so a probe that never sets the flag
        // fails the case.
        StreamValid = !c.valid;
        const SeqHeaderWord before = 0x0123456789ABCDEFull;
        ProbedHeader = before;

        SelectStream(path.c_str());

        // These three lines come first for every file that opens, even an empty one. The row's own
        // lines follow.
        std::vector<std::string> expected = {"", "Scan [" + path + "]...",
                                             "Filesize: " + std::to_string(c.file.size())};
        for (const std::string &line : c.tail)
            expected.push_back(Expand(line, path));
        EXPECT_EQ(LogLines(), expected);
        EXPECT_EQ(StreamValid.load(), c.valid);
        EXPECT_EQ(StreamFileSize, (uint64_t)c.file.size());
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_PATH), path);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_FILESIZE), std::to_string(c.file.size()));
        ExpectFields(c.fields);
        if (!c.valid) {
            EXPECT_EQ(ProbedHeader, before);
        }
        // The probe reports to the panel and the log only.
        EXPECT_EQ(HeadlessRequests(HeadlessProgress), 0u);

        HeadlessMessageBox box = HeadlessLastMessageBox();
        // The audio rows are recognised by their log line. They must raise exactly one message box
        // and all other rows none.
        bool audio = c.tail == std::vector<std::string>{"this file is an audiostream!"};
        EXPECT_EQ(box.count, audio ? 1 : 0);
        if (audio) {
            EXPECT_STREQ(box.text,
                         "Please select an MPEG2 video- or an\nmultiplexed audio/videostream.");
            EXPECT_STREQ(box.caption, "This file is an audiostream!");
            EXPECT_EQ(box.style, (unsigned)(MB_ICONINFORMATION | MB_OK));
        }
        std::filesystem::remove(path);
    }
}

TEST_F(Probe, KeepsTheWholeHeaderWordAndLowBits)
{
    // Read big-endian, the eight bytes after the start code are the whole word: 0x160 = 352, 0x240
    // = 576, aspect 2, rate 3, bit rate 8750 and the low 14 bits 0x2383. Those low bits appear in
    // no panel field, so only this comparison would notice their loss.
    Bytes file = At(300, 37, {0x00, 0x00, 0x01, 0xB3, 0x16, 0x02, 0x40, 0x23, 0x08, 0x8B, 0xA3,
                              0x83});
    std::string path = WriteTempFile("word.m2v", file);
    ASSERT_TRUE(ProbeStream(path.c_str()));
    EXPECT_EQ(ProbedHeader, 0x16024023088BA383ull);
    EXPECT_TRUE(StreamValid);
}

TEST_F(Probe, EmptyPathDoesNothing)
{
    FillPanel("old");
    StreamValid = true;
    ProbedHeader = 42;
    StreamFileSize = 1234;
    // FillPanel has already made requests to the panel, so its count is compared with this one and
    // not with zero.
    uint64_t panel = HeadlessRequests(HeadlessPanel);

    SelectStream("");

    EXPECT_EQ(HeadlessLogCount(), 0);
    EXPECT_EQ(HeadlessRequests(HeadlessPanel), panel);
    EXPECT_EQ(HeadlessRequests(HeadlessLog), 0u);
    EXPECT_EQ(HeadlessRequests(HeadlessProgress), 0u);
    EXPECT_EQ(HeadlessLastMessageBox().count, 0);
    EXPECT_TRUE(StreamValid);
    EXPECT_EQ(ProbedHeader, 42u);
    EXPECT_EQ(StreamFileSize, 1234u);
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_PATH), "old");
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), "old");
}

// After a good probe, a path that cannot be opened: the size field and
// StreamFileSize keep the earlier file's size, ProbedHeader keeps its header,
// and only StreamValid says that it no longer applies.
TEST_F(Probe, UnopenablePathKeepsTheOldSize)
{
    std::string good = WriteTempFile("good.m2v", At(5555, 10, SeqHeaderBytes(704, 576, 3, 3, 37500)));
    std::string folder = TempDir() + "/folder.m2v";
    std::filesystem::create_directories(folder);
    // A path of 259 characters, the longest the panel takes: its log line is
    // longer than 255 characters and is kept whole.
    std::string longPath = TempDir() + "/";
    longPath += std::string(259 - longPath.size() - 4, 'x') + ".m2v";
    ASSERT_EQ(longPath.size(), 259u);

    // The folder exists and has a stream's extension, yet must end in the same log lines as a
    // missing file.
    const std::string paths[] = {TempDir() + "/missing.m2v", folder, longPath,
                                 TempDir() + "/no/such/dir/a.m2v"};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        HeadlessReset();
        SelectStream(good.c_str());
        ASSERT_TRUE(StreamValid);
        SeqHeaderWord probed = ProbedHeader;
        ASSERT_EQ(ControlText(HeadlessPanel, IDC_INFO_FILESIZE), "5555");
        // The log still holds the good probe's lines, so only those from this index on belong to
        // the failed one.
        int before = HeadlessLogCount();

        SelectStream(path.c_str());

        std::vector<std::string> lines = LogLines();
        std::vector<std::string> added(lines.begin() + before, lines.end());
        std::vector<std::string> expected = {"", "Scan [" + path + "]...",
                                             "Unable to open file [" + path + "] for reading."};
        EXPECT_EQ(added, expected);
        EXPECT_FALSE(StreamValid);
        EXPECT_EQ(ProbedHeader, probed);
        EXPECT_EQ(StreamFileSize, 5555u);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_PATH), path);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_FILESIZE), "5555");
        ExpectFields(UNKNOWN);
        EXPECT_EQ(HeadlessLastMessageBox().count, 0);
    }
}

// ProbedHeader belongs to the last successful probe; every failure clears
// StreamValid but leaves the header alone.
TEST_F(Probe, ValidFollowsTheLastProbe)
{
    std::string a = WriteTempFile("a.m2v", At(100, 0, SeqHeaderBytes(352, 576, 2, 3, 8750)));
    std::string b = WriteTempFile("b.m2v", At(100, 50, SeqHeaderBytes(720, 480, 3, 4, 20000)));
    std::string none = WriteTempFile("none.m2v", Zeros(100));
    // The header at 50 is 720 wide, so storing it despite the audio bytes in front would change
    // ProbedHeader from the word of the first file.
    Bytes audioBytes = At(100, 50, Dvd());
    audioBytes[0] = 0xFF, audioBytes[1] = 0xFB;
    std::string audio = WriteTempFile("audio.mp2", audioBytes);
    std::string tiny = WriteTempFile("tiny.m2v", {0, 0, 1});

    ASSERT_TRUE(ProbeStream(a.c_str()));
    SeqHeaderWord wordA = ProbedHeader;
    EXPECT_EQ(GetField(wordA, FIELD_WIDTH), 352u);

    // Three different reasons to fail: no header, audio, and fewer than eight bytes.
    for (const std::string &path : {none, audio, tiny}) {
        EXPECT_FALSE(ProbeStream(path.c_str())) << path;
        EXPECT_FALSE(StreamValid) << path;
        EXPECT_EQ(ProbedHeader, wordA) << path;
    }
    ASSERT_TRUE(ProbeStream(b.c_str()));
    EXPECT_TRUE(StreamValid);
    EXPECT_EQ(GetField(ProbedHeader, FIELD_WIDTH), 720u);
    EXPECT_EQ(GetField(ProbedHeader, FIELD_HEIGHT), 480u);
    // A failure after the second good probe must keep that probe's header, not go back to the
    // first one's.
    EXPECT_EQ(ProbeStream(none.c_str()), false);
    EXPECT_EQ(GetField(ProbedHeader, FIELD_WIDTH), 720u);
}

// Files of 4 GiB and more show their real size and are never taken as too
// small, even when the size's low 32 bits are below 8.
TEST_F(Probe, FilesOver4GiBShowTheirRealSize)
{
    // The low 32 bits of the first size are 4, which a size cut to 32 bits would reject as too
    // small. Those of the second are 0x23456789, which would pass that test but show the wrong
    // size.
    const uint64_t sizes[] = {0x100000004ull, 0x123456789ull};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        std::string path = TempDir() + "/big.m2v";
        if (!MakeSparseFile(path, size, {{0, At(40, 20, Dvd())}})) {
            std::filesystem::remove(path);
            // Skipping returns from the whole test, so the remaining size is not tried either.
            GTEST_SKIP() << "cannot make a sparse file of " << size << " bytes here";
        }
        HeadlessReset();
        SelectStream(path.c_str());
        // The checks below read only the log, the controls and the globals, so the file can go
        // first and a failed check leaves nothing this large behind.
        std::filesystem::remove(path);

        std::vector<std::string> expected = {"", "Scan [" + path + "]...",
                                             "Filesize: " + std::to_string(size)};
        expected.insert(expected.end(), DVD_LINES.begin(), DVD_LINES.end());
        EXPECT_EQ(LogLines(), expected);
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_FILESIZE), std::to_string(size));
        EXPECT_EQ(StreamFileSize, size);
        EXPECT_TRUE(StreamValid);
        ExpectFields(DVD_FIELDS);
    }
}

}  // namespace
