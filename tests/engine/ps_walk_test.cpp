// Program streams built byte by byte: headers cut by packs, packets and
// chunk ends, start codes in other streams, lost sync. Every run is checked
// against the whole file a reference patch of the video bytes gives.
#include "engine/psscan.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "tests/support/psbuild.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdio.h>

namespace {

const Bytes H1 = SeqHeaderBytes(720, 576, 2, 3, 8750);
const Bytes H2 = SeqHeaderBytes(720, 576, 2, 3, 9000, 0x2005);
const Bytes H3 = SeqHeaderBytes(720, 576, 2, 3, 9500, 0x3FFF);
// A start code and header of the run's height where no video is.
const Bytes DECOY = SeqHeaderBytes(352, 576, 2, 3, 1000);

// Runs entire-file mode on the built stream and compares the whole file.
void ExpectPatched(const PsBuilder &b, const std::string &name, size_t headers, bool entire = true)
{
    std::vector<SeqSite> sites = VideoHeaders(b.file, b.video, b.gaps);
    ASSERT_EQ(sites.size(), headers) << name;
    std::string path = WriteTempFile(name, b.file);
    RunPatch(path, TestTarget(), entire);
    Bytes expected = ExpectedPatch(b.file, b.video, TestTarget(), entire, b.gaps);
    ASSERT_NE(expected, b.file);
    EXPECT_TRUE(ReadBack(path) == expected) << name;
    EXPECT_EQ(CountLines("wrong resolution"), 0) << name;
}

// What may come between the two packets that share a cut header.
enum Cutter { CUT_PES, CUT_PACK2, CUT_PACK1, CUT_AUDIO, CUT_OTHERS, CUTTERS };

void PutCutter(PsBuilder &b, Cutter cutter)
{
    switch (cutter) {
    case CUT_PACK2: b.Pack(false, 3); break;
    case CUT_PACK1: b.Pack(true); break;
    case CUT_AUDIO: b.Packet(0xC0, Concat(Filler(30), Slice(DECOY, 4, 12))); break;
    case CUT_OTHERS:
        b.Pack(false, 0);
        b.SystemHeader();
        b.Packet(0xBE, Bytes(40, 0xFF));
        b.Packet(0xBD, Filler(25));
        break;
    default: break;
    }
}

TEST(ProgramStream, HeaderCutAnywhereIsPatchedAtItsRealPositions)
{
    for (int cutter = 0; cutter < CUTTERS; cutter++) {
        // cut: bytes of the twelve (start code and header) before the cut.
        for (size_t cut = 1; cut < 12; cut++) {
            PesForm first = (PesForm)((cut + cutter) % PES_FORMS);
            PesForm second = (PesForm)((cut + cutter + 3) % PES_FORMS);
            PsBuilder b;
            b.Pack(cutter == CUT_PACK1);
            b.SystemHeader();
            b.Video(Concat(Concat(Filler(100), H1), Concat(Filler(50), Slice(H2, 0, cut))), first);
            PutCutter(b, (Cutter)cutter);
            b.Video(Concat(Concat(Slice(H2, cut, 12), Filler(60)), Concat(H3, Filler(20))), second);
            b.Pack();
            b.Packet(0xC0, Filler(100));
            std::string name = "cut-" + std::to_string(cutter) + "-" + std::to_string(cut) + ".mpg";
            SCOPED_TRACE(name);
            ASSERT_EQ(DemuxVideo(b.file), b.video);
            ASSERT_TRUE(IsCut(VideoHeaders(b.file, b.video)[1]));
            ExpectPatched(b, name, 3);
            EXPECT_EQ(ControlText(HeadlessProgress, IDC_SEQ_COUNT), "3");
            EXPECT_EQ(LastLogLine(), std::to_string(b.file.size()) + " bytes scanned");
        }
    }
}

TEST(ProgramStream, HeaderSpreadOverTwelvePacketsIsPatched)
{
    PsBuilder b;
    b.Pack();
    b.Video(Concat(Filler(20), H1));
    for (size_t k = 0; k < 12; k++) {
        if (k % 3 == 0)
            b.Pack(k % 2 == 1, (int)k % 8);
        if (k % 4 == 1)
            b.Packet(0xC0, Slice(DECOY, k, 12));
        b.Video(Slice(H2, k, k + 1), (PesForm)(k % PES_FORMS));
    }
    b.Video(Concat(Filler(3), H3));
    ExpectPatched(b, "spread.mpg", 3);
}

TEST(ProgramStream, TwoVideoStreamsCarryTheirOwnCutHeaders)
{
    PsBuilder b;
    b.Pack();
    b.Video(Concat(Filler(20), Slice(H1, 0, 7)), PES_MPEG2_PTS, 0xE0);
    b.Video(Concat(Filler(20), Slice(H2, 0, 2)), PES_MPEG2_PTS, 0xE1);
    b.Pack();
    b.Video(Concat(Slice(H2, 2, 12), Filler(9)), PES_MPEG2_NONE, 0xE1);
    b.Video(Concat(Slice(H1, 7, 12), Filler(9)), PES_MPEG2_NONE, 0xE0);
    std::string path = WriteTempFile("two.mpg", b.file);
    RunPatch(path, TestTarget(), true);
    Bytes expected = ExpectedPatch(b.file, {{b.video, {}}, {b.second, {}}}, TestTarget(), true);
    ASSERT_EQ(VideoHeaders(b.file, b.second).size(), 1u);
    EXPECT_TRUE(ReadBack(path) == expected);
    EXPECT_EQ(ControlText(HeadlessProgress, IDC_SEQ_COUNT), "2");
}

// Random streams: video made mostly of start-code bytes, so partial and
// whole start codes and headers of two heights fall anywhere, chopped into
// packets of random sizes and forms among packs and other packets that
// hold start codes too.
TEST(ProgramStream, RandomStreamsMatchTheReference)
{
    TestRandom next = {12345};
    for (int round = 0; round < 300; round++) {
        Bytes es = RandomVideo(next, 3000);
        PsBuilder b;
        bool mpeg1 = next(2);
        b.Pack(mpeg1, (int)next(8));
        for (size_t at = 0; at < es.size();) {
            switch (next(8)) {
            case 0: b.Pack(mpeg1 ? next(4) != 0 : next(4) == 0, (int)next(8)); break;
            case 1: b.Packet((uint8_t)(0xBD + next(4)), Concat(Filler(next(9)), DECOY)); break;
            case 2: b.Packet((uint8_t)(0xC0 + next(32)), Slice(es, 0, next(40))); break;
            default: {
                size_t take = std::min(es.size() - at, (size_t)next(60));
                b.Video(Slice(es, at, at + take), (PesForm)next(PES_FORMS));
                at += take;
            }
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        std::string path = WriteTempFile("random.mpg", b.file);
        bool entire = round % 4 != 0;
        RunPatch(path, TestTarget(), entire);
        ASSERT_TRUE(ReadBack(path) == ExpectedPatch(b.file, b.video, TestTarget(), entire));
        size_t wrong = 0;
        std::vector<SeqSite> sites = VideoHeaders(b.file, b.video);
        for (const SeqSite &site : sites)
            wrong += GetField(site.word, FIELD_HEIGHT) != GetField(sites[0].word, FIELD_HEIGHT);
        if (entire) {
            ASSERT_EQ((size_t)CountLines("wrong resolution"), wrong);
        }
        ASSERT_EQ(CountLines("out of sync"), 0);
    }
}

TEST(ProgramStream, StartCodesOutsideVideoAreNeverWritten)
{
    for (int mpeg1 = 0; mpeg1 < 2; mpeg1++) {
        PsBuilder b;
        b.Pack(mpeg1);
        b.Packet(0xC0, Concat(Filler(10), DECOY));      // audio before any video
        b.Packet(0xBE, Concat(DECOY, Bytes(30, 0xFF))); // padding
        b.Packet(0xBD, Concat(Filler(7), DECOY));       // private stream 1
        b.Video(Concat(Filler(40), H1), mpeg1 ? PES_MPEG1_STD_PTS : PES_MPEG2_PTS);
        b.Pack(mpeg1);
        b.Packet(0xBF, DECOY);                          // private stream 2
        b.Packet(0xC1, Concat(DECOY, Filler(3)));
        b.Video(Concat(H2, Filler(40)), mpeg1 ? PES_MPEG1_NONE : PES_MPEG2_NONE);
        for (int entire = 0; entire < 2; entire++) {
            SCOPED_TRACE(mpeg1 * 2 + entire);
            ExpectPatched(b, "decoys.mpg", 2, entire);
            EXPECT_EQ(LastLogLine(), entire ? std::to_string(b.file.size()) + " bytes scanned"
                                            : "Patch completed");
        }
    }
}

// A stream whose sequence header is cut where the first chunk ends, and
// where the packet and pack headers around it are cut by the chunk end.
// The packs before hold video without zero bytes, so no header begins
// there and their positions need no record.
PsBuilder ChunkEdgeStream(int64_t cutAt, size_t cut, PesForm form)
{
    static Bytes lead;
    if (lead.empty()) {
        PsBuilder b;
        for (int k = 0; k < 112; k++) {
            b.Pack();
            b.Video(Filler(1900, (uint8_t)k));
            b.Packet(0xC0, Filler(200));
        }
        lead = b.file;
    }
    const Bytes first = Concat(Concat(Filler(300), H1), Concat(Filler(300), Slice(H2, 0, cut)));
    PsBuilder b;
    b.file = lead;
    b.Pack();
    size_t rest = 14 + 6 + PsBuilder::PesHeader(PES_MPEG2_PTS).size() + first.size();
    b.PadTo((size_t)cutAt - rest);
    b.Pack();
    b.Video(first);
    b.Pack(false, 2);
    b.Video(Concat(Slice(H2, cut, 12), Filler(500)), form);
    b.Pack();
    b.Video(Concat(H3, Filler(100)));
    return b;
}

TEST(ProgramStream, HeaderAndPacketCutByTheChunkEnd)
{
    struct Sweep {
        PesForm form;
        int from, to;  // where the pack after the first part begins, from the chunk end
    };
    const Sweep sweeps[] = {{PES_MPEG2_PTS, -40, 16}, {PES_MPEG2_LONG, -300, -270}};
    const size_t cuts[] = {2, 7, 11};  // in the start code, after 3 and 7 header bytes
    for (const Sweep &sweep : sweeps) {
        for (int d = sweep.from; d <= sweep.to; d++) {
            for (size_t cut : cuts) {
                PsBuilder b = ChunkEdgeStream((int64_t)CHUNK_SIZE + d, cut, sweep.form);
                SCOPED_TRACE("pack at chunk end " + std::to_string(d) + ", cut after " +
                             std::to_string(cut));
                uint64_t pack = (uint64_t)((int64_t)CHUNK_SIZE + d);
                ASSERT_TRUE(IsProgramStream(&b.file[pack], 4));
                ASSERT_EQ(std::count(b.video.begin(), b.video.end(), pack - 1), 1);
                ExpectPatched(b, "edge.mpg", 3);
                EXPECT_EQ(LastLogLine(), std::to_string(b.file.size()) + " bytes scanned");
                if (HasFatalFailure() || HasNonfatalFailure())
                    return;
            }
        }
    }
}

struct LostSync {
    const char *name;
    PsBuilder stream;
    std::string line;  // the resync line expected, "" for none
};

// A packet is trusted only when a start code or the end of the file
// follows it, so the packet before garbage is passed over with it.
size_t UntrustedVideo(PsBuilder &b, const Bytes &payload)
{
    size_t at = b.file.size(), known = b.video.size();
    b.Video(payload);
    b.video.resize(known);
    return at;
}

LostSync Garbage()
{
    PsBuilder b;
    b.Pack();
    b.Video(Concat(Filler(30), H1));
    b.Pack();
    size_t lost = UntrustedVideo(b, Concat(Filler(10), H3));
    b.Raw(Concat(Concat(Filler(50), DECOY), Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x08}));
    b.Raw(Filler(20));
    b.Gap();
    size_t skipped = b.file.size() - lost;
    b.Pack();
    b.Video(Concat(H2, Filler(30)));
    return {"garbage between packs", b, "Offset " + Hex(lost) + ": out of sync, " +
                                            std::to_string(skipped) + " bytes skipped"};
}

// The pack where sync is found again is cut by the chunk end.
LostSync GarbageUpToTheChunkEnd()
{
    PsBuilder b;
    b.Pack();
    b.Video(Concat(Filler(30), H1));
    b.Pack();
    b.PadTo(CHUNK_SIZE - 120);
    size_t lost = UntrustedVideo(b, Filler(10));
    b.Raw(Filler(CHUNK_SIZE - 2 - b.file.size()));
    b.Gap();
    b.Pack();
    b.Video(Concat(H2, Filler(30)));
    b.Pack();
    b.Video(H3);
    return {"garbage up to a pack cut by the chunk end", b,
            "Offset " + Hex(lost) + ": out of sync, " + std::to_string(CHUNK_SIZE - 2 - lost) +
                " bytes skipped"};
}

// A video packet whose length runs past the next pack, within the buffer,
// or past the chunk end with the cut header completed before the chunk end
// (its end is read ahead) or after it (checked in the next chunk).
enum { PAST_IN_CHUNK, PAST_HEADER_BEFORE, PAST_HEADER_AFTER };

LostSync LengthPastNextPack(int where)
{
    PsBuilder b;
    b.Pack();
    if (where != PAST_IN_CHUNK) {
        b.Video(Concat(Filler(30), H2));
        b.PadTo(CHUNK_SIZE - (where == PAST_HEADER_BEFORE ? 70 : 62));
    }
    b.Video(Concat(Filler(30), Slice(H1, 0, 6)));
    size_t lost = b.file.size();
    // The length says 0x400 bytes; the next pack begins after 0x106. The
    // cut header above is cut by the gap too, so it is no header.
    Bytes bad = {0x00, 0x00, 0x01, 0xE0, 0x04, 0x00, 0x80, 0x00, 0x00};
    Bytes payload = where == PAST_HEADER_AFTER ? Filler(3) : Slice(H1, 6, 12);
    payload = Concat(payload, Concat(DECOY, Filler(0x100 - 3 - payload.size() - 12)));
    b.Raw(Concat(bad, payload));
    b.Gap();
    size_t skipped = b.file.size() - lost;
    b.Pack();
    b.Video(Concat(Filler(5), H2));
    b.Pack();
    b.Video(Concat(H3, Filler(0x400)));
    const char *names[] = {"length past the next pack", "length past the chunk, header before",
                           "length past the chunk, header after"};
    return {names[where], b, "Offset " + Hex(lost) + ": out of sync, " +
                                 std::to_string(skipped) + " bytes skipped"};
}

LostSync GarbageAtTheEnd()
{
    PsBuilder b;
    b.Pack();
    b.Video(Concat(Filler(30), H1));
    b.Video(Concat(H2, Filler(30)));
    size_t lost = UntrustedVideo(b, Concat(Filler(10), H3));
    b.Raw(Concat(Bytes{0x00, 0x00, 0x01, 0x00}, Concat(DECOY, Filler(9))));
    return {"garbage at the end", b, "Offset " + Hex(lost) + ": out of sync, " +
                                         std::to_string(b.file.size() - lost) + " bytes skipped"};
}

LostSync TruncatedLastPacket()
{
    PsBuilder b;
    b.Pack(true);
    b.Video(Concat(Filler(30), H1), PES_MPEG1_FULL);
    b.Video(Concat(Concat(Filler(30), H2), Filler(300)), PES_MPEG1_STUFF);
    b.file.resize(b.file.size() - 200);
    while (b.video.back() >= b.file.size())
        b.video.pop_back();
    return {"last packet cut by the end of the file", b, ""};
}

TEST(ProgramStream, LostSyncIsFoundAgainAtTheNextPack)
{
    LostSync cases[] = {Garbage(), GarbageUpToTheChunkEnd(), LengthPastNextPack(PAST_IN_CHUNK),
                        LengthPastNextPack(PAST_HEADER_BEFORE), LengthPastNextPack(PAST_HEADER_AFTER),
                        GarbageAtTheEnd(), TruncatedLastPacket()};
    for (LostSync &c : cases) {
        SCOPED_TRACE(c.name);
        size_t headers = VideoHeaders(c.stream.file, c.stream.video, c.stream.gaps).size();
        ExpectPatched(c.stream, "sync.mpg", headers);
        EXPECT_GE(headers, 2u);
        EXPECT_EQ(CountLines("out of sync"), c.line.empty() ? 0 : 1);
        if (!c.line.empty()) {
            EXPECT_EQ(CountLines(c.line), 1) << c.line << "\n" << ::testing::PrintToString(LogLines());
        }
    }
}

TEST(ProgramStream, WrongHeightCutByAPackGivesItsStartCodeOffset)
{
    PsBuilder b;
    b.Pack();
    b.Video(Concat(Filler(30), H1));
    b.Pack();
    Bytes other = SeqHeaderBytes(720, 480, 2, 3, 8750);
    b.Video(Concat(Filler(20), Slice(other, 0, 5)));
    b.Pack(false, 7);
    b.Video(Concat(Slice(other, 5, 12), Filler(20)));
    b.Video(H3);
    uint64_t start = VideoHeaders(b.file, b.video)[1].start;
    std::string path = WriteTempFile("height.mpg", b.file);
    RunPatch(path, TestTarget(), true);
    EXPECT_TRUE(ReadBack(path) == ExpectedPatch(b.file, b.video, TestTarget(), true));
    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Offset " + Hex(start) + ":");
    EXPECT_EQ(lines[lines.size() - 2], "Seq. Header with wrong resolution 576 != 480");
    EXPECT_EQ(ControlText(HeadlessProgress, IDC_SEQ_COUNT), "2");
}

TEST(ProgramStream, ProbeShowsTheFirstVideoHeaderAsTheRunPatchesIt)
{
    PsBuilder b;
    b.Pack(true);
    b.Packet(0xC0, Concat(Filler(10), DECOY));
    Bytes first = SeqHeaderBytes(704, 576, 3, 4, 12345);
    b.Video(Concat(Filler(30), Slice(first, 0, 6)), PES_MPEG1_STD_PTS);
    b.Pack(true);
    b.Video(Concat(Slice(first, 6, 12), Concat(Filler(10), H2)), PES_MPEG1_NONE);
    std::string path = WriteTempFile("probe.mpg", b.file);

    HeadlessReset();
    ASSERT_TRUE(ProbeStream(path.c_str()));
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), "704x576");
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_ASPECT), "16:9");
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_BITRATE), "4938000");
    EXPECT_EQ(ProbedHeader, ReadSeqWord(first.data() + 4));

    RunPatch(path, TestTarget(), false);
    EXPECT_TRUE(ReadBack(path) == ExpectedPatch(b.file, b.video, TestTarget(), false));
    EXPECT_EQ(LastLogLine(), "Patch completed");
}

