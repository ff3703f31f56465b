// Transport streams and PES streams built packet by packet: headers cut by
// packet headers, adaptation fields, PES headers and chunk ends; start codes
// where no video is; damaged packets and lost sync. Every run is checked
// against the whole file that a reference patch of the recorded video bytes
// gives (tsbuild.h, psbuild.h).
#include "panel/stream.h"
#include "engine/walk.h"
#include "tests/support/tsbuild.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

const Bytes H1 = SeqHeaderBytes(720, 576, 2, 3, 8750);
const Bytes H2 = SeqHeaderBytes(720, 576, 2, 3, 9000, 0x2005);
const Bytes H3 = SeqHeaderBytes(720, 576, 2, 3, 9500, 0x3FFF);
const Bytes H4 = SeqHeaderBytes(720, 576, 3, 4, 9600);
// A start code and header of the run's height where no video is.
const Bytes DECOY = SeqHeaderBytes(352, 576, 2, 3, 1000);
// A PES packet start of a video stream, then a decoy: what a PID that is
// never video may hold.
const Bytes PES_DECOY = Concat({0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00}, DECOY);

constexpr uint16_t VPID = 0x0100, APID = 0x0101, VPID2 = 0x0200, APID2 = 0x0201;
constexpr uint16_t PMT_PID = 0x1000, PMT_PID2 = 0x1001;

// PAT and PMT of one program: MPEG-2 video on VPID, MPEG-1 audio on APID.
void Start(TsBuilder &b, const std::vector<std::pair<uint8_t, uint16_t>> &more = {})
{
    b.Pat({{1, PMT_PID}});
    std::vector<std::pair<uint8_t, uint16_t>> streams = {{0x02, VPID}, {0x03, APID}};
    streams.insert(streams.end(), more.begin(), more.end());
    b.Pmt(PMT_PID, 1, streams);
}

void Audio(TsBuilder &b, const Bytes &payload, uint16_t pid = APID)
{
    b.Pes(pid, 0xC0, payload);
    b.Flush(pid);
}

// Where two files first differ, for a failure message.
std::string Difference(const Bytes &got, const Bytes &expected)
{
    if (got.size() != expected.size())
        return "size " + std::to_string(got.size()) + ", expected " + std::to_string(expected.size());
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != expected[i]) {
            char text[96];
            snprintf(text, sizeof text, "byte %zu (%s) is %02X, expected %02X", i, Hex(i).c_str(),
                     got[i], expected[i]);
            return text;
        }
    return "same";
}

