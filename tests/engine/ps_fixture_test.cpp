// The program streams ffmpeg makes (scripts/make-ps-fixtures.sh), each with
// a sequence header that a pack or packet header cuts: an aspect and
// bit-rate patch must reach every video header and change nothing else.
#include "panel/stream.h"
#include "engine/walk.h"
#include "tests/support/psbuild.h"

#include <gtest/gtest.h>

namespace {

// Each test copies a fixture to a temporary file, resets the headless panel, probes the copy,
// patches it and compares the whole result with a reference. The order matters: the probe fills
// ProbedHeader, and the patch target is derived from that word. The reference comes from
// ExpectedPatch, given the positions in the file that DemuxVideo finds to hold video bytes, so a
// stray write to a container header or another stream fails the comparison as surely as a missed
// header.
const char *const FIXTURES[] = {"svcd.mpg", "mpeg1.mpg", "dvd.vob"};

// Starts from the probed word so that size, frame rate and the remaining fields stay as they were.
SeqHeaderWord AspectAndRate(SeqHeaderWord probed)
{
    return SetField(SetField(probed, FIELD_ASPECT, 3), FIELD_BIT_RATE, 20000);
}

TEST(ProgramStreamFixtures, EntireFilePatchReachesEveryVideoHeaderAndNothingElse)
{
    for (const char *name : FIXTURES) {
        SCOPED_TRACE(name);
        Bytes original = ReadBack(SourcePath(std::string("tests/fixtures/ps/") + name));
        Positions video = DemuxVideo(original);
        std::vector<SeqSite> sites = VideoHeaders(original, video);
        // Keeps the later checks from passing on an almost empty list, and makes sites[0] valid.
        ASSERT_GE(sites.size(), 5u);
        size_t cut = 0;
        for (const SeqSite &site : sites)
            cut += IsCut(site);
        ASSERT_GE(cut, 1u) << "the fixture no longer shows a cut header";

        std::string path = WriteTempFile(std::string("entire-") + name, original);
        HeadlessReset();
        ASSERT_TRUE(ProbeStream(path.c_str()));
        EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), "720x576");
        EXPECT_EQ(ProbedHeader, sites[0].word);
        SeqHeaderWord target = AspectAndRate(ProbedHeader);

        RunPatch(path, target, true);
        Bytes patched = ReadBack(path);
        EXPECT_TRUE(patched == ExpectedPatch(original, video, target, true));
        EXPECT_EQ(CountLines("wrong resolution"), 0);
        EXPECT_EQ(LastLogLine(), std::to_string(original.size()) + " bytes scanned");
        EXPECT_EQ(ControlText(HeadlessProgress, IDC_SEQ_COUNT), std::to_string(sites.size()));

        // Demuxed afresh from the patched bytes, so damage to a pack or packet header would show
        // as lost or moved headers.
        std::vector<SeqSite> after = VideoHeaders(patched, DemuxVideo(patched));
        ASSERT_EQ(after.size(), sites.size());
        for (size_t i = 0; i < after.size(); i++) {
            EXPECT_EQ(GetField(after[i].word, FIELD_ASPECT), 3u) << "header " << i;
            EXPECT_EQ(GetField(after[i].word, FIELD_BIT_RATE), 20000u) << "header " << i;
            // The low 14 bits follow the bit rate (marker, VBV buffer size, flags); they are
            // compared with the same header's old word, not the target's.
            EXPECT_EQ(after[i].word & 0x3FFF, sites[i].word & 0x3FFF) << "header " << i;
        }
    }
}

TEST(ProgramStreamFixtures, FirstHeaderModePatchesTheHeaderTheProbeShowed)
{
    for (const char *name : FIXTURES) {
        SCOPED_TRACE(name);
        Bytes original = ReadBack(SourcePath(std::string("tests/fixtures/ps/") + name));
        std::string path = WriteTempFile(std::string("first-") + name, original);
        HeadlessReset();
        ASSERT_TRUE(ProbeStream(path.c_str()));
        SeqHeaderWord target = AspectAndRate(ProbedHeader);
        // With false the run ends after the first header, so later ones must keep their old bytes.
        RunPatch(path, target, false);
        EXPECT_TRUE(ReadBack(path) ==
                    ExpectedPatch(original, DemuxVideo(original), target, false));
        EXPECT_EQ(LastLogLine(), "Patch completed");
    }
}

}  // namespace

namespace {

// The fixtures cut at byte offsets, as tail -c cuts them: from the cut on,
// the walk begins at a pack or packet that begins there, else at the next
// pack; every header after is patched exactly, and nothing before.
TEST(ProgramStreamFixtures, CutAnywhereIsPatchedFromItsFirstPack)
{
    for (const char *name : FIXTURES) {
        SCOPED_TRACE(name);
        Bytes original = ReadBack(SourcePath(std::string("tests/fixtures/ps/") + name));
        std::vector<size_t> items;
        Positions video = DemuxVideo(original, &items);
        size_t tried = 0;
        // The step varies from 37 to 77 bytes, so cuts fall at changing places within packs: 1,
        // 39, 115, 185 and so on.
        for (size_t cut = 1; cut < 3 * 2048 && cut < original.size(); cut += 37 + cut % 41) {
            const uint8_t *p = original.data() + cut;
            // The search needs items in ascending order. A system header (0xBB) is an item too,
            // but the walk does not begin at one.
            bool begins = std::binary_search(items.begin(), items.end(), cut) && p[3] != 0xBB;
            size_t start = cut;
            if (!begins)
                for (size_t at : items)
                    if (at >= cut && original[at + 3] == 0xBA) {
                        start = at;
                        break;
                    }
            Bytes file(original.begin() + (long)cut, original.end());
            // Positions here count from the start of the cut file, and video before start is left
            // out.
            Positions kept = CutVideo(video, cut, start);
            std::string path = WriteTempFile(std::string("cut-") + name, file);
            HeadlessReset();
            ASSERT_TRUE(ProbeStream(path.c_str())) << "cut at " << cut;
            SeqHeaderWord target = AspectAndRate(ProbedHeader);
            RunResult run = RunPatch(path, target, true);
            ASSERT_TRUE(ReadBack(path) == ExpectedPatch(file, kept, target, true)) << "cut at " << cut;
            // The skipped bytes are told first, or nothing is told of offset 0.
            std::string first = run.Lines().empty() ? "" : run.Lines().front();
            // With a cut at 39 and the next pack at 2048, the line must report 2009 bytes from
            // offset 0.
            if (start > cut)
                ASSERT_EQ(first, OutOfSyncLine(0, start - cut)) << "cut at " << cut;
            else
                ASSERT_NE(first.rfind("Offset 00000000: out of sync", 0), 0u) << "cut at " << cut;
            tried++;
        }
        // The loop also ends at the fixture's end, so a short fixture would otherwise pass with
        // few cuts tried.
        EXPECT_GT(tried, 80u);
    }
}

}  // namespace