// A stream cut inside a pack: the bytes before its first whole pack are
// skipped (told once), and the decoy in the audio packet is not video.
TEST(ProgramStream, AStreamAfterLeadingBytesIsWalkedFromItsFirstPack)
{
    PsBuilder b;
    b.Raw({0x00});
    b.Pack();
    b.Packet(0xC0, DECOY);
    b.Video(H1);
    std::string path = WriteTempFile("lead.mpg", b.file);
    RunResult run = RunPatch(path, TestTarget(), true);
    EXPECT_TRUE(ReadBack(path) == ExpectedPatch(b.file, b.video, TestTarget(), true));
    EXPECT_EQ(run.Lines(), (std::vector<std::string>{OutOfSyncLine(0, 1),
                                                     std::to_string(b.file.size()) + " bytes scanned"}));
}

// A DVD-like stream of 2048-byte packs: a system header in the first, a
// video packet in each (the first holds a header its pack cuts), audio
// with a decoy in every other one, padding to the pack's end.
PsBuilder DvdLike(std::vector<size_t> *packs)
{
    PsBuilder b;
    for (int k = 0; k < 6; k++) {
        packs->push_back(b.file.size());
        b.Pack();
        if (k == 0)
            b.SystemHeader();
        if (k == 0)
            b.Video(Concat(Filler(900), Slice(H1, 0, 7)));
        else if (k == 1)
            b.Video(Concat(Concat(Slice(H1, 7, 12), Filler(300)), Concat(H2, Filler(200))),
                    PES_MPEG2_PTS_DTS);
        else
            b.Video(Concat(Filler(400 + 50 * k), Concat(H3, Filler(100))));
        if (k % 2 == 0)
            b.Packet(0xC0, Concat(Filler(100), DECOY));
        b.PadTo(packs->back() + 2048);
    }
    return b;
}