std::vector<std::string> LinesWith(const std::string &part)
{
    std::vector<std::string> lines;
    for (const std::string &line : LogLines())
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The headers a run writes: those of the first one's height, or the first.
size_t Patched(const std::vector<SeqSite> &sites, bool entire)
{
    size_t n = 0;
    for (const SeqSite &site : sites)
        n += GetField(site.word, FIELD_HEIGHT) == GetField(sites[0].word, FIELD_HEIGHT);
    return entire ? n : std::min(n, (size_t)1);
}

// Runs the patch on the built stream and compares the whole file, the
// counter, the resync lines and the last line with the record's.
void ExpectPatched(const Bytes &file, const std::vector<VideoTrack> &tracks,
                   const std::vector<std::string> &syncLines, const std::string &name,
                   size_t headers, bool entire = true)
{
    std::vector<SeqSite> sites = TrackHeaders(file, tracks);
    ASSERT_EQ(sites.size(), headers) << name;
    std::string path = WriteTempFile(name, file);
    RunPatch(path, TestTarget(), entire);
    Bytes expected = ExpectedPatch(file, tracks, TestTarget(), entire);
    ASSERT_NE(expected, file);
    Bytes got = ReadBack(path);
    EXPECT_TRUE(got == expected) << name << ": " << Difference(got, expected);
    size_t patched = Patched(sites, entire);
    EXPECT_EQ(ControlText(HeadlessProgress, IDC_SEQ_COUNT), std::to_string(patched)) << name;
    EXPECT_EQ((size_t)CountLines("wrong resolution"), entire ? sites.size() - patched : 0) << name;
    EXPECT_EQ(LinesWith("out of sync"), syncLines) << name;
    EXPECT_EQ(LastLogLine(), entire ? std::to_string(file.size()) + " bytes scanned" : "Patch completed")
        << name;
}

// In "First header only" the run ends at the first header: the losses of
// sync after it are not seen.
void ExpectPatched(const TsBuilder &b, const std::string &name, size_t headers, bool entire = true)
{
    ASSERT_TRUE(b.SyncAsBuilt()) << name;
    std::vector<SeqSite> sites = b.Headers();
    uint64_t end = entire || sites.empty() ? UINT64_MAX : sites[0].pos[7];
    ExpectPatched(b.file, b.tracks, b.SyncLines(end), name, headers, entire);
}

bool Failed()
{
    return ::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure();
}

// The pitches and prefixes the cut tests run over: the 192-byte prefix
// begins with 0x47 in one, so 0x47 lines up from two positions four apart.
struct Pitch {
    size_t pitch;
    uint8_t prefix;
};
const Pitch PITCHES[] = {{188, 0x00}, {192, 0x40}, {192, 0x47}};

std::string PitchName(const Pitch &p)
{
    return std::to_string(p.pitch) + (p.prefix == 0x47 ? "/47" : "");
}

// What comes between the packets that hold a header's two pieces, when
// the video is not broken there.
enum Cutter {
    CUT_PACKET,          // the next packet's header only
    CUT_SHORT_FIELD,     // an adaptation field of two bytes in the second packet
    CUT_LONG_STUFFING,   // 150 bytes of stuffing in each
    CUT_FIELD_ONLY,      // a packet of the PID with an adaptation field and no payload
    CUT_OTHER_PIDS,      // audio, null, PAT and PMT packets with start codes
    CUT_DUPLICATE,       // the first piece's packet sent twice
    CUT_NEW_PES,         // a new bounded PES packet
    CUT_NEW_OPEN_PES,    // a new PES packet of length 0
    CUT_PES_HEADER_CUT,  // a new PES packet whose header is cut by a packet header
    CUTTERS
};

const char *const CUTTER_NAMES[] = {"packet",    "short field", "long stuffing",
                                    "field only", "other PIDs", "duplicate",
                                    "new PES",   "new open PES", "PES header cut"};

TsBuilder CutStream(const Pitch &pitch, Cutter cutter, size_t cut)
{
    const PesForm forms[] = {PES_MPEG2_PTS, PES_MPEG2_NONE, PES_MPEG2_PTS_DTS, PES_MPEG2_LONG};
    PesForm form = forms[cut % 4], second = forms[(cut + cutter) % 4];
    const Bytes first = Concat(Concat(Filler(100), H1), Concat(Filler(50), Slice(H2, 0, cut)));
    const Bytes rest = Concat(Concat(Slice(H2, cut, 12), Filler(60)), Concat(H3, Filler(20)));
    TsBuilder b(pitch.pitch, pitch.prefix);
    Start(b);
    Audio(b, Concat(Filler(30), DECOY));
    TsOpts next;
    if (cutter >= CUT_NEW_PES) {
        b.Pes(VPID, 0xE0, first, form, cutter != CUT_NEW_OPEN_PES);
        b.Flush(VPID);
        b.Pes(VPID, 0xE0, rest, second, cutter != CUT_NEW_OPEN_PES);
        if (cutter == CUT_PES_HEADER_CUT)
            b.Send(VPID, 7);
    } else {
        b.Pes(VPID, 0xE0, Concat(first, rest), form, cut % 2 == 0);
        if (cutter == CUT_LONG_STUFFING) {
            b.SendUntil(VPID, rest.size() + 34);
            b.Send(VPID, 34);
            next.adaptation = 150;
        } else {
            b.SendUntil(VPID, rest.size());
        }
    }
    switch (cutter) {
    case CUT_SHORT_FIELD: next.adaptation = 2; break;
    case CUT_FIELD_ONLY: b.AdaptationOnly(VPID); break;
    case CUT_OTHER_PIDS:
        Audio(b, Concat(Slice(H2, cut, 12), DECOY));
        b.Null(Concat(PES_DECOY, Filler(TS_PAYLOAD - PES_DECOY.size())));
        Start(b);
        break;
    case CUT_DUPLICATE: b.Duplicate(VPID); break;
    default: break;
    }
    b.Send(VPID, TS_PAYLOAD, next);
    b.Flush(VPID);
    Audio(b, Filler(100));
    return b;
}

TEST(TransportStream, HeaderCutByAPacketIsPatchedInPieces)
{
    for (const Pitch &pitch : PITCHES) {
        for (int cutter = 0; cutter < CUTTERS; cutter++) {
            // cut: bytes of the twelve (start code and header) before the cut.
            for (size_t cut = 1; cut < 12; cut++) {
                TsBuilder b = CutStream(pitch, (Cutter)cutter, cut);
                std::string name = PitchName(pitch) + ", " + CUTTER_NAMES[cutter] + ", cut after " +
                                   std::to_string(cut);
                SCOPED_TRACE(name);
                std::vector<SeqSite> sites = b.Headers();
                ASSERT_EQ(sites.size(), 3u);
                ASSERT_TRUE(IsCut(sites[1]));
                ExpectPatched(b, "cut.ts", 3);
                if (Failed())
                    return;
            }
        }
    }
}

// A header spread over twelve packets, one byte in each, among packets of
// other PIDs, adaptation fields and new PES packets.
TEST(TransportStream, HeaderSpreadOverTwelvePacketsIsPatched)
{
    TsBuilder b;
    Start(b);
    b.Video(VPID, Concat(Filler(20), H1));
    b.Pes(VPID, 0xE0, Slice(H2, 0, 4), PES_MPEG2_PTS, false);
    b.Send(VPID, 14);  // the PES header alone
    for (size_t k = 0; k < 12; k++) {
        if (k == 4 || k == 9)
            b.Pes(VPID, 0xE0, Slice(H2, k, k + 1), (PesForm)(k % 3), false);
        else if (k > 4)
            b.Queue(VPID, Slice(H2, k, k + 1), TsBuilder::PAYLOAD);
        TsOpts o;
        o.adaptation = k * 13;
        b.Send(VPID, k < 4 ? 1 : TS_PAYLOAD, o);
        if (k % 3 == 1)
            Audio(b, Slice(DECOY, 0, k + 1));
    }
    b.Video(VPID, Concat(Filler(3), H3));
    ExpectPatched(b, "spread.ts", 3);
}

// What breaks the video between a header's pieces: the header is neither
// written nor counted, and scanning goes on at the PID's next PES start.
struct BreakCase {
    const char *name;
    std::function<void(TsBuilder &)> between;  // packets after the first piece
    TsOpts next;                               // how the second piece's packet departs
    bool newPes;                               // the second piece begins a PES packet
};

TsOpts With(std::function<void(TsOpts &)> set)
{
    TsOpts o;
    set(o);
    return o;
}

const TsOpts SCRAMBLED = With([](TsOpts &o) { o.scrambled = true; });
const TsOpts ERRORED = With([](TsOpts &o) { o.error = true; });
const TsOpts BAD_FIELD = With([](TsOpts &o) { o.badAdaptation = true; });
const TsOpts SKIPPED = With([](TsOpts &o) { o.skipCounter = true; });
const TsOpts DISCONTINUITY = With([](TsOpts &o) { o.discontinuity = true; });

void PutOnVideo(TsBuilder &b, const TsOpts &o)
{
    b.Put(VPID, Concat(DECOY, Filler(100)), {}, false, o);
}

const BreakCase BREAKS[] = {
    {"scrambled packet", [](TsBuilder &b) { PutOnVideo(b, SCRAMBLED); }, TsOpts(), false},
    {"packet with an error", [](TsBuilder &b) { PutOnVideo(b, ERRORED); }, TsOpts(), false},
    {"adaptation field too long", [](TsBuilder &b) { PutOnVideo(b, BAD_FIELD); }, TsOpts(), false},
    {"counter jump", nullptr, SKIPPED, false},
    {"discontinuity indicator", nullptr, DISCONTINUITY, false},
    {"discontinuity in a field-only packet", [](TsBuilder &b) { b.AdaptationOnly(VPID, true); },
     TsOpts(), false},
    {"scrambled packet before a PES start", [](TsBuilder &b) { PutOnVideo(b, SCRAMBLED); }, TsOpts(),
     true},
    {"packet with an error before a PES start", [](TsBuilder &b) { PutOnVideo(b, ERRORED); }, TsOpts(),
     true},
    {"counter jump at a PES start", nullptr, SKIPPED, true},
    {"discontinuity at a PES start", nullptr, DISCONTINUITY, true},
};

TEST(TransportStream, BreakBetweenPiecesDropsTheHeader)
{
    for (const BreakCase &c : BREAKS) {
        for (size_t cut : {1, 4, 7, 11}) {
            const Bytes first = Concat(Concat(Filler(100), H1), Concat(Filler(50), Slice(H2, 0, cut)));
            const Bytes rest = Concat(Concat(Slice(H2, cut, 12), Filler(60)), Concat(H3, Filler(20)));
            TsBuilder b;
            Start(b);
            if (c.newPes) {
                b.Video(VPID, first);
                b.Pes(VPID, 0xE0, rest);
            } else {
                b.Pes(VPID, 0xE0, Concat(first, rest), PES_MPEG2_PTS, false);
                b.SendUntil(VPID, rest.size());
            }
            if (c.between)
                c.between(b);
            b.Send(VPID, TS_PAYLOAD, c.next);
            b.Flush(VPID);
            b.Video(VPID, Concat(Filler(10), Concat(H4, Filler(30))));
            SCOPED_TRACE(std::string(c.name) + ", cut after " + std::to_string(cut));
            // Before a PES start the header after the cut one is scanned
            // again; else it waits with the rest of its packet.
            ExpectPatched(b, "break.ts", c.newPes ? 3 : 2);
            if (Failed())
                return;
        }
    }
}

// Streams with start codes where no video is, between two video headers.
struct Decoy {
    const char *name;
    std::function<void(TsBuilder &)> put;
    size_t headers;  // in the video, with the two around the decoy
};

// A PID that carries audio first is not video, whatever comes later.
void AudioThenVideo(TsBuilder &b)
{
    Audio(b, Filler(20), 0x0106);
    b.Video(0x0106, Concat(Filler(5), DECOY));
}

// A PID whose first PES start code is cut after three bytes is not video
// at that packet; its next PES packet makes it video.
void StartCodeCut(TsBuilder &b)
{
    b.Pes(0x0107, 0xE0, Concat(Filler(20), DECOY));
    b.Send(0x0107, 3);
    b.Flush(0x0107);
    b.Video(0x0107, Concat(Filler(20), H3));
}

// Sixteen more video PIDs, each with a header: the last is one too many.
void SeventeenVideoPids(TsBuilder &b)
{
    for (uint16_t k = 0; k < 16; k++)
        b.Video((uint16_t)(0x0300 + k), Concat(Filler(k), k < 15 ? H3 : DECOY));
}

// A section is taken for what its PID makes it: a PAT's bytes on a PMT PID
// say nothing, and the same bytes on PID 0 name a new PMT all the same.
void PatOnAPmtPidFirst(TsBuilder &b)
{
    const std::vector<std::pair<uint16_t, uint16_t>> programs = {
        {1, PMT_PID}, {2, PMT_PID2}, {3, 0x0041}};
    Bytes body;
    for (auto &program : programs)
        body = Concat(body, {(uint8_t)(program.first >> 8), (uint8_t)program.first,
                             (uint8_t)(0xE0 | program.second >> 8), (uint8_t)program.second});
    b.PutSection(PMT_PID2, TsBuilder::Section(0x00, 1, body, false));
    b.Pat(programs);
    b.Pmt(0x0041, 3, {{0x1B, 0x0108}});
    b.Video(0x0108, Concat(Filler(7), DECOY));
}

const Decoy DECOYS[] = {
    {"audio PID", [](TsBuilder &b) { Audio(b, Concat(Filler(20), DECOY)); }, 2},
    {"private PID", [](TsBuilder &b) { b.Pes(0x0102, 0xBD, Concat(DECOY, Filler(9))); b.Flush(0x0102); },
     2},
    {"H.264 PID", [](TsBuilder &b) { b.Video(0x0103, Concat(Filler(7), DECOY)); }, 2},
    {"MPEG-4 PID", [](TsBuilder &b) { b.Video(0x0104, Concat(DECOY, Filler(7))); }, 2},
    {"null packet", [](TsBuilder &b) { b.Put(TS_NULL_PID, PES_DECOY, {}, true); }, 2},
    {"table PID", [](TsBuilder &b) { b.Put(0x0011, PES_DECOY, {}, true); }, 2},
    {"PMT PID", [](TsBuilder &b) { b.Put(PMT_PID, PES_DECOY, {}, true); }, 2},
    {"adaptation field",
     [](TsBuilder &b) {
         TsOpts o;
         o.afData = Concat(DECOY, DECOY);
         b.Pes(VPID, 0xE0, Filler(300));
         b.Send(VPID, TS_PAYLOAD, o);
         b.Flush(VPID);
     },
     2},
    {"PES header data",
     [](TsBuilder &b) {
         b.PesWithHeader(VPID, 0xE0, Concat({0x80, 0x00, (uint8_t)DECOY.size()}, DECOY), Filler(50));
         b.Flush(VPID);
     },
     2},
    {"after a bounded PES packet",
     [](TsBuilder &b) {
         b.Pes(VPID, 0xE0, Filler(40), PES_MPEG2_PTS, true, Concat(DECOY, Filler(3)));
         b.Flush(VPID);
     },
     2},
    {"scrambled packet", [](TsBuilder &b) { b.Put(VPID, PES_DECOY, {}, true, SCRAMBLED); }, 2},
    {"packet with an error", [](TsBuilder &b) { b.Put(VPID, PES_DECOY, {}, true, ERRORED); }, 2},
    {"duplicate", [](TsBuilder &b) { b.Video(VPID, Concat(Filler(9), H3)); b.Duplicate(VPID); }, 3},
    {"PID that carried audio", AudioThenVideo, 2},
    {"start code cut in the first packet", StartCodeCut, 3},
    {"PMT with a bad CRC",
     [](TsBuilder &b) {
         b.Pmt(PMT_PID2, 2, {{0x1B, 0x0105}}, true);
         b.Video(0x0105, Concat(Filler(7), H3));
     },
     3},
    {"seventeenth video PID", SeventeenVideoPids, 17},
    {"PAT sent on a PMT PID before PID 0", PatOnAPmtPidFirst, 2},
};

TEST(TransportStream, StartCodesOutsideVideoAreNeverWritten)
{
    for (const Decoy &c : DECOYS) {
        for (int entire = 0; entire < 2; entire++) {
            TsBuilder b;
            b.Pat({{1, PMT_PID}, {2, PMT_PID2}});
            b.Pmt(PMT_PID, 1,
                  {{0x02, VPID}, {0x03, APID}, {0x1B, 0x0103}, {0x10, 0x0104}});
            b.Video(VPID, Concat(Filler(40), H1));
            c.put(b);
            b.Video(VPID, Concat(H2, Filler(40)));
            SCOPED_TRACE(std::string(c.name) + (entire ? ", entire file" : ", first header"));
            ExpectPatched(b, "decoy.ts", c.headers, entire);
        }
    }
}

// The bytes before the first sync byte (a recording that begins inside a
// packet) are never read as a packet.
TEST(TransportStream, BytesBeforeTheFirstPacketAreNotScanned)
{
    for (const Pitch &pitch : PITCHES) {
        SCOPED_TRACE(PitchName(pitch));
        TsBuilder b(pitch.pitch, pitch.prefix);
        b.Raw(Concat(Filler(70), DECOY));
        Start(b);
        b.Video(VPID, Concat(Filler(40), H1));
        ExpectPatched(b, "lead.ts", 1);
    }
}

// Bytes that are no packets: filler with decoy headers, PES starts and
// sync bytes that do not line up at any pitch.
Bytes Garbage(size_t n)
{
    Bytes g = Filler(n, (uint8_t)(n * 7 + 1));
    for (size_t at = 0; at + PES_DECOY.size() + 40 <= n; at += 997) {
        PutBytes(g, at, PES_DECOY);
        g[at + PES_DECOY.size() + 20] = 0x47;
    }
    return g;
}

// A recording whose start is damaged, or a receiver's file with a header of
// its own: the packets after the garbage are walked as ever, the garbage is
// told once as lost sync and never written, and the decoys in it and in
// the audio PID stay as they are. The largest lead leaves the stream more
// than a chunk long, where 64 packets must line up.
TEST(TransportStream, LeadingGarbageIsSkippedAndToldOnce)
{
    for (const Pitch &pitch : PITCHES) {
        for (size_t lead : {1, 187, 189, 564, 1000, 100000}) {
            SCOPED_TRACE(PitchName(pitch) + ", lead " + std::to_string(lead));
            TsBuilder b(pitch.pitch, pitch.prefix);
            b.Raw(Garbage(lead));
            Start(b);
            Audio(b, Concat(Filler(30), DECOY));
            b.Video(VPID, Concat(Filler(40), H1), PES_MPEG2_PTS, false);
            size_t end = lead == 100000 ? CHUNK_SIZE + 5000 : lead + 100 * pitch.pitch;
            while (b.file.size() < end)
                b.Null();
            b.Video(VPID, Concat(Filler(40), H2));
            ExpectPatched(b, "lead.ts", 2);
            ASSERT_EQ(b.SyncLines().size(), 1u);
            if (Failed())
                return;
        }
    }
}

TEST(TransportStream, TwoProgramsCarryTheirOwnCutHeaders)
{
    const Bytes other = SeqHeaderBytes(720, 480, 2, 3, 8750);
    TsBuilder b;
    b.Pat({{1, PMT_PID}, {2, PMT_PID2}});
    b.Pmt(PMT_PID, 1, {{0x02, VPID}, {0x03, APID}});
    b.Pmt(PMT_PID2, 2, {{0x01, VPID2}, {0x04, APID2}});
    b.Pes(VPID, 0xE0, Concat(Concat(Filler(30), H1), Concat(Filler(400), Slice(H3, 0, 2))),
          PES_MPEG2_PTS, false);
    b.Pes(VPID2, 0xE2, Concat(Concat(Filler(300), H2), Concat(Filler(20), Slice(other, 0, 4))));
    b.Send(VPID, 14 + 30 + 5);          // H1 cut after 5
    b.SendUntil(VPID2, 12 - 3 + 20 + 4);  // H2 cut after 3
    Audio(b, Concat(Filler(9), DECOY), APID2);
    b.Send(VPID2, 4);  // and after 7
    b.Flush(VPID);
    b.Flush(VPID2);
    b.Pes(VPID2, 0xE2, Concat(Slice(other, 4, 12), Slice(H4, 0, 10)), PES_MPEG2_NONE);
    b.Flush(VPID2);
    b.Pes(VPID, 0xE0, Concat(Slice(H3, 2, 12), Filler(20)), PES_MPEG2_PTS_DTS);
    b.Flush(VPID);
    b.Pes(VPID2, 0xE2, Concat(Slice(H4, 10, 12), Filler(20)));
    b.Flush(VPID2);
    ASSERT_EQ(b.tracks.size(), 2u);
    std::vector<SeqSite> sites = b.Headers();
    ASSERT_EQ(sites.size(), 5u);
    for (const SeqSite &site : sites)
        EXPECT_TRUE(IsCut(site));
    ExpectPatched(b, "programs.ts", 5);

    // The header of the other height is reported at its start code.
    uint64_t start = 0;
    for (const SeqSite &site : sites)
        if (GetField(site.word, FIELD_HEIGHT) == 480)
            start = site.start;
    std::vector<std::string> lines = LogLines();
    auto at = std::find(lines.begin(), lines.end(), "Offset " + Hex(start) + ":");
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(*(at + 1), "Seq. Header with wrong resolution 576 != 480");
}

// Two PIDs: the header whose start code comes first ends after the other
// one, so the other one is the first header: the probe shows it, and
// "First header only" patches it alone.
TEST(TransportStream, FirstHeaderIsTheOneWhoseLastByteComesFirst)
{
    const Bytes late = SeqHeaderBytes(720, 480, 2, 3, 8750);
    const Bytes early = SeqHeaderBytes(704, 576, 3, 4, 12345);
    TsBuilder b;
    b.Pat({{1, PMT_PID}, {2, PMT_PID2}});
    b.Pmt(PMT_PID, 1, {{0x02, VPID}});
    b.Pmt(PMT_PID2, 2, {{0x02, VPID2}});
    b.Pes(VPID, 0xE0, Concat(Concat(Filler(10), late), Filler(50)));
    b.SendUntil(VPID, 50 + 6);
    b.Video(VPID2, Concat(Filler(10), Concat(early, Filler(10))));
    b.Flush(VPID);
    b.Video(VPID, Concat(H1, Filler(10)));
    std::vector<SeqSite> sites = b.Headers();
    ASSERT_EQ(sites.size(), 3u);
    ASSERT_EQ(sites[0].word, ReadSeqWord(early.data() + 4));
    ASSERT_GT(sites[0].start, sites[1].start);
    std::string path = WriteTempFile("first.ts", b.file);

    HeadlessReset();
    ASSERT_TRUE(ProbeStream(path.c_str()));
    EXPECT_EQ(ProbedHeader, sites[0].word);
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), "704x576");
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_ASPECT), "16:9");
    std::vector<std::string> lines = LogLines();
    auto found = std::find(lines.begin(), lines.end(), "Sequenceheader found");
    ASSERT_NE(found, lines.end());
    ASSERT_NE(found, lines.begin());
    EXPECT_EQ(*(found - 1), "Transport stream (188-byte packets), video PID 0x0200");

    ExpectPatched(b, "first.ts", 3, false);
    ExpectPatched(b, "first.ts", 3, true);
    EXPECT_EQ(CountLines("wrong resolution 576 != 480"), 1);
}

