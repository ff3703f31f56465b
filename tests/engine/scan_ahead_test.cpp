// The scan that reads ahead on a second lane against the scan of one
// thread: for streams of every kind, with sync lost near chunk ends (where
// the carry a chunk leaves cannot be told before it is walked), stops and
// ends, the sink must see the same calls with the same bytes in the same
// order, and the same result.
#include "engine/fileio.h"
#include "engine/walk.h"
#include "tests/support/psbuild.h"
#include "tests/support/testutil.h"
#include "tests/support/tsbuild.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds synthetic video streams, writes each to a temporary file and scans that file twice, once
// on one thread and once with the read-ahead lanes. The callbacks of each scan turn what they
// receive into text lines in one ordered list, so comparing two scans comes down to comparing two
// lists of strings and one result string. Callbacks reach their recorder through the sink's
// context pointer, and can also end a scan early by returning false at a chosen call. The streams
// come from seeded generators, so a failing case can be repeated.
struct Recorder {
    std::vector<std::string> events;
    std::set<std::thread::id> chunkThreads;
    int stopBeforeChunk = -1;  // beforeRead says stop at this chunk (0-based)
    int endAtHeader = -1;      // header says stop at this one
    int chunks = 0, headers = 0;
};

uint32_t Crc(const uint8_t *p, uint32_t n)
{
    return MpegCrc32(p, n);
}

// The call is recorded before the decision, so a refused chunk still leaves its "before" line. The
// counter is compared and then raised: with stopBeforeChunk 2, the first two calls return true and
// the third false. The default of -1 matches no count.
bool RecordBefore(void *ctx, int kind, uint64_t offset)
{
    Recorder &r = *(Recorder *)ctx;
    r.events.push_back(Format("before %d %llu", kind, (unsigned long long)offset));
    return r.chunks++ != r.stopBeforeChunk;
}

// The checksum stands in for the bytes, which keeps the lists small and a mismatch readable. The
// thread id stays out of the event line, because the two scans may differ in it while their events
// must not.
void RecordChunk(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    Recorder &r = *(Recorder *)ctx;
    r.chunkThreads.insert(std::this_thread::get_id());
    r.events.push_back(Format("chunk %llu %u %08x", (unsigned long long)offset, n, Crc(buf, n)));
}

bool RecordHeader(void *ctx, const HeaderSite &site)
{
    Recorder &r = *(Recorder *)ctx;
    std::string line = Format("header %llu %u", (unsigned long long)site.start, site.stream);
    // Every header byte is logged with its own file position, so a header put together from
    // separate pieces of the file must match piece by piece.
    for (int i = 0; i < SEQ_HEADER_BYTES; i++)
        line += Format(" %llu:%02x", (unsigned long long)site.pos[i], site.bytes[i]);
    r.events.push_back(line);
    return r.headers++ != r.endAtHeader;
}

void RecordResync(void *ctx, uint64_t lost, uint64_t resumed)
{
    Recorder &r = *(Recorder *)ctx;
    r.events.push_back(Format("resync %llu %llu", (unsigned long long)lost, (unsigned long long)resumed));
}

std::string Describe(const ScanResult &r)
{
    return Format("status %d kind %d error %u scanned %llu scrambled %d/%u", r.status, r.kind, r.error,
                  (unsigned long long)r.scanned, (int)r.scrambled, r.scrambledPid);
}

struct Scanned {
    Recorder rec;
    std::string result;
};

Scanned Scan(const std::string &path, bool ahead, int stopBeforeChunk, int endAtHeader)
{
    Scanned out;
    out.rec.stopBeforeChunk = stopBeforeChunk;
    out.rec.endAtHeader = endAtHeader;
    // The sink keeps a raw pointer to out.rec, so out must outlive the scan call.
    ScanSink sink = {RecordBefore, RecordChunk, RecordHeader, RecordResync, &out.rec, false,
                     nullptr};
    ScanResult result;
    FileHandle file = FileOpenRead(path.c_str());
    EXPECT_NE(file, NO_FILE);
    std::unique_ptr<ScanLanes> lanes(new ScanLanes);
    if (ahead)
        ScanFileAhead(file, path.c_str(), *lanes, sink, &result);
    else
        ScanFile(file, lanes->bytes[0], sink, &result);
    FileClose(file);
    out.result = Describe(result);
    return out;
}

// Near each place a chunk of this stream might end: sync is lost there.
bool NearChunkEnd(size_t size, size_t spread)
{
    // The spread must not exceed CHUNK_SIZE - 400: the subtraction is unsigned and would wrap to a
    // huge bound that no remainder passes.
    size_t into = size % (CHUNK_SIZE - 400);
    return into > CHUNK_SIZE - 400 - spread;
}

Bytes Elementary(TestRandom &next)
{
    Bytes file = RandomVideo(next, 5 * CHUNK_SIZE / 2);
    // Sets the final length whatever the generator returned, so the file ends partway through a
    // chunk.
    file.resize(5 * CHUNK_SIZE / 2 + next(1000));
    return file;
}

