// Patch runs with extension values over program, PES and transport streams
// whose header, sequence extension and display extension are cut by packet
// structure at every offset. Each file is compared whole with the patch of
// the recorded video bytes as one contiguous stream (the field patch of
// seqext.h, table-tested on its own), mapped back to the file positions.
#include "engine/run.h"
#include "engine/seqext.h"
#include "tests/support/tsbuild.h"

#include <gtest/gtest.h>

namespace {

constexpr uint16_t VPID = 0x0100, APID = 0x0101, PMT_PID = 0x1000;

// Header (no matrices), sequence extension with a frame rate extension of
// 1/2, display extension with a colour description, then a GOP.
const Bytes SITE = Concat(
    Concat(SeqHeaderBytes(720, 576, 2, 3, 8750, 0x2380),
           {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x22}),
    {0x00, 0x00, 0x01, 0xB5, 0x23, 0x05, 0x05, 0x05, 0x08, 0x72, 0x12, 0x00,
     0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00});
constexpr size_t SITE_BYTES = 34;  // through the display extension

ExtTarget Target()
{
    ExtTarget ext = {};
    ext.fields = EXT_SET_FRAME_RATE | EXT_SET_VBV | EXT_SET_BIT_RATE | EXT_SET_DISPLAY |
                 EXT_SET_COLOUR | EXT_SET_VIDEO_FORMAT;
    ext.vbv = 3000;
    ext.bitRateExt = 0;
    ext.displayWidth = 704;
    ext.displayHeight = 480;
    ext.primaries = 6;
    ext.transfer = 6;
    ext.matrix = 6;
    ext.videoFormat = 2;
    return ext;
}

const SeqHeaderWord WORD = SetField(SetField(0, FIELD_FRAME_RATE, 4), FIELD_BIT_RATE, 15000);
const uint32_t FIELDS = PATCH_FRAME_RATE | PATCH_BIT_RATE;

// The file with each header in the video bytes patched as one stream.
Bytes Expected(const Bytes &file, const Positions &video)
{
    Bytes v(video.size());
    for (size_t i = 0; i < video.size(); i++)
        v[i] = file[video[i]];
    Bytes out = file;
    ExtTarget ext = Target();
    for (size_t s = 0; s + SEQ_SITE_BYTES <= v.size(); s++) {
        if (!IsSeqStartCode(v.data() + s))
            continue;
        uint32_t n = (uint32_t)std::min<size_t>(EXT_SITE_MAX, v.size() - s);
        Bytes site(v.begin() + (long)s, v.begin() + (long)(s + n));
        SeqLayout layout;
        LocateExtensions(site.data(), n, true, &layout);
        PatchSeqSite(site.data(), n, layout, WORD, FIELDS, ext);
        for (uint32_t i = 0; i < n; i++)
            out[video[s + i]] = site[i];
    }
    return out;
}

Bytes PatchWithExtensions(const Bytes &file, const std::string &name, bool entire)
{
    std::string path = WriteTempFile(name, file);
    RunRequest request = {path.c_str(), WORD, FIELDS, entire, true, false, nullptr, Target(),
                          nullptr, false};
    RunObserver observer = {nullptr, nullptr, nullptr, nullptr, nullptr};
    PatchSummary summary;
    PatchStream(request, observer, &summary);
    EXPECT_NE(summary.ending, PATCH_FAILED);
    EXPECT_EQ(summary.patched, entire ? 2u : 1u);
    return ReadFileBytes(path);
}

TEST(ExtensionRun, TransportStreamCutAtEveryOffset)
{
    for (size_t pitch : {TS_PACKET, (size_t)192}) {
        for (size_t cut = 1; cut < SITE_BYTES; cut++) {
            TsBuilder b(pitch);
            b.Pat({{1, PMT_PID}});
            b.Pmt(PMT_PID, 1, {{0x02, VPID}, {0x03, APID}});
            b.Pes(VPID, 0xE0, Concat(Concat(Filler(40), SITE), Concat(Filler(30), SITE)));
            // The first packet ends cut bytes into the first site.
            b.Send(VPID, 14 + 40 + cut);
            b.Pes(APID, 0xC0, Filler(100));
            b.Flush(APID);
            b.Send(VPID, 1 + cut % 7);  // a packet of a few bytes, an adaptation field
            b.Flush(VPID);
            SCOPED_TRACE(std::to_string(pitch) + ", cut after " + std::to_string(cut));
            Bytes want = Expected(b.file, b.tracks[0].pos);
            ASSERT_NE(want, b.file);
            EXPECT_EQ(PatchWithExtensions(b.file, "cut.ts", true), want);
            if (HasFailure())
                return;
        }
    }
}

TEST(ExtensionRun, ProgramAndPesStreamsCutAtEveryOffset)
{
    for (int pack = 0; pack < 2; pack++) {
        for (size_t cut = 1; cut < SITE_BYTES; cut++) {
            PsBuilder b;
            if (pack)
                b.Pack();
            b.Video(Concat(Filler(40), Slice(SITE, 0, cut)));
            if (pack)
                b.Pack(false, 2);
            b.Packet(0xC0, Concat(Filler(20), Slice(SITE, cut, SITE.size())));
            b.Video(Concat(Slice(SITE, cut, SITE.size()), Concat(Filler(30), SITE)),
                    (PesForm)(cut % PES_FORMS));
            SCOPED_TRACE(std::string(pack ? "program" : "PES") + " stream, cut after " +
                         std::to_string(cut));
            Bytes want = Expected(b.file, b.video);
            ASSERT_NE(want, b.file);
            EXPECT_EQ(PatchWithExtensions(b.file, pack ? "cut.mpg" : "cut.pes", true), want);
            if (HasFailure())
                return;
        }
    }
}

TEST(ExtensionRun, FirstHeaderModeWritesTheFirstSiteWhole)
{
    for (size_t cut : {5, 12, 20, 30}) {
        PsBuilder b;
        b.Pack();
        b.Video(Concat(Filler(40), Slice(SITE, 0, cut)));
        b.Video(Concat(Slice(SITE, cut, SITE.size()), Concat(Filler(30), SITE)));
        Bytes want = Expected(b.file, b.video);
        // Only the first header: the second one's bytes stay.
        size_t second = b.video[40 + SITE.size() + 30];
        for (size_t i = second; i < want.size(); i++)
            want[i] = b.file[i];
        SCOPED_TRACE(cut);
        EXPECT_EQ(PatchWithExtensions(b.file, "first.mpg", false), want);
    }
}

// At the end of the file a header keeps what it has: no extension bytes
// beyond the end, the header itself written.
TEST(ExtensionRun, ElementaryStreamEndingInsideAnExtension)
{
    for (size_t end = SEQ_SITE_BYTES; end <= SITE_BYTES; end++) {
        Bytes file = Concat(Concat(Filler(30), SITE), Slice(SITE, 0, end));
        Positions all(file.size());
        for (size_t i = 0; i < all.size(); i++)
            all[i] = i;
        SCOPED_TRACE(end);
        EXPECT_EQ(PatchWithExtensions(file, "end.m2v", true), Expected(file, all));
    }
}

}  // namespace