struct SyncCase {
    const char *name;
    TsBuilder stream;
};

// At least 64 packets first: the kind is decided from them.
TsBuilder SyncLead(size_t pitch = TS_PACKET, uint8_t prefixFirst = 0x40)
{
    TsBuilder b(pitch, prefixFirst);
    Start(b);
    b.Video(VPID, Concat(Filler(30), H1));
    while (b.packets < 70)
        Audio(b, Filler(300));
    return b;
}

// A header cut across the lost packet is dropped; the next PES is scanned.
SyncCase GarbageBetweenPackets(size_t pitch, const Bytes &garbage, const char *name,
                               uint8_t prefixFirst = 0x40)
{
    TsBuilder b = SyncLead(pitch, prefixFirst);
    b.Pes(VPID, 0xE0, Concat(Filler(150), Concat(H2, Filler(400))));
    b.SendUntil(VPID, 400 + 6);
    b.Send(VPID, TS_PAYLOAD);
    b.LoseSync(garbage);
    b.Flush(VPID);
    Audio(b, Concat(DECOY, Filler(10)));
    b.Video(VPID, Concat(H3, Filler(30)));
    return {name, b};
}

// 0x47 at the pitch twice in the garbage is no sync yet.
Bytes FalseSync()
{
    Bytes g = Filler(500);
    g[10] = g[10 + 188] = 0x47;
    return g;
}