Bytes ProgramStream(TestRandom &next, bool packs)
{
    PsBuilder b;
    if (packs)
        b.Pack();
    // The limit is drawn anew on each pass, which also advances the generator; moving the draw out
    // of the loop would change the stream every seed gives.
    while (b.file.size() < 4 * CHUNK_SIZE + next(3000)) {
        if (packs && next(2) == 0)
            b.Pack(false, (int)next(8));
        if (next(30) == 0)
            b.Raw(Filler(1 + next(300)));  // damage: sync is lost until the next packet
        else if (next(9) == 0)
            b.Packet(0xC0, Filler(next(900)));
        else if (!packs && next(4) == 0)
            b.Video(RandomVideo(next, next(3000)), PES_MPEG2_PTS, 0xE0, false);
        else
            b.Video(RandomVideo(next, next(2000)), next(2) ? PES_MPEG2_PTS : PES_MPEG2_LONG);
    }
    return b.file;
}

Bytes Transport(TestRandom &next, size_t pitch, uint8_t prefix)
{
    TsBuilder b(pitch, prefix);
    const uint16_t VIDEO = 0x0100;
    b.Pat({{1, 0x1000}});
    b.Pmt(0x1000, 1, {{0x02, VIDEO}});
    while (b.file.size() < 4 * CHUNK_SIZE) {
        switch (next(8)) {
        case 0: b.Null(); break;
        case 1:
            // When any of these conditions fails, the pass adds nothing and the loop draws again.
            // The spacing from the last loss keeps damaged places apart.
            if (b.packets >= 64 && b.packets >= b.lossPacket + 3 && NearChunkEnd(b.file.size(), 2000))
                b.LoseSync(Filler(1 + next(400)));
            break;
        default: b.Video(VIDEO, RandomVideo(next, next(3000))); break;
        }
    }
    b.Flush(VIDEO);
    return b.file;
}

struct Case {
    const char *name;
    int kind;  // what the file must read as
    // A plain function pointer, so the lambdas in the table can't capture anything.
    Bytes (*make)(TestRandom &next);
};

const Case CASES[] = {
    {"elementary", KIND_ELEMENTARY, Elementary},
    {"program", KIND_PROGRAM, [](TestRandom &next) { return ProgramStream(next, true); }},
    {"pes", KIND_PES, [](TestRandom &next) { return ProgramStream(next, false); }},
    {"ts188", KIND_TS188, [](TestRandom &next) { return Transport(next, 188, 0x40); }},
    {"ts192", KIND_TS192, [](TestRandom &next) { return Transport(next, 192, 0x40); }},
};

TEST(ScanAhead, SameCallsAsOneLane)
{
    for (const Case &c : CASES) {
        for (uint32_t seed = 1; seed <= 3; seed++) {
            TestRandom next = {seed * 7919};
            Bytes file = c.make(next);
            std::string path = WriteTempFile(std::string("ahead-") + c.name + ".bin", file);
            // In turn: run to the end, refuse the third chunk, stop at the sixth header.
            struct {
                int stopBeforeChunk, endAtHeader;
            } endings[] = {{-1, -1}, {2, -1}, {-1, 5}};
            for (auto e : endings) {
                Scanned one = Scan(path, false, e.stopBeforeChunk, e.endAtHeader);
                Scanned two = Scan(path, true, e.stopBeforeChunk, e.endAtHeader);
                std::string what = Format("%s seed %u stop %d end %d", c.name, seed, e.stopBeforeChunk,
                                          e.endAtHeader);
                // Two empty lists would compare equal, so the scan must first be shown to have
                // reported something.
                ASSERT_GT(one.rec.events.size(), 4u) << what;
                EXPECT_EQ(one.result, two.result) << what;
                EXPECT_EQ(one.rec.events, two.rec.events) << what;
                // Catches both scans agreeing on the wrong kind. The space after the number keeps
                // kind 1 from matching kind 10.
                EXPECT_NE(one.result.find(Format("kind %d ", c.kind)), std::string::npos) << what;
                // Only complete runs are held to this, since an early stop may come before both
                // lanes have delivered a chunk.
                if (e.stopBeforeChunk < 0 && e.endAtHeader < 0) {
                    EXPECT_EQ(two.rec.chunkThreads.size(), 2u) << what << ": the lanes took no turns";
                }
            }
        }
    }
}

// Files that end inside a read ahead, exactly at a chunk's end, or with
// the bytes the last chunk leaves.
TEST(ScanAhead, FileEndsAnywhereNearAChunk)
{
    TestRandom next = {99};
    Bytes video = RandomVideo(next, 3 * CHUNK_SIZE);
    // Two chunks sharing CHUNK_OVERLAP bytes span 2 * CHUNK_SIZE - CHUNK_OVERLAP; with sizes 100
    // and 10 that is 190, and one byte more needs a third chunk.
    const size_t sizes[] = {CHUNK_SIZE - 1, CHUNK_SIZE, CHUNK_SIZE + 1,
                            2 * CHUNK_SIZE - CHUNK_OVERLAP, 2 * CHUNK_SIZE - CHUNK_OVERLAP + 1,
                            2 * (CHUNK_SIZE - CHUNK_OVERLAP) + CHUNK_OVERLAP,
                            2 * (CHUNK_SIZE - CHUNK_OVERLAP) + CHUNK_OVERLAP + 1, 3 * CHUNK_SIZE - 7};
    for (size_t size : sizes) {
        // Each size overwrites the same file, which works because Scan closes its handle before
        // returning.
        std::string path = WriteTempFile("ahead-end.m2v", Bytes(video.begin(), video.begin() + size));
        Scanned one = Scan(path, false, -1, -1);
        Scanned two = Scan(path, true, -1, -1);
        EXPECT_EQ(one.result, two.result) << size;
        EXPECT_EQ(one.rec.events, two.rec.events) << size;
    }
}

}  // namespace
