// File operations that fail or change under the probe and the patch run,
// injected at the file-layer seam (support/fileio_faulty.cpp). Every case
// ends with its log line, leaves the headers written before the fault in
// place, changes nothing else, closes the file and lets the program go on.
#include "panel/worker.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/fileio_faulty.h"
#include "tests/support/patchrun.h"
#include "tests/support/psbuild.h"
#include "tests/support/reference.h"
#include "tests/support/testutil.h"
#include "tests/support/tsbuild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <errno.h>
#include <thread>
#include <string>
#include <vector>

namespace {

constexpr uint64_t STEP = CHUNK_SIZE - CHUNK_OVERLAP;  // file offset between chunks

// Two headers in the first chunk, two in the second, one in the third.
const uint64_t STARTS[] = {100, 200000, CHUNK_SIZE + 1000, CHUNK_SIZE + 50000,
                           2 * STEP + 3000};

Bytes MakeStream()
{
    Bytes file(2 * STEP + 9000, 0x11);
    for (uint64_t at : STARTS)
        PutBytes(file, at, SeqHeaderBytes(352, 576, 2, 3, 8750));
    return file;
}

SeqHeaderWord Target()
{
    return SeqWord(720, 576, 3, 3, 20000);
}

// The original with its first `headers` headers patched, cut to size.
Bytes Expected(const Bytes &original, int headers, size_t size)
{
    Bytes out = MergeHeadersAt(original, std::vector<uint64_t>(STARTS, STARTS + headers), Target());
    out.resize(size);
    return out;
}

// Every ending also closes the file.
void RunFaulted(const std::string &path, bool entire)
{
    RunPatch(path, Target(), entire);
    EXPECT_EQ(FileCallCounts().openFiles, 0) << "the run left its file open";
}

struct RunFault {
    const char *name;
    bool entire;
    FileFaults faults;
    const char *ending;  // last log line; %s is the path
    int patched;         // headers written before the fault
    long long size;      // size the file is left with; -1: unchanged
};

void PrintTo(const RunFault &c, std::ostream *os)
{
    *os << c.name;
}

class PatchRunFault : public ::testing::TestWithParam<RunFault> {
protected:
    void TearDown() override { ClearFileFaults(); }
};

// The run as the table row says, its headers written by the engine's
// writer thread or, when none can be started, by the run itself.
void ExpectRunFault(const RunFault &c, bool noThread)
{
    Bytes original = MakeStream();
    std::string path = WriteTempFile(std::string("fault-") + c.name + ".m2v", original);
    FileFaults faults = c.faults;
    faults.noThread = noThread;
    SetFileFaults(faults);
    RunFaulted(path, c.entire);
    ClearFileFaults();

    char ending[600];
    snprintf(ending, sizeof ending, c.ending, path.c_str());
    EXPECT_EQ(LastLogLine(), ending);
    std::vector<std::string> log = LogLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "Scan [" + path + "]...");
    EXPECT_EQ(log.size(), 3u) << "nothing but the ending after the scan line";
    EXPECT_EQ(ReadFileBytes(path), Expected(original, c.patched, c.size >= 0 ? (size_t)c.size : original.size()));
}

TEST_P(PatchRunFault, EndsWithItsLineAndKeepsEarlierPatches)
{
    ExpectRunFault(GetParam(), false);
}

TEST_P(PatchRunFault, EndsTheSameWithoutTheWriterThread)
{
    ExpectRunFault(GetParam(), true);
}

FileFaults ReadFails(int64_t from, int error)
{
    FileFaults f = FileFaults();
    f.failReadFrom = from;
    f.readError = error;
    return f;
}

FileFaults WriteFails(int call, int error)
{
    FileFaults f = FileFaults();
    f.failWrite = call;
    f.writeError = error;
    return f;
}

FileFaults ShrinksBeforeRead(int64_t from, uint64_t size)
{
    FileFaults f = FileFaults();
    f.shrinkFrom = from;
    f.shrinkTo = size;
    return f;
}

FileFaults SizeFails(int error)
{
    FileFaults f = FileFaults();
    f.sizeError = error;
    return f;
}

FileFaults OpenFails(int error)
{
    FileFaults f = FileFaults();
    f.openError = error;
    return f;
}