SyncCase GarbageAtTheEnd()
{
    TsBuilder b = SyncLead();
    b.Video(VPID, Concat(H2, Filler(30)));
    b.Video(VPID, Concat(Filler(30), H3));
    b.LoseSync(Concat(Filler(20), DECOY));
    return {"garbage at the end", b};
}

SyncCase LastPacketCut()
{
    TsBuilder b = SyncLead();
    b.Video(VPID, Concat(H2, Filler(30)));
    b.Video(VPID, Concat(H3, Filler(TS_PAYLOAD - 14 - 12)));
    b.CutEnd(100);
    return {"last packet cut by the end of the file", b};
}

// The chunk end falls in the garbage, and in the packet where sync is found.
SyncCase GarbageAcrossTheChunkEnd(int resumeAt)
{
    TsBuilder b = SyncLead();
    while (b.file.size() < CHUNK_SIZE - 400)
        b.Null();
    b.Video(VPID, Concat(Filler(10), H2));
    b.LoseSync(Filler((size_t)((int64_t)CHUNK_SIZE + resumeAt - (int64_t)b.file.size())));
    b.Video(VPID, Concat(Filler(10), H3));
    Audio(b, Filler(600));
    return {resumeAt < 0 ? "garbage up to a packet cut by the chunk end" : "garbage across the chunk end",
            b};
}