// Where the walk of a file cut at cut begins: a pack or PES packet start
// code at its first byte, else the next pack.
size_t WalkStart(const PsBuilder &b, const std::vector<size_t> &packs, size_t cut)
{
    const uint8_t *p = b.file.data() + cut;
    if (cut + 4 <= b.file.size() && p[0] == 0 && p[1] == 0 && p[2] == 1 &&
        (p[3] == 0xBA || p[3] == 0xBD || p[3] == 0xBE || p[3] == 0xBF || p[3] >= 0xC0))
        return cut;
    return *std::lower_bound(packs.begin(), packs.end(), cut);
}

// The stream cut at every offset of its first two packs (a byte splitter,
// a copy broken off): the bytes before the first pack or packet are
// skipped and told once; every header after is patched exactly, whatever
// the cut; the decoys and the pack and packet headers are never written.
TEST(ProgramStream, CutAtEveryOffsetOfItsFirstTwoPacksIsWalkedFromItsFirstPack)
{
    std::vector<size_t> packs;
    PsBuilder b = DvdLike(&packs);
    ASSERT_EQ(VideoHeaders(b.file, b.video).size(), 6u);
    for (size_t cut = 1; cut < packs[2]; cut++) {
        Bytes file(b.file.begin() + (long)cut, b.file.end());
        size_t start = WalkStart(b, packs, cut);
        Positions video = CutVideo(b.video, cut, start);
        std::string path = WriteTempFile("cut.vob", file);
        RunResult run = RunPatch(path, TestTarget(), true);
        Bytes expected = ExpectedPatch(file, video, TestTarget(), true);
        ASSERT_TRUE(ReadBack(path) == expected) << "cut at " << cut;
        std::vector<std::string> lines;
        if (start > cut)
            lines.push_back(OutOfSyncLine(0, start - cut));
        lines.push_back(std::to_string(file.size()) + " bytes scanned");
        ASSERT_EQ(run.Lines(), lines) << "cut at " << cut;
    }
}

