// The whole program on real streams: "Patch now!", the progress dialog,
// the worker and the probe after the run, checked through the log, the
// panel and the bytes of the file.
#include "tests/e2e/harness.h"

#include "panel/worker.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/surface.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>

namespace {

const size_t CHUNK = 0x40000;

// Sequence header sites found by a plain loop: start codes whose eight
// header bytes lie within the file.
std::vector<size_t> HeaderOffsets(const Bytes &file)
{
    std::vector<size_t> offsets;
    for (size_t i = 0; i + 12 <= file.size(); i++)
        if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1 && file[i + 3] == 0xB3)
            offsets.push_back(i);
    return offsets;
}

uint32_t HeightAt(const Bytes &file, size_t site)
{
    return ((uint32_t)(file[site + 5] & 0x0F) << 8) | file[site + 6];
}

struct Target {
    uint32_t width, aspect, rateValue;  // the height is always 576
};

// The file as it must be after the headers at the given sites were patched:
// five fields from the target (the frame rate code of the first header),
// bits 13..0 as they were, every other byte as it was.
Bytes Patched(const Bytes &original, const std::vector<size_t> &sites, const Target &t)
{
    Bytes out = original;
    uint32_t firstRate = original[HeaderOffsets(original).at(0) + 7] & 0x0F;
    for (size_t site : sites) {
        uint64_t word = 0;
        for (int i = 0; i < 8; i++)
            word = word << 8 | original[site + 4 + i];
        word = (word & 0x3FFF) | (uint64_t)t.width << 52 | (uint64_t)576 << 40 |
               (uint64_t)t.aspect << 36 | (uint64_t)firstRate << 32 | (uint64_t)t.rateValue << 14;
        for (int i = 0; i < 8; i++)
            out[site + 4 + i] = (uint8_t)(word >> (56 - 8 * i));
    }
    return out;
}

std::string Fixture(const std::string &name)
{
    return SourcePath("tests/fixtures/" + name);
}

// A private copy of a fixture, or of it repeated to at least minSize bytes.
std::string CopyOf(const std::string &fixture, const std::string &name, size_t minSize = 0)
{
    Bytes unit = ReadFileBytes(Fixture(fixture));
    Bytes file = unit;
    while (file.size() < minSize)
        file.insert(file.end(), unit.begin(), unit.end());
    return WriteTempFile(name, file);
}