// Fewer than three packets after the garbage, at the end of the file: sync
// is not found again, and they are not scanned.
SyncCase TooFewPacketsAtTheEnd(int64_t garbageEnd, int packets)
{
    TsBuilder b = SyncLead();
    while ((int64_t)b.file.size() < garbageEnd - 1000)
        b.Null();
    b.Video(VPID, Concat(H2, Filler(30)));
    Audio(b, Filler(20));
    b.LoseSync(Filler((size_t)(garbageEnd - (int64_t)b.file.size())));
    b.Video(VPID, Concat(Filler(10), H3));
    if (packets > 1)
        b.Video(VPID, Concat(Filler(10), H4));
    b.NotFoundAgain();
    return {garbageEnd > (int64_t)CHUNK_SIZE ? "too few packets after garbage across the chunk end"
                                    : "too few packets after garbage", b};
}

// More losses than the log takes.
SyncCase ManyLosses()
{
    TsBuilder b = SyncLead();
    for (int k = 0; k < 34; k++) {
        Audio(b, Filler(400));
        b.LoseSync(Filler(5 + k));
    }
    Audio(b, Filler(400));
    b.Video(VPID, Concat(H2, Filler(30)));
    return {"34 losses", b};
}

TEST(TransportStream, LostSyncIsFoundWhereThreePacketsLineUp)
{
    SyncCase cases[] = {GarbageBetweenPackets(188, Concat(Filler(77), DECOY), "garbage between packets"),
                        GarbageBetweenPackets(192, Concat(Filler(77), DECOY), "garbage, 192-byte packets"),
                        // The prefixes line up too, four bytes before the sync bytes.
                        GarbageBetweenPackets(192, Concat(Filler(77), DECOY),
                                              "garbage, 192-byte packets with 47 prefixes", 0x47),
                        GarbageBetweenPackets(188, FalseSync(), "two sync bytes in the garbage"),
                        GarbageBetweenPackets(188, {0x00, 0x00, 0x47}, "a stray sync byte"),
                        GarbageAtTheEnd(),
                        LastPacketCut(),
                        GarbageAcrossTheChunkEnd(60),
                        GarbageAcrossTheChunkEnd(-2),
                        TooFewPacketsAtTheEnd(30000, 1),
                        TooFewPacketsAtTheEnd(30000, 2),
                        TooFewPacketsAtTheEnd(CHUNK_SIZE - 2, 1),
                        TooFewPacketsAtTheEnd(CHUNK_SIZE + 100, 2),
                        ManyLosses()};
    for (SyncCase &c : cases) {
        SCOPED_TRACE(c.name);
        size_t headers = c.stream.Headers().size();
        EXPECT_GE(headers, 2u);
        ExpectPatched(c.stream, "sync.ts", headers);
    }
    EXPECT_EQ(cases[0].stream.SyncLines().size(), 1u);
    EXPECT_EQ(cases[6].stream.SyncLines().size(), 0u);
    EXPECT_EQ(cases[13].stream.SyncLines().size(), 32u);
}

// Packets of 204 bytes carry parity over the bytes a patch would change.
TEST(TransportStream, PacketsOf204BytesAreRefused)
{
    TsBuilder b(204);
    Start(b);
    b.Video(VPID, Concat(Filler(30), Concat(H1, Filler(500))));
    b.Video(VPID, Concat(Filler(30), H2));
    const std::string refused =
        "Transport stream (204-byte packets): cannot be patched, its parity bytes would no longer match";
    std::string path = WriteTempFile("parity.ts", b.file);

    HeadlessReset();
    StreamValid = true;
    SelectStream(path.c_str());
    EXPECT_FALSE(StreamValid.load());
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[2], "Filesize: " + std::to_string(b.file.size()));
    EXPECT_EQ(lines[3], refused);
    for (int id : {IDC_INFO_BITRATE, IDC_INFO_FRAMERATE, IDC_INFO_ASPECT, IDC_INFO_SIZE})
        EXPECT_EQ(ControlText(HeadlessPanel, id), "?") << id;

    RunPatch(path, TestTarget(), true);
    lines = LogLines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "Scan [" + path + "]...");
    EXPECT_EQ(lines[2], refused);
    EXPECT_TRUE(ReadBack(path) == b.file);
}

// The kind is decided from the sync bytes of the first 64 packets (or of
// a shorter file, two at least); else the file is an elementary stream,
// scanned raw.
struct KindCase {
    const char *name;
    TsBuilder stream;
    bool transport;
};

// An audio packet and a video packet, each with a header, the video's in
// its payload, the audio's in an adaptation field when alone; null packets
// up to `packets`, then maybe garbage.
KindCase Packets(const char *name, size_t packets, bool garbage)
{
    TsBuilder b;
    TsOpts decoy;
    decoy.afData = DECOY;
    if (packets > 1)
        Audio(b, Concat(Filler(20), DECOY));
    b.Pes(VPID, 0xE0, Concat(Filler(100), H1));
    b.Send(VPID, TS_PAYLOAD, packets > 1 ? TsOpts() : decoy);
    while (b.packets < packets)
        b.Null();
    if (garbage) {
        b.Raw(Filler(50));
        Audio(b, Filler(2000));
    }
    return {name, b, packets > 1 && !garbage};
}

TEST(TransportStream, KindIsDecidedFromTheFirst64Packets)
{
    KindCase cases[] = {Packets("one packet", 1, false), Packets("two packets", 2, false),
                        Packets("63 packets", 63, false)};
    for (KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes &file = c.stream.file;
        Positions raw;
        for (uint64_t i = 0; i < file.size(); i++)
            raw.push_back(i);
        ASSERT_EQ(VideoHeaders(file, raw).size(), 2u);
        if (c.transport)
            ExpectPatched(c.stream, "kind.ts", 1);
        else
            ExpectPatched(file, {{raw, {}}}, {}, "kind.ts", 2);
    }
    // After 63 packets and garbage, the packets that line up to the end of
    // the file are the stream: all before them is skipped, nothing written.
    {
        KindCase c = Packets("garbage after 63 packets", 63, true);
        std::string path = WriteTempFile("late.ts", c.stream.file);
        RunResult run = RunPatch(path, TestTarget(), true);
        EXPECT_TRUE(ReadBack(path) == c.stream.file);
        ASSERT_EQ(run.Lines().size(), 2u);
        EXPECT_EQ(run.Lines()[0].rfind("Offset 00000000: out of sync, ", 0), 0u) << run.Lines()[0];
    }
    // With 64 packets before it, the same garbage is lost sync.
    TsBuilder b = Packets("64 packets", 64, false).stream;
    b.LoseSync(Filler(50));
    Audio(b, Filler(2000));
    ExpectPatched(b, "kind.ts", 1);
    EXPECT_EQ(b.SyncLines().size(), 1u);
}