// A PES stream (packets without packs) cut inside a packet.
TEST(PesStream, CutInsideAPacketIsWalkedFromTheNextPacket)
{
    PsBuilder b;
    std::vector<size_t> starts;
    for (int k = 0; k < 4; k++) {
        starts.push_back(b.file.size());
        b.Video(Concat(Filler(300), Concat(k == 1 ? H2 : H1, Filler(100))));
        starts.push_back(b.file.size());
        b.Packet(0xC0, Concat(Filler(50), DECOY));
    }
    for (size_t cut : {(size_t)5, (size_t)200, starts[1] - 3, starts[1] + 1, starts[2] + 310}) {
        Bytes file(b.file.begin() + (long)cut, b.file.end());
        size_t start = *std::lower_bound(starts.begin(), starts.end(), cut);
        Positions video = CutVideo(b.video, cut, start);
        std::string path = WriteTempFile("cut.pes", file);
        RunResult run = RunPatch(path, TestTarget(), true);
        EXPECT_TRUE(ReadBack(path) == ExpectedPatch(file, video, TestTarget(), true)) << cut;
        EXPECT_EQ(run.Lines(), (std::vector<std::string>{OutOfSyncLine(0, start - cut),
                                                         std::to_string(file.size()) + " bytes scanned"}))
            << cut;
    }
}