std::string Format(const char *format, unsigned long long value)
{
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

// What one opening of the progress dialog showed and did.
struct Opening {
    bool opened = false;
    std::string runPath, bytesAtOpen, countAtOpen;
    bool focusOnAbort = false;
    std::vector<std::string> counts;  // texts set into IDC_SEQ_COUNT during the run
    std::string lastBytes;            // last text set into IDC_BYTES
};

// The lines a probe of a valid stream logs, after the blank line.
std::vector<std::string> ProbeLines(const std::string &path, size_t size, const std::string &dims,
                                    const std::string &aspect, const std::string &rate,
                                    const std::string &bitrate)
{
    return {"",
            "Scan [" + path + "]...",
            Format("Filesize: %llu", size),
            "Sequenceheader found",
            "Size: " + dims,
            aspect,
            "Framerate: " + rate + " frames/sec",
            "Bitrate: " + bitrate};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { StartProgram(); }
    void TearDown() override { StopProgram(); }

    // Presses "Patch now!" and runs the loop until the progress dialog has
    // closed and the panel has logged "Ready". onOpen acts in the freshly
    // opened dialog (by default it presses "Start"); onCount runs whenever
    // the worker sets the counter, while the worker waits for it.
    Opening PatchNow(std::function<void(HWND)> onOpen = nullptr,
                     std::function<void(HWND, const std::string &)> onCount = nullptr)
    {
        Opening o;
        HWND spied[2] = {NULL, NULL};
        PatchNowAndWait([&](HWND dlg, int tick) {
            if (tick != 0)
                return;
            o.opened = true;
            o.runPath = Text(dlg, IDC_RUN_PATH);
            o.bytesAtOpen = Text(dlg, IDC_BYTES);
            o.countAtOpen = Text(dlg, IDC_SEQ_COUNT);
            o.focusOnAbort = GetFocus() == GetDlgItem(dlg, IDC_ABORT);
            spied[0] = GetDlgItem(dlg, IDC_SEQ_COUNT);
            spied[1] = GetDlgItem(dlg, IDC_BYTES);
            Spy(spied[0], [&o, dlg, onCount](UINT msg, WPARAM, LPARAM lp) {
                if (msg != WM_SETTEXT)
                    return;
                o.counts.push_back((const char *)lp);
                if (onCount)
                    onCount(dlg, o.counts.back());
            });
            Spy(spied[1], [&o](UINT msg, WPARAM, LPARAM lp) {
                if (msg == WM_SETTEXT)
                    o.lastBytes = (const char *)lp;
            });
            if (onOpen)
                onOpen(dlg);
            else
                Click(dlg, IDC_START);
        });
        Unspy(spied[0]);
        Unspy(spied[1]);
        return o;
    }
};

TEST_F(ProgramTest, FirstHeaderRunPatchesOnlyTheFirstHeaderAndShowsTheNewValues)
{
    std::string path = CopyOf("mpeg2_352x576.m2v", "first.m2v");
    Bytes original = ReadFileBytes(path);
    CommitPath(path);
    ASSERT_EQ(Text(PanelWindow, IDC_INFO_SIZE), "352x576");
    Choose({IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000});
    size_t mark = PanelLog().size();

    Opening o = PatchNow();

    EXPECT_EQ(o.runPath, path);
    EXPECT_EQ(o.bytesAtOpen, Format("0/%llu bytes", original.size()));
    EXPECT_EQ(o.countAtOpen, "--");
    EXPECT_TRUE(o.focusOnAbort);
    EXPECT_EQ(o.counts, std::vector<std::string>{"1"});
    EXPECT_EQ(o.lastBytes, Format("0/%llu bytes", original.size()));

    std::vector<std::string> expected = {"Ready", "", "Scan [" + path + "]...", "Patch completed"};
    expected = Concat(expected, ProbeLines(path, original.size(), "720x576", "AspectRatio: 16:9",
                                           "25.000", "8000000"));
    expected.push_back("Ready");
    EXPECT_EQ(LogSince(mark), expected);

    EXPECT_EQ(Text(PanelWindow, IDC_PATH), path);
    EXPECT_EQ(Text(PanelWindow, IDC_INFO_SIZE), "720x576");
    EXPECT_EQ(Text(PanelWindow, IDC_INFO_ASPECT), "16:9");
    EXPECT_EQ(Text(PanelWindow, IDC_INFO_BITRATE), "8000000");
    EXPECT_EQ(Text(PanelWindow, IDC_INFO_FRAMERATE), "25.000");
    EXPECT_TRUE(StreamValid);

    Bytes want = Patched(original, {HeaderOffsets(original)[0]}, {720, 3, 20000});
    EXPECT_TRUE(ReadFileBytes(path) == want) << "only the first header's 8 bytes may change";
}

struct EntireCase {
    const char *fixture;
    std::vector<int> choices;
    Target target;
    const char *dims, *aspectLine, *bitrate;  // the probe's view afterwards
};

TEST_F(ProgramTest, EntireFileRunPatchesEveryHeaderOfTheFirstHeight)
{
    const EntireCase cases[] = {
        {"mpeg2_352x576.m2v", {IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000}, {720, 3, 20000},
         "720x576", "AspectRatio: 16:9", "8000000"},
        // MPEG-1, 288 lines: the custom boxes at their start values.
        {"mpeg1_352x288.m1v", {IDC_SIZE_CUSTOM, IDC_ASPECT_4_3, IDC_RATE_CUSTOM}, {1024, 2, 12500},
         "1024x576", "AspectRatio: 4:3", "5000000"},
        // Two headers of 576 lines, then two of 480 that stay as they are.
        {"mpeg2_mixed_heights.m2v", {IDC_SIZE_704, IDC_ASPECT_16_9, IDC_RATE_3500},
         {704, 3, 8750}, "704x576", "AspectRatio: 16:9", "3500000"},
        // A DVD program stream.
        {"dvd_720x576.mpg", {IDC_SIZE_480, IDC_ASPECT_4_3, IDC_RATE_15000}, {480, 2, 37500},
         "480x576", "AspectRatio: 4:3", "15000000"},
    };
    Choose({IDC_MODE_ENTIRE});
    int n = 0;
    for (const EntireCase &c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string path = CopyOf(c.fixture, "entire" + std::to_string(n++) + ".bin");
        Bytes original = ReadFileBytes(path);
        std::vector<size_t> all = HeaderOffsets(original), same;
        uint32_t firstHeight = HeightAt(original, all[0]);
        std::vector<std::string> runLines = {"", "Scan [" + path + "]..."};
        for (size_t site : all) {
            uint32_t height = HeightAt(original, site);
            if (height == firstHeight) {
                same.push_back(site);
                continue;
            }
            runLines.push_back(Format("Offset %08llX:", site));
            runLines.push_back("Seq. Header with wrong resolution " + std::to_string(firstHeight) +
                               " != " + std::to_string(height));
        }
        runLines.push_back(Format("%llu bytes scanned", original.size()));

        CommitPath(path);
        for (int id : c.choices)
            Click(PanelWindow, id);
        size_t mark = PanelLog().size();
        Opening o = PatchNow();

        ASSERT_FALSE(o.counts.empty());
        EXPECT_EQ(o.counts.back(), std::to_string(same.size()));
        std::vector<std::string> expected = Concat({"Ready"}, runLines);
        expected = Concat(expected, ProbeLines(path, original.size(), c.dims, c.aspectLine,
                                               "25.000", c.bitrate));
        expected.push_back("Ready");
        EXPECT_EQ(LogSince(mark), expected);
        EXPECT_TRUE(ReadFileBytes(path) == Patched(original, same, c.target));
    }
}

// The file position of every video payload byte of a transport stream of
// 188-byte packets, by a plain walk that trusts the stream (for the real
// fixtures): the PID whose PES packets carry stream id E0, after the
// adaptation field and the PES header of each packet.
std::vector<size_t> TsVideoPositions(const Bytes &file)
{
    std::vector<size_t> video;
    int videoPid = -1;
    size_t pesLeft = 0;  // PES header bytes still to skip
    for (size_t at = 0; at + 188 <= file.size(); at += 188) {
        const uint8_t *p = &file[at];
        int pid = (p[1] & 0x1F) << 8 | p[2];
        bool unitStart = p[1] & 0x40;
        size_t start = (p[3] & 0x20) ? 5 + p[4] : 4;
        if (!(p[3] & 0x10) || start >= 188)
            continue;
        if (unitStart && videoPid < 0 && p[start] == 0 && p[start + 1] == 0 &&
            p[start + 2] == 1 && p[start + 3] == 0xE0)
            videoPid = pid;
        if (pid != videoPid)
            continue;
        if (unitStart)
            pesLeft = 9 + (size_t)p[start + 8];
        for (size_t i = start; i < 188; i++) {
            if (pesLeft > 0)
                pesLeft--;
            else
                video.push_back(at + i);
        }
    }
    return video;
}

// A transport stream from a standard repacketiser, two of whose headers are
// cut by packet headers, through the panel, the dialog and the worker: every
// header is patched at its real bytes and no packet header is touched.
TEST_F(ProgramTest, TransportStreamRunPatchesHeadersCutByPackets)
{
    std::string path = CopyOf("ts/ps2ts.ts", "cut.ts");
    Bytes original = ReadFileBytes(path);
    std::vector<size_t> video = TsVideoPositions(original);
    Bytes expected = original;
    size_t headers = 0, cut = 0;
    for (size_t j = 0; j + 12 <= video.size(); j++) {
        if (original[video[j]] != 0 || original[video[j + 1]] != 0 ||
            original[video[j + 2]] != 1 || original[video[j + 3]] != 0xB3)
            continue;
        uint64_t word = 0;
        for (int i = 0; i < 8; i++)
            word = word << 8 | original[video[j + 4 + i]];
        word = (word & ~(((uint64_t)0xF << 36) | ((uint64_t)0x3FFFF << 14))) | (uint64_t)3 << 36 |
               (uint64_t)20000 << 14;  // 16:9 and 8 Mbit/s; 720x576 as it is
        for (int i = 0; i < 8; i++)
            expected[video[j + 4 + i]] = (uint8_t)(word >> (56 - 8 * i));
        headers++;
        cut += video[j + 11] - video[j] != 11;
    }
    ASSERT_GE(cut, 1u) << "the fixture no longer cuts a header";

    Choose({IDC_MODE_ENTIRE});
    CommitPath(path);
    Click(PanelWindow, IDC_SIZE_720);
    Click(PanelWindow, IDC_ASPECT_16_9);
    Click(PanelWindow, IDC_RATE_8000);
    size_t mark = PanelLog().size();
    Opening o = PatchNow();

    ASSERT_FALSE(o.counts.empty());
    EXPECT_EQ(o.counts.back(), std::to_string(headers));
    std::vector<std::string> lines = {"Ready", "", "Scan [" + path + "]...",
                                      Format("%llu bytes scanned", original.size()), "",
                                      "Scan [" + path + "]...",
                                      Format("Filesize: %llu", original.size()),
                                      "Transport stream (188-byte packets), video PID 0x0068",
                                      "Sequenceheader found", "Size: 720x576",
                                      "AspectRatio: 16:9", "Framerate: 25.000 frames/sec",
                                      "Bitrate: 8000000", "Ready"};
    EXPECT_EQ(LogSince(mark), lines);
    EXPECT_TRUE(ReadFileBytes(path) == expected);
}

// A stream of tens of MiB: the run takes many chunks.
class LargeStreamTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        path = CopyOf("mpeg2_352x576.m2v", "large.m2v", 32u << 20);
        original = ReadFileBytes(path);
        for (size_t site : HeaderOffsets(original))
            if (site + 12 <= CHUNK)
                firstChunk.push_back(site);
        ASSERT_LT(firstChunk.size(), HeaderOffsets(original).size());
        CommitPath(path);
        Choose({IDC_MODE_ENTIRE, IDC_SIZE_720, IDC_ASPECT_16_9, IDC_RATE_8000});
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        DeleteFileA(path.c_str());
    }

    std::string path;
    Bytes original;
    std::vector<size_t> firstChunk;  // the headers the first chunk read holds whole
};