// The probe's lines for transport streams.
struct ProbeCase {
    const char *name;
    std::function<TsBuilder()> make;
    std::string line;  // the line before "Sequenceheader found", or the last one
    bool found;
};

TsBuilder Plain(size_t pitch, uint8_t prefix, uint16_t pid)
{
    TsBuilder b(pitch, prefix);
    b.Pat({{1, PMT_PID}});
    b.Pmt(PMT_PID, 1, {{0x02, pid}});
    Audio(b, DECOY);
    b.Video(pid, Concat(Filler(300), H1));
    return b;
}

// Video whose packets are all scrambled, declared by the PMT only, or
// seen as video before its scrambled packets.
TsBuilder Scrambled(bool clearStart)
{
    TsBuilder b;
    b.Pat({{1, PMT_PID}});
    b.Pmt(PMT_PID, 1, {{0x02, 0x0123}, {0x03, APID}});
    if (clearStart)
        b.Video(0x0123, Filler(300));
    for (int k = 0; k < 20; k++) {
        b.Put(0x0123, k % 5 ? Filler(TS_PAYLOAD) : PES_DECOY, {}, k % 5 == 0, SCRAMBLED);
        Audio(b, Filler(100));
    }
    return b;
}

TEST(TransportStream, StopBeforeTheFirstChunkWritesNothing)
{
    TsBuilder b = Plain(188, 0x00, VPID);
    std::string path = WriteTempFile("stop.ts", b.file);
    RunStopped(path);
    EXPECT_EQ(LastLogLine(), "Abort!");
    EXPECT_TRUE(ReadBack(path) == b.file);
}

const ProbeCase PROBES[] = {
    {"188", [] { return Plain(188, 0x00, 0x0100); }, "Transport stream (188-byte packets), video PID 0x0100",
     true},
    {"192", [] { return Plain(192, 0x40, 0x1FFE); }, "Transport stream (192-byte packets), video PID 0x1FFE",
     true},
    // Fewer than 64 packets, and the first prefix reads 00 00 01 B3: two
    // sync bytes at the pitch make a transport stream of a short file.
    {"192, short, prefixes 00 00 01 B3", [] { return Plain(192, 0x00, 0x0100); },
     "Transport stream (192-byte packets), video PID 0x0100", true},
    {"192 with 47 prefixes", [] { return Plain(192, 0x47, 0x0020); },
     "Transport stream (192-byte packets), video PID 0x0020", true},
    // An arrival time stamp can begin like an MPEG audio frame: the
    // packets, not the first two bytes, tell what the file is.
    {"192, prefix FF FB",
     [] {
         TsBuilder b = Plain(192, 0xFF, 0x0100);
         b.file[1] = 0xFB;
         return b;
     },
     "Transport stream (192-byte packets), video PID 0x0100", true},
    {"scrambled, declared", [] { return Scrambled(false); },
     "Transport stream (188-byte packets), video PID 0x0123 is scrambled", false},
    {"scrambled after a clear start", [] { return Scrambled(true); },
     "Transport stream (188-byte packets), video PID 0x0123 is scrambled", false},
};

TEST(TransportStream, ProbeNamesTheKindAndThePid)
{
    for (const ProbeCase &c : PROBES) {
        SCOPED_TRACE(c.name);
        TsBuilder b = c.make();
        std::vector<SeqSite> sites = b.Headers();
        ASSERT_EQ(sites.size(), c.found ? 1u : 0u);
        std::string path = WriteTempFile("probe.ts", b.file);
        HeadlessReset();
        EXPECT_EQ(ProbeStream(path.c_str()), c.found);
        EXPECT_EQ(StreamValid.load(), c.found);
        std::vector<std::string> lines = LogLines();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[2], "Filesize: " + std::to_string(b.file.size()));
        if (c.found) {
            EXPECT_EQ(ProbedHeader, sites[0].word);
            ASSERT_GE(lines.size(), 5u);
            EXPECT_EQ(lines[3], c.line);
            EXPECT_EQ(lines[4], "Sequenceheader found");
        } else {
            EXPECT_EQ(lines.back(), c.line);
            EXPECT_EQ(CountLines("no Sequenceheader found!"), 0);
        }
    }
}

// Recordings begin mid-GOP: the probe reads on to the first header, up to
// 16 MiB of the file; the run finds it where the probe did.
TsBuilder LateHeader(uint64_t at)
{
    TsBuilder b;
    Start(b);
    b.Video(VPID, Filler(1000));
    while (b.file.size() < at) {
        Audio(b, Filler(2000));
        b.Video(VPID, Filler(3000), PES_MPEG2_PTS, false);
        for (int k = 0; k < 60; k++)
            b.Null();
    }
    b.Pes(VPID, 0xE0, Concat(Concat(Filler(100), H1), Concat(Filler(50), H2)));
    b.SendUntil(VPID, 50 + 12 + 3);
    Audio(b, DECOY);
    b.Flush(VPID);
    return b;
}

TEST(TransportStream, ProbeReadsOnToTheFirstHeader)
{
    TsBuilder b = LateHeader(1536 * 1024);
    std::vector<SeqSite> sites = b.Headers();
    ASSERT_EQ(sites.size(), 2u);
    ASSERT_GT(sites[0].start, (uint64_t)1 << 20);
    std::string path = WriteTempFile("late.ts", b.file);
    HeadlessReset();
    ASSERT_TRUE(ProbeStream(path.c_str()));
    EXPECT_EQ(ProbedHeader, sites[0].word);
    EXPECT_EQ(CountLines("video PID 0x0100"), 1);
    ExpectPatched(b, "late.ts", 2, false);
}

TEST(TransportStream, ProbeStopsAt16MiB)
{
    TsBuilder b = LateHeader(17 << 20);
    ASSERT_EQ(b.Headers().size(), 2u);
    std::string path = WriteTempFile("later.ts", b.file);
    HeadlessReset();
    EXPECT_FALSE(ProbeStream(path.c_str()));
    EXPECT_EQ(LastLogLine(), "no Sequenceheader found!");
    ExpectPatched(b, "later.ts", 2);
}