const RunFault RUN_FAULTS[] = {
    {"read-first", true, ReadFails(0, EIO), "Read from File %s failed (error 5)", 0, -1},
    {"read-middle", true, ReadFails(CHUNK_SIZE, EIO), "Read from File %s failed (error 5)", 2, -1},
    {"read-last", true, ReadFails(2 * STEP, EIO), "Read from File %s failed (error 5)", 4, -1},
    {"write-first", false, WriteFails(1, ENOSPC), "Write to file %s failed (error 28)", 0, -1},
    {"write-second", true, WriteFails(2, ENOSPC), "Write to file %s failed (error 28)", 1, -1},
    {"write-in-chunk-two", true, WriteFails(4, EIO), "Write to file %s failed (error 5)", 3, -1},
    // Cut within the second chunk: its headers before the cut are found.
    {"shrink-in-chunk", true, ShrinksBeforeRead(CHUNK_SIZE, CHUNK_SIZE + 20000), "282144 bytes scanned", 3,
     CHUNK_SIZE + 20000},
    // Cut below what the first chunk read: nothing is written past the new end.
    {"shrink-below-read", true, ShrinksBeforeRead(CHUNK_SIZE, CHUNK_SIZE - 5000), "262144 bytes scanned", 2,
     CHUNK_SIZE - 5000},
    {"shrink-to-nothing", true, ShrinksBeforeRead(0, 0), "0 bytes scanned", 0, 0},
    {"locked", true, OpenFails(EACCES), "Unable to open file [%s] for reading.", 0, -1},
    {"size-unknown", true, SizeFails(EIO), "Read from File %s failed (error 5)", 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Faults, PatchRunFault, ::testing::ValuesIn(RUN_FAULTS),
                         [](const ::testing::TestParamInfo<RunFault> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// Headers gathered for writing land before any log line that follows them,
// so a failed write ends the log where a write made at once would have: a
// header of another height after it in the same chunk is never reported,
// and the counter shows the failed header's number.
TEST(PatchRunWrites, FailedWriteEndsTheLogAtItsHeader)
{
    Bytes file(2 * STEP, 0x11);
    const uint64_t starts[] = {100, 1000, 2000, 3000, 4000};
    const uint32_t heights[] = {576, 576, 576, 480, 576};
    for (int i = 0; i < 5; i++)
        PutBytes(file, starts[i], SeqHeaderBytes(352, heights[i], 2, 3, 8750));
    PutBytes(file, CHUNK_SIZE + 500, SeqHeaderBytes(352, 576, 2, 3, 8750));
    for (bool noThread : {false, true}) {
        std::string path = WriteTempFile("fault-write-then-other-height.m2v", file);
        FileFaults faults = WriteFails(3, ENOSPC);
        faults.noThread = noThread;
        SetFileFaults(faults);
        RunResult run = RunPatch(path, Target(), true);
        ClearFileFaults();
        EXPECT_EQ(run.Lines(), std::vector<std::string>{"Write to file " + path + " failed (error 28)"})
            << noThread;
        EXPECT_EQ(run.countText, "3") << noThread;
        EXPECT_EQ(ReadFileBytes(path), MergeHeadersAt(file, {100, 1000}, Target())) << noThread;
    }
}

// The writer's first write takes long, so that the headers of the next
// chunks gather while it sleeps and are written in one group.
void SlowFirstWrite(int call)
{
    if (call == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The failing write in the second chunk, made on the writer thread while
// the third chunk is read and walked, or (behind a slow first write) after
// the scan, together with the third chunk's: either way the run ends at its
// header, the display at its chunk, and the third chunk's header is not
// written.
TEST(PatchRunWrites, FailedWriteOnTheWriterThreadEndsTheRunAtItsHeader)
{
    for (bool slow : {false, true}) {
        Bytes original = MakeStream();
        std::string path = WriteTempFile("fault-writer-thread.m2v", original);
        FileFaults faults = WriteFails(3, EIO);
        if (slow)
            faults.beforeWrite = SlowFirstWrite;
        SetFileFaults(faults);
        RunResult run = RunPatch(path, Target(), true);
        FileCalls calls = FileCallCounts();
        ClearFileFaults();
        EXPECT_EQ(calls.threads, 2) << slow << ": no writer thread beside the second lane";
        EXPECT_EQ(calls.openFiles, 0) << slow;
        EXPECT_EQ(run.Lines(), std::vector<std::string>{"Write to file " + path + " failed (error 5)"})
            << slow;
        EXPECT_EQ(run.countText, "3") << slow;
        EXPECT_EQ(run.bytesText, Format("%llu/%zu bytes", (unsigned long long)STEP, original.size()))
            << slow;
        EXPECT_EQ(calls.writes, 3) << slow << ": a write was made after the failed one";
        EXPECT_EQ(ReadFileBytes(path), Expected(original, 2, original.size())) << slow;
    }
}

// A run that writes only its first header, or nothing, starts no thread.
TEST(PatchRunWrites, FirstHeaderRunStartsNoThread)
{
    Bytes original = MakeStream();
    std::string path = WriteTempFile("fault-first-only.m2v", original);
    SetFileFaults(FileFaults());
    RunResult run = RunPatch(path, Target(), false);
    FileCalls calls = FileCallCounts();
    ClearFileFaults();
    EXPECT_EQ(calls.threads, 0);
    EXPECT_EQ(run.Lines(), std::vector<std::string>{"Patch completed"});
    EXPECT_EQ(ReadFileBytes(path), Expected(original, 1, original.size()));
}

struct ProbeFault {
    const char *name;
    FileFaults faults;
    const char *ending;  // last log line; %s is the path
    const char *fileSize;  // IDC_INFO_FILESIZE afterwards
};

void PrintTo(const ProbeFault &c, std::ostream *os)
{
    *os << c.name;
}

class ProbeFaultTest : public ::testing::TestWithParam<ProbeFault> {
protected:
    void TearDown() override { ClearFileFaults(); }
};

TEST_P(ProbeFaultTest, FailsWithItsLineAndShowsQuestionMarks)
{
    const ProbeFault &c = GetParam();
    Bytes original = MakeStream();
    std::string path = WriteTempFile(std::string("probe-") + c.name + ".m2v", original);
    HeadlessReset();
    CtlSetText(PanelWindow, IDC_INFO_FILESIZE, "1234");
    StreamValid = true;
    SetFileFaults(c.faults);
    SelectStream(path.c_str());
    FileCalls calls = FileCallCounts();
    ClearFileFaults();

    char ending[600];
    snprintf(ending, sizeof ending, c.ending, path.c_str());
    EXPECT_EQ(LastLogLine(), ending);
    EXPECT_FALSE(StreamValid.load());
    EXPECT_EQ(calls.openFiles, 0) << "the probe left its file open";
    EXPECT_EQ(ControlText(HeadlessPanel, IDC_INFO_FILESIZE), c.fileSize);
    for (int id : {IDC_INFO_BITRATE, IDC_INFO_FRAMERATE, IDC_INFO_ASPECT, IDC_INFO_SIZE})
        EXPECT_EQ(ControlText(HeadlessPanel, id), "?") << id;
    Bytes after = ReadFileBytes(path);
    if (c.faults.shrinkFrom >= 0)
        original.resize(c.faults.shrinkTo);
    EXPECT_EQ(after, original);
}

const ProbeFault PROBE_FAULTS[] = {
    {"read", ReadFails(0, EIO), "Read from File %s failed (error 5)", "533266"},
    {"shrunk-before-read", ShrinksBeforeRead(0, 11), "no Sequenceheader found!", "533266"},
    {"locked", OpenFails(EACCES), "Unable to open file [%s] for reading.", "1234"},
    {"size-unknown", SizeFails(EIO), "Read from File %s failed (error 5)", "1234"},
};

INSTANTIATE_TEST_SUITE_P(Faults, ProbeFaultTest, ::testing::ValuesIn(PROBE_FAULTS),
                         [](const ::testing::TestParamInfo<ProbeFault> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// A stream file, the video bytes a run scans in it, and the chunk in which
// each header begins where that matters.
struct StreamFile {
    Bytes file;
    std::vector<VideoTrack> tracks;
    size_t headers;
    std::vector<uint64_t> chunkOf;
};

// A program stream whose first chunk ends inside a video packet with a
// header before the chunk's end: before writing that header the walk reads
// the bytes after the packet to check its length. A failure of that read is
// a failed read like any other, not a loss of sync.
StreamFile MakeProgramStream(bool headerInCutPacket)
{
    PsBuilder b;
    Bytes header = SeqHeaderBytes(352, 576, 2, 3, 8750);
    b.Pack();
    b.Video(Concat(header, Filler(500)));
    b.PadTo(CHUNK_SIZE - 2000);
    b.Pack();
    // Runs past the first chunk's end.
    b.Video(headerInCutPacket ? Concat(Concat(Filler(1000), header), Filler(3000)) : Filler(4000));
    b.Pack();
    b.Video(Concat(header, Filler(500)));
    b.PadTo(CHUNK_SIZE + 60000);
    b.Raw({0x00, 0x00, 0x01, 0xB9});
    return {b.file, {{b.video, {}}}, headerInCutPacket ? 3u : 2u, {}};
}

// A transport stream of three chunks whose video PID carries a header, cut
// by a packet header, twice in each of the first two chunks and once in
// the third, with audio packets holding headers in between.
StreamFile MakeTransportStream()
{
    TsBuilder b;
    b.Pat({{1, 0x1000}});
    b.Pmt(0x1000, 1, {{0x02, 0x0100}, {0x03, 0x0101}});
    Bytes header = SeqHeaderBytes(352, 576, 2, 3, 8750);
    const uint64_t at[] = {1000, 100000, CHUNK_SIZE + 1000, CHUNK_SIZE + 100000, 2 * CHUNK_SIZE + 1000};
    size_t next = 0;
    while (b.file.size() < 2 * CHUNK_SIZE + 5000) {
        b.Pes(0x0101, 0xC0, Filler(600));
        b.Flush(0x0101);
        bool site = next < 5 && b.file.size() >= at[next];
        b.Pes(0x0100, 0xE0, site ? Concat(Concat(Filler(170), header), Filler(1000)) : Filler(1200));
        if (site) {
            b.SendUntil(0x0100, 1000 + 5);  // cut after seven bytes
            b.Pes(0x0101, 0xC0, Concat(Filler(10), header));
            b.Flush(0x0101);
            next++;
        }
        b.Flush(0x0100);
    }
    return {b.file, b.tracks, 5, {0, 0, 1, 1, 2}};
}

struct ContainerFault {
    const char *name;
    StreamFile (*make)();
    FileFaults faults;
    const char *ending;
    int patched;  // the first headers, written before the fault
};

void PrintTo(const ContainerFault &c, std::ostream *os)
{
    *os << c.name;
}

class ContainerStreamFault : public ::testing::TestWithParam<ContainerFault> {
protected:
    void TearDown() override { ClearFileFaults(); }
};

TEST_P(ContainerStreamFault, EndsWithItsLineAndKeepsEarlierPatches)
{
    const ContainerFault &c = GetParam();
    StreamFile stream = c.make();
    std::vector<SeqSite> sites = TrackHeaders(stream.file, stream.tracks);
    ASSERT_EQ(sites.size(), stream.headers);
    for (size_t i = 0; i < stream.chunkOf.size(); i++) {
        ASSERT_EQ(sites[i].start / CHUNK_SIZE, stream.chunkOf[i]) << i;
        ASSERT_GT(sites[i].start % CHUNK_SIZE, 500u) << i;
    }
    std::string path = WriteTempFile(std::string("container-fault-") + c.name, stream.file);
    SetFileFaults(c.faults);
    RunFaulted(path, true);
    ClearFileFaults();

    char ending[600];
    snprintf(ending, sizeof ending, c.ending, path.c_str());
    EXPECT_EQ(LastLogLine(), ending);
    std::vector<std::string> log = LogLines();
    EXPECT_EQ(log.size(), 3u) << "nothing but the ending after the scan line: "
                              << ::testing::PrintToString(log);
    // The expected file: the first `patched` headers of the video written.
    sites.resize(c.patched);
    EXPECT_EQ(ReadFileBytes(path), MergeHeaders(stream.file, sites, Target()));
}

StreamFile ProgramStreamHeaderInCutPacket()
{
    return MakeProgramStream(true);
}

StreamFile ProgramStreamNoHeaderInCutPacket()
{
    return MakeProgramStream(false);
}

// A program stream whose first chunk ends inside a pack header: the second
// chunk begins with the six bytes carried, and its read ahead (a whole
// chunk, as the carry cannot be told before the walk) asked for more than
// the chunk takes.
StreamFile ProgramStreamPackCutByChunkEnd()
{
    PsBuilder b;
    Bytes header = SeqHeaderBytes(352, 576, 2, 3, 8750);
    b.Pack();
    b.Video(Concat(header, Filler(500)));
    b.PadTo(CHUNK_SIZE - 6);
    b.Pack();
    b.Video(Concat(Filler(1000), Concat(header, Filler(500))));
    b.PadTo(CHUNK_SIZE + 60000);
    b.Raw({0x00, 0x00, 0x01, 0xB9});
    return {b.file, {{b.video, {}}}, 2u, {}};
}

// Transport-stream reads are placed by position: the first chunk's, one
// within the second chunk's span, one within the third's.
const ContainerFault CONTAINER_FAULTS[] = {
    {"ps-first-bytes", ProgramStreamHeaderInCutPacket, ReadFails(0, EIO),
     "Read from File %s failed (error 5)", 0},
    {"ps-length-check", ProgramStreamHeaderInCutPacket, ReadFails(CHUNK_SIZE + 1, EIO),
     "Read from File %s failed (error 5)", 1},
    {"ps-second-chunk", ProgramStreamNoHeaderInCutPacket, ReadFails(CHUNK_SIZE, EIO),
     "Read from File %s failed (error 5)", 1},
    {"ps-cut-pack-second-chunk", ProgramStreamPackCutByChunkEnd, ReadFails(CHUNK_SIZE, EIO),
     "Read from File %s failed (error 5)", 1},
    {"ps-cut-pack-none", ProgramStreamPackCutByChunkEnd, FileFaults(), "322148 bytes scanned", 2},
    {"ps-write", ProgramStreamHeaderInCutPacket, WriteFails(2, ENOSPC),
     "Write to file %s failed (error 28)", 1},
    {"ps-none", ProgramStreamHeaderInCutPacket, FileFaults(), "322148 bytes scanned", 3},
    {"ts-first-chunk", MakeTransportStream, ReadFails(0, EIO), "Read from File %s failed (error 5)", 0},
    {"ts-second-chunk", MakeTransportStream, ReadFails(CHUNK_SIZE / 2, EIO),
     "Read from File %s failed (error 5)", 2},
    {"ts-third-chunk", MakeTransportStream, ReadFails(CHUNK_SIZE + CHUNK_SIZE / 2, EIO),
     "Read from File %s failed (error 5)", 4},
    // The second header is written in two pieces; the first of them fails.
    {"ts-write", MakeTransportStream, WriteFails(3, EIO), "Write to file %s failed (error 5)", 1},
};

INSTANTIATE_TEST_SUITE_P(Faults, ContainerStreamFault, ::testing::ValuesIn(CONTAINER_FAULTS),
                         [](const ::testing::TestParamInfo<ContainerFault> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// A probe whose reads fail from file position `from` on fails with the
// read's line, and closes the file.
void ExpectProbeReadFailure(const std::string &path, int64_t from)
{
    HeadlessReset();
    SetFileFaults(ReadFails(from, EIO));
    bool found = ProbeStream(path.c_str());
    FileCalls calls = FileCallCounts();
    ClearFileFaults();
    EXPECT_FALSE(found);
    EXPECT_FALSE(StreamValid.load());
    EXPECT_EQ(LastLogLine(), "Read from File " + path + " failed (error 5)");
    EXPECT_EQ(calls.openFiles, 0);
}

// The probe of a transport stream reads on past its first chunk to the
// first header; a read failing there is the probe's failed read.
TEST(TransportStreamProbeFault, FailedReadOnIsAFailedRead)
{
    TsBuilder b;
    b.Pat({{1, 0x1000}});
    b.Pmt(0x1000, 1, {{0x02, 0x0100}});
    while (b.file.size() < CHUNK_SIZE + 5000)
        b.Video(0x0100, Filler(2000));
    b.Video(0x0100, Concat(Filler(20), SeqHeaderBytes(352, 576, 2, 3, 8750)));
    std::string path = WriteTempFile("ts-probe-read-on.ts", b.file);

    HeadlessReset();
    ASSERT_TRUE(ProbeStream(path.c_str()));

    ExpectProbeReadFailure(path, CHUNK_SIZE / 2);
    EXPECT_EQ(ReadFileBytes(path), b.file);
}

// The probe reads past its first chunk only to check the length of the
// packet that holds the first header; a failure there is the probe's failed
// read, not a loss of sync that would let a later header count.
TEST(ProgramStreamProbeFault, FailedLengthCheckIsAFailedRead)
{
    PsBuilder b;
    b.Pack();
    b.Video(Filler(500));
    b.PadTo(CHUNK_SIZE - 2000);
    b.Pack();
    b.Video(Concat(Concat(Filler(1000), SeqHeaderBytes(352, 576, 2, 3, 8750)), Filler(3000)));
    b.Pack();
    b.Video(Concat(SeqHeaderBytes(720, 576, 3, 3, 20000), Filler(500)));
    b.PadTo(CHUNK_SIZE + 60000);
    b.Raw({0x00, 0x00, 0x01, 0xB9});
    std::string path = WriteTempFile("ps-probe-length-check.mpg", b.file);

    HeadlessReset();
    ASSERT_TRUE(ProbeStream(path.c_str()));
    ASSERT_EQ(ControlText(HeadlessPanel, IDC_INFO_SIZE), "352x576");

    ExpectProbeReadFailure(path, CHUNK_SIZE + 1);
}

}  // namespace