TEST_F(LargeStreamTest, AbortOnceStopsAfterTheCurrentChunk)
{
    size_t mark = PanelLog().size();
    // The worker waits while its first counter text is shown: "Start"
    // again (which must not start a second writer) and "Abort" land in the
    // middle of the first chunk.
    bool stillOpen = false;
    Opening o = PatchNow(nullptr, [&](HWND dlg, const std::string &count) {
        if (count != "1")
            return;
        Click(dlg, IDC_START);
        Click(dlg, IDC_ABORT);
        // Whatever the dialog would do at once, it does in this time.
        stillOpen = !PumpUntil([dlg] { return !IsWindowVisible(dlg); }, 200);
    });

    EXPECT_TRUE(stillOpen) << "one press of Abort during a run must not close the dialog";
    ASSERT_FALSE(o.counts.empty());
    EXPECT_EQ(o.counts.back(), std::to_string(firstChunk.size()));
    std::vector<std::string> expected = {"Ready", "", "Scan [" + path + "]...", "Abort!"};
    expected = Concat(expected, ProbeLines(path, original.size(), "720x576", "AspectRatio: 16:9",
                                           "25.000", "8000000"));
    expected.push_back("Ready");
    EXPECT_EQ(LogSince(mark), expected);
    EXPECT_TRUE(ReadFileBytes(path) == Patched(original, firstChunk, {720, 3, 20000}));
}