// A stream whose first chunk ends in the packets of one video PES packet
// (or in the header of the next one, the longest form), each packet with
// an adaptation field; lead bytes before the first packet move the packets
// against the chunk end: the chunk ends in a packet header, an adaptation
// field, a PES header or the payload.
TsBuilder ChunkEdgeLayout(size_t lead, bool pesHeaderAtEnd)
{
    TsBuilder b;
    b.Raw(Filler(lead));
    Start(b);
    b.Video(VPID, Concat(Filler(100), Concat(H1, Filler(100))));
    while (b.file.size() < CHUNK_SIZE - 20000) {
        Audio(b, Filler(1500));
        b.Video(VPID, Filler(300), PES_MPEG2_PTS, false);
    }
    while (b.file.size() < CHUNK_SIZE - 3 * TS_PACKET)
        b.Null();
    TsOpts stuffed;
    stuffed.adaptation = 30;
    b.Pes(VPID, 0xE0, Filler(pesHeaderAtEnd ? 200 : 1500), PES_MPEG2_PTS, false);
    while (b.Queued(VPID) > 0)
        b.Send(VPID, TS_PAYLOAD, stuffed);
    if (pesHeaderAtEnd) {
        b.Pes(VPID, 0xE0, Filler(1500), PES_MPEG2_LONG);
        while (b.Queued(VPID) > 0)
            b.Send(VPID, TS_PAYLOAD, stuffed);
    }
    b.Video(VPID, Concat(H3, Filler(100)));
    return b;
}

TEST(TransportStream, HeaderCutAtEveryOffsetAcrossTheChunkEnd)
{
    for (int pesHeaderAtEnd = 0; pesHeaderAtEnd < 2; pesHeaderAtEnd++) {
        for (size_t lead : {0, 50, 69, 72, 150}) {
            TsBuilder b = ChunkEdgeLayout(lead, pesHeaderAtEnd);
            const Positions &video = b.tracks[0].pos;
            size_t tried = 0;
            for (size_t j = 0; j + 12 <= video.size(); j++) {
                if (video[j] + 300 < CHUNK_SIZE || video[j] >= CHUNK_SIZE)
                    continue;
                Bytes file = b.file;
                for (size_t i = 0; i < 12; i++)
                    file[video[j + i]] = H2[i];
                SCOPED_TRACE("lead " + std::to_string(lead) + (pesHeaderAtEnd ? ", PES header" : "") +
                             ", header at " + std::to_string(video[j]));
                ExpectPatched(file, b.tracks, b.SyncLines(), "edge.ts", 3);
                if (Failed())
                    return;
                tried++;
            }
            EXPECT_GT(tried, 50u);
        }
    }
}

// Most of a recording is long runs of plain packets of one PID. In the
// middle of such runs: a header cut at each of its places by a packet
// end, and packet ends that begin a start code which the next packet does
// or does not finish. Headers of the first one's height are written; the
// others are reported at their start codes.
TEST(TransportStream, CodesAtPacketEndsInRunsOfPlainPackets)
{
    struct Boundary {
        Bytes end;    // the last bytes of one packet's payload
        Bytes begin;  // the first bytes of the next one's
        bool header;  // they make a header
    };
    std::vector<Boundary> cases;
    uint32_t rate = 9000;
    for (uint32_t height : {576, 480}) {
        for (size_t cut = 1; cut < 12; cut++) {
            Bytes h = SeqHeaderBytes(720, height, 2, 3, rate++);
            cases.push_back({Slice(h, 0, cut), Slice(h, cut, 12), true});
        }
        for (size_t cut = 1; cut < 3; cut++) {  // 00 00 00 | 01 B3 and 00 00 | 00 01 B3
            Bytes h = SeqHeaderBytes(720, height, 2, 3, rate++);
            cases.push_back({Concat({0x00}, Slice(h, 0, cut)), Slice(h, cut, 12), true});
        }
    }
    const std::vector<std::pair<Bytes, Bytes>> near = {
        {{0x00}, {0x00, 0x01, 0xB4}}, {{0x00}, {0x01, 0xB3}}, {{0x00, 0x00}, {0xB3}},
        {{0x00, 0x00}, {0x00, 0xB3}}, {{0x00, 0x00, 0x01}, {0xB4}}, {{0x00, 0x01}, {0xB3}},
        {{0x01}, {0xB3}},
    };
    for (const auto &n : near)
        cases.push_back({n.first, n.second, false});
    size_t headers = 1;
    for (const Boundary &c : cases)
        headers += c.header;
    const PesForm form = PES_MPEG2_PTS;
    for (const Pitch &pitch : PITCHES) {
        for (int shape = 0; shape < 4; shape++) {
            const bool bounded = shape & 1, between = shape & 2;
            // The first packet holds the PES header and the first header;
            // every other one 184 video bytes.
            Bytes es = Concat(Concat(Filler(40), H1),
                              Filler(TS_PAYLOAD - 6 - PsBuilder::PesHeader(form).size() - 52));
            for (const Boundary &c : cases) {
                es = Concat(es, Filler(2 * TS_PAYLOAD, (uint8_t)es.size()));
                es = Concat(es, Concat(Filler(TS_PAYLOAD - c.end.size()), c.end));
                es = Concat(es, Concat(c.begin, Filler(TS_PAYLOAD - c.begin.size())));
            }
            es = Concat(es, Filler(3 * TS_PAYLOAD + 100));
            // A bounded PES packet ends 100 bytes into a plain packet; the
            // rest of it is no video.
            Bytes after = Concat(Concat(Filler(20), DECOY), Filler(TS_PAYLOAD - 100 - 32));
            TsBuilder b(pitch.pitch, pitch.prefix);
            Start(b);
            Audio(b, Concat(Filler(30), DECOY));
            b.Pes(VPID, 0xE0, es, form, bounded, bounded ? after : Bytes());
            if (between) {
                // An audio and a null packet between the two packets of
                // each boundary: the run goes on past them.
                b.Send(VPID);
                for (size_t k = 0; k < cases.size(); k++) {
                    for (int n = 0; n < 3; n++)
                        b.Send(VPID);
                    Audio(b, Filler(50, (uint8_t)k));
                    b.Null();
                    b.Send(VPID);
                }
            }
            b.Flush(VPID);
            Audio(b, Filler(100));
            SCOPED_TRACE(PitchName(pitch) + (bounded ? ", bounded" : ", unbounded") +
                         (between ? ", others between" : ""));
            ExpectPatched(b, "runs.ts", headers);
            std::vector<std::string> reported, expected;
            for (const SeqSite &site : b.Headers())
                if (GetField(site.word, FIELD_HEIGHT) == 480)
                    expected.push_back("Offset " + Hex(site.start) + ":");
            for (const std::string &line : LogLines())
                if (line.rfind("Offset ", 0) == 0)
                    reported.push_back(line);
            EXPECT_EQ(expected.size(), (headers - 1) / 2);
            EXPECT_EQ(reported, expected);
            if (Failed())
                return;
        }
    }
}