// Garbage alone, decoys in it: no container is found and it is scanned raw.
TEST(ProgramStream, GarbageWithDecoysAloneIsScannedRaw)
{
    Bytes file = Concat(Concat(Filler(5000), DECOY), Concat(Filler(3000), H1));
    PutBytes(file, 2000, {0x00, 0x00, 0x01, 0xBA, 0x44});  // a pack start that parses no further
    PutBytes(file, 7000, {0x00, 0x00, 0x01, 0xC0, 0x00, 0x10});  // a packet followed by nothing
    std::string path = WriteTempFile("garbage.m2v", file);
    RunResult run = RunPatch(path, TestTarget(), true);
    Positions raw;
    for (uint64_t i = 0; i < file.size(); i++)
        raw.push_back(i);
    EXPECT_TRUE(ReadBack(path) == ExpectedPatch(file, raw, TestTarget(), true));
    EXPECT_EQ(run.Lines(), (std::vector<std::string>{std::to_string(file.size()) + " bytes scanned"}));
}

TEST(ProgramStream, StopBeforeTheFirstChunkWritesNothing)
{
    PsBuilder b;
    b.Pack();
    b.Video(H1);
    std::string path = WriteTempFile("stop.mpg", b.file);
    RunStopped(path);
    EXPECT_EQ(LastLogLine(), "Abort!");
    EXPECT_TRUE(ReadBack(path) == b.file);
}

}  // namespace