TEST_F(LargeStreamTest, AbortTwiceClosesAtOnceWhileTheWorkerIsStillBusy)
{
    size_t mark = PanelLog().size();
    bool closedWhileBusy = false;
    PatchNow(nullptr, [&](HWND dlg, const std::string &count) {
        if (count != "1")
            return;
        Click(dlg, IDC_ABORT);
        Click(dlg, IDC_ABORT);
        // The worker waits for this very text: the dialog must close anyway.
        closedWhileBusy = PumpUntil([dlg] { return !IsWindowVisible(dlg); }, 5000) &&
                          PatchRunActive.load();
    });
    EXPECT_TRUE(closedWhileBusy);
    ASSERT_TRUE(PumpUntil([] { return !PatchRunActive.load(); }));
    PumpFor(50);

    std::vector<std::string> log = LogSince(mark);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Abort!"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Ready"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), Format("%llu bytes scanned", original.size())), 0);
    EXPECT_TRUE(ReadFileBytes(path) == Patched(original, firstChunk, {720, 3, 20000}));
}

// After a double "Abort" the worker may still be finishing its chunk. A new
// "Patch now!" then opens the dialog, but "Start" must not start a second
// writer; the stop flag is still set, so one "Abort" closes it.
TEST_F(LargeStreamTest, NoSecondRunWhileAClosedRunIsFinishing)
{
    size_t mark = PanelLog().size();
    bool secondOpened = false, startRefused = false, closedByOnePress = false;
    Spy(LogWindow, [&](UINT msg, WPARAM, LPARAM lp) {
        if (msg != LB_INSERTSTRING || std::string((const char *)lp) != "Abort!" || secondOpened)
            return;
        // The worker waits here, inside its run, until this line is in.
        secondOpened = true;
        HWND second = NULL;
        int presses = 0;
        OnTick([&] {
            HWND dlg = ProgressDialog();
            if (!dlg || second)
                return;
            second = dlg;
            Click(dlg, IDC_START);
            startRefused = PatchRunActive.load() && StopRequested.load();
            Click(dlg, IDC_ABORT);
            presses++;
        });
        // The worker can reach its next chunk before the UI thread has
        // handled the double "Abort": the dialog closes, and its probe makes
        // the stream valid again, here.
        PumpUntil([] { return ProgressDialog() == NULL && StreamValid.load(); }, 10000);
        Click(PanelWindow, IDC_PATCH_NOW);
        closedByOnePress = PumpUntil([&] { return second && ProgressWindow == NULL; }, 10000) &&
                           presses == 1;
        OnTick(nullptr);
    });
    PatchNow(nullptr, [&](HWND dlg, const std::string &count) {
        if (count == "1") {
            Click(dlg, IDC_ABORT);
            Click(dlg, IDC_ABORT);
        }
    });
    ASSERT_TRUE(PumpUntil([] { return !PatchRunActive.load(); }));
    PumpFor(50);

    EXPECT_TRUE(secondOpened);
    EXPECT_TRUE(startRefused);
    EXPECT_TRUE(closedByOnePress);
    std::vector<std::string> log = LogSince(mark);
    std::vector<std::string> runStarts;
    for (size_t i = 0; i + 1 < log.size(); i++)
        if (log[i] == "" && log[i + 1] == "Scan [" + path + "]..." &&
            (i + 2 >= log.size() || log[i + 2].rfind("Filesize:", 0) != 0))
            runStarts.push_back(log[i + 1]);
    EXPECT_EQ(runStarts.size(), 1u) << "one worker only";
    EXPECT_EQ(std::count(log.begin(), log.end(), "Abort!"), 1);
    EXPECT_TRUE(ReadFileBytes(path) == Patched(original, firstChunk, {720, 3, 20000}));
}

}  // namespace