// Random streams: video made mostly of start-code bytes on two PIDs, so
// partial and whole start codes and headers of two heights fall anywhere,
// cut into PES packets and packets of random sizes among audio and null
// packets, duplicates, damaged packets and lost sync.
TEST(TransportStream, RandomStreamsMatchTheReference)
{
    TestRandom next = {4242};
    const uint16_t video[] = {VPID, VPID2};
    int skipped = 0;
    for (int round = 0; round < 200; round++) {
        Bytes es[2] = {RandomVideo(next, 4000), RandomVideo(next, 4000)};
        size_t at[2] = {0, 0};
        const Pitch &pitch = PITCHES[next(3)];
        TsBuilder b(pitch.pitch, pitch.prefix);
        b.Pat({{1, PMT_PID}, {2, PMT_PID2}});
        b.Pmt(PMT_PID, 1, {{0x02, VPID}, {0x03, APID}});
        b.Pmt(PMT_PID2, 2, {{0x01, VPID2}, {0x1B, 0x0300}});
        while (at[0] < es[0].size() || at[1] < es[1].size()) {
            int k = (int)next(2);
            uint16_t pid = video[k];
            switch (next(16)) {
            case 0: Audio(b, Concat(Filler(next(9)), DECOY)); break;
            case 1: b.Null(); break;
            case 2: b.Video(0x0300, Concat(DECOY, Filler(next(300)))); break;
            case 3:
                if (b.CanDuplicate(pid))
                    b.Duplicate(pid);
                break;
            case 4: {
                TsOpts damage[] = {SCRAMBLED, ERRORED, BAD_FIELD, SKIPPED, DISCONTINUITY};
                TsOpts o = damage[next(5)];
                if (o.skipCounter || o.discontinuity)
                    b.Send(pid, 1 + next(TS_PAYLOAD), o);
                else
                    b.Put(pid, Concat(DECOY, Filler(next(100))), {}, next(2), o);
                break;
            }
            case 5: b.AdaptationOnly(pid); break;
            case 6:
                // Three packets after the last loss, for sync to be found.
                if (next(4) == 0 && b.packets >= 64 && b.packets >= b.lossPacket + 3 &&
                    pitch.prefix != 0x47)
                    b.LoseSync(Filler(1 + next(400)));
                break;
            case 7: case 8: case 9: {
                if (b.Queued(pid) > 0 || at[k] >= es[k].size())
                    break;
                size_t take = std::min(es[k].size() - at[k], (size_t)next(700));
                const PesForm forms[] = {PES_MPEG2_PTS, PES_MPEG2_NONE, PES_MPEG2_PTS_DTS, PES_MPEG2_LONG};
                b.Pes(pid, (uint8_t)(0xE0 + k), Slice(es[k], at[k], at[k] + take), forms[next(4)],
                      next(3) != 0);
                at[k] += take;
                break;
            }
            default: {
                TsOpts o;
                o.adaptation = next(4) ? 0 : next(TS_PAYLOAD);
                b.Send(pid, 1 + next(TS_PAYLOAD), o);
            }
            }
        }
        b.Flush(VPID);
        b.Flush(VPID2);
        Audio(b, Filler(600));
        if (!b.SyncAsBuilt()) {
            skipped++;
            continue;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + PitchName(pitch));
        std::vector<SeqSite> sites = b.Headers();
        if (sites.empty())
            continue;
        std::string path = WriteTempFile("random.ts", b.file);
        HeadlessReset();
        ASSERT_TRUE(ProbeStream(path.c_str()));
        ASSERT_EQ(ProbedHeader, sites[0].word);
        ExpectPatched(b, "random.ts", sites.size(), round % 4 != 0);
        if (Failed())
            return;
    }
    EXPECT_LT(skipped, 10);
}

// --- PES streams: PES packets without packs ---

struct PesStart {
    const char *name;
    std::function<void(PsBuilder &)> put;
};

const PesStart PES_STARTS[] = {
    {"video", [](PsBuilder &b) { b.Video(Filler(30), PES_MPEG2_NONE); }},
    {"audio", [](PsBuilder &b) { b.Packet(0xC0, Concat(Filler(10), DECOY)); }},
    {"private stream 1", [](PsBuilder &b) { b.Packet(0xBD, Concat(DECOY, Filler(10))); }},
    {"padding", [](PsBuilder &b) { b.Packet(0xBE, Bytes(40, 0xFF)); }},
    {"private stream 2", [](PsBuilder &b) { b.Packet(0xBF, DECOY); }},
};

TEST(PesStream, CutHeadersArePatchedInPieces)
{
    for (const PesStart &start : PES_STARTS) {
        for (int bounded = 0; bounded < 4; bounded++) {
            for (size_t cut = 1; cut < 12; cut++) {
                PsBuilder b;
                start.put(b);
                PesForm form = (PesForm)(cut % PES_FORMS), second = (PesForm)((cut + 5) % PES_FORMS);
                if (!(bounded & 1))
                    form = cut % 2 ? PES_MPEG2_PTS : PES_MPEG2_LONG;
                if (!(bounded & 2))
                    second = cut % 2 ? PES_MPEG2_NONE : PES_MPEG2_PTS_DTS;
                b.Video(Concat(Concat(Filler(100), H1), Concat(Filler(50), Slice(H2, 0, cut))), form,
                        0xE0, bounded & 1);
                b.Packet(0xC0, Concat(Filler(20), Slice(DECOY, 0, 12 - cut)));
                b.Video(Concat(Filler(20), Slice(H3, 0, 12 - cut)), PES_MPEG2_PTS, 0xE1, bounded & 2);
                b.Video(Concat(Concat(Slice(H2, cut, 12), Filler(60)), Concat(H4, Filler(20))), second,
                        0xE0, bounded & 2);
                b.Video(Concat(Slice(H3, 12 - cut, 12), Filler(9)), PES_MPEG2_NONE, 0xE1, bounded & 1);
                b.Packet(0xBE, Bytes(20, 0xFF));
                SCOPED_TRACE(std::string(start.name) + ", bounded " + std::to_string(bounded) +
                             ", cut after " + std::to_string(cut));
                ExpectPatched(b.file, {{b.video, {}}, {b.second, {}}}, {}, "cut.pes", 4);
                if (Failed())
                    return;
            }
        }
    }
}

TEST(PesStream, LostSyncIsFoundAgainAtAPacketStart)
{
    PsBuilder b;
    b.Video(Concat(Filler(30), H1));
    b.Packet(0xC0, Filler(50));
    size_t lost = b.file.size(), known = b.video.size();
    b.Video(Concat(Filler(10), H3));  // followed by no start code: not trusted
    b.video.resize(known);
    b.Raw(Concat(Filler(50), Concat(DECOY, Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x08})));
    b.Raw(Filler(20));
    b.Gap();
    size_t skipped = b.file.size() - lost;
    b.Video(Concat(H2, Filler(30)));
    b.Packet(0xC0, DECOY);
    ExpectPatched(b.file, {{b.video, b.gaps}}, {OutOfSyncLine(lost, skipped)}, "sync.pes", 2);
}

TEST(PesStream, ProbeReadsOnToTheFirstHeader)
{
    PsBuilder b;
    b.Packet(0xC0, Filler(100));
    while (b.file.size() < (3u << 20)) {
        b.Video(Filler(60000));
        b.Packet(0xC0, Concat(Filler(100), DECOY));
    }
    b.Video(Concat(Filler(100), Slice(H1, 0, 5)), PES_MPEG2_PTS, 0xE0, false);
    b.Video(Concat(Slice(H1, 5, 12), H2));
    std::string path = WriteTempFile("late.pes", b.file);
    HeadlessReset();
    ASSERT_TRUE(ProbeStream(path.c_str()));
    EXPECT_EQ(ProbedHeader, ReadSeqWord(H1.data() + 4));
    ExpectPatched(b.file, {{b.video, {}}}, {}, "late.pes", 2, false);
}

}  // namespace
