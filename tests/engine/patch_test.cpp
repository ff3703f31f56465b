// The patch run on crafted elementary streams, through this platform's file
// layer and the headless surface. Every run's file is compared whole with
// what a plain reference patcher makes of the original.
#include "panel/worker.h"
#include "engine/seqheader.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/patchrun.h"
#include "tests/support/reference.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

typedef std::vector<std::string> Lines;

// A target of other width, aspect, rate and bit rate than the test streams.
SeqHeaderWord MakeTarget(uint32_t frameRate, uint32_t height = TARGET_HEIGHT)
{
    SeqHeaderWord word = 0;
    word = SetField(word, FIELD_WIDTH, 720);
    word = SetField(word, FIELD_HEIGHT, height);
    word = SetField(word, FIELD_ASPECT, 3);
    word = SetField(word, FIELD_FRAME_RATE, frameRate);
    word = SetField(word, FIELD_BIT_RATE, 20000);
    return word | 0x3FFF;  // low bits of the target are never written
}

// Random payload with stray start codes of other types and no 00 00 01 B3.
Bytes Payload(std::mt19937 &rng, size_t size)
{
    Bytes bytes(size);
    uint8_t *p = bytes.data();
    uint64_t x = rng() | ((uint64_t)rng() << 32) | 1;
    for (size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(p + i, &x, size - i < 8 ? size - i : 8);
    }
    // Not at 0: a file that begins with a pack or PES start code is a container.
    for (size_t i = 4; i + 4 <= size; i += 1 + rng() % 700) {
        uint8_t type = (uint8_t)rng();
        p[i] = 0;
        p[i + 1] = 0;
        p[i + 2] = 1;
        p[i + 3] = type == 0xB3 ? 0xB5 : type;
    }
    for (uint8_t *b3 = p; size >= 4 && (b3 = (uint8_t *)memchr(b3, 0xB3, p + size - b3));
         b3++)
        if (b3 - p >= 3 && b3[-1] == 1 && b3[-2] == 0 && b3[-3] == 0)
            *b3 = 0xB8;
    return bytes;
}

Bytes Header(uint32_t height, uint32_t frameRate = 3, uint32_t low = 0x2383 & 0x3FFF)
{
    return SeqHeaderBytes(352, height, 2, frameRate, 9000, low);
}

// A run during which hook sees the worker's requests.
RunOptions Hooked(HeadlessRequestHook hook)
{
    RunOptions options;
    options.setup = [hook] { HeadlessSetRequestHook(hook); };
    return options;
}

std::string BytesText(uint64_t offset, uint64_t size)
{
    return Format("%llu/%llu bytes", (unsigned long long)offset, (unsigned long long)size);
}

void ExpectSameBytes(const Bytes &actual, const Bytes &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    if (actual.empty() || memcmp(actual.data(), expected.data(), actual.size()) == 0)
        return;
    size_t i = 0;
    while (actual[i] == expected[i])
        i++;
    ADD_FAILURE() << "first difference at byte " << i;
}

// Three headers of one height, each with other low bits, in random payload.
TEST(PatchRun, FirstHeaderModeChangesOnlyTheFirstHeader)
{
    std::mt19937 rng(1);
    Bytes file = Payload(rng, 600000);
    PutBytes(file, 0, Header(576, 3, 0x2383));
    PutBytes(file, 200000, Header(576, 3, 0x2001));
    PutBytes(file, 400000, Header(576, 3, 0x3FFF));
    std::string path = WriteTempFile("first.m2v", file);
    SeqHeaderWord target = MakeTarget(3);

    RunResult run = RunPatch(path, target, false);

    RefRun ref = ElementaryRun(file, target, false);
    Bytes after = ReadFileBytes(path);
    ExpectSameBytes(after, ref.file);
    for (size_t i = 12; i < after.size(); i++)
        ASSERT_EQ(after[i], file[i]) << i;  // only bytes 4..11 may differ
    EXPECT_EQ(run.Lines(), Lines({"Patch completed"}));
    EXPECT_EQ(run.countText, "1");
    EXPECT_EQ(run.bytesText, BytesText(0, file.size()));
}

// Headers of the first height with several frame rates, several chunks.
TEST(PatchRun, EntireFileModePatchesEveryHeaderAndCarriesTheFirstFrameRate)
{
    std::mt19937 rng(2);
    Bytes file = Payload(rng, 1000003);
    std::vector<size_t> sites;
    for (size_t at = 17; at + 12 <= file.size(); at += 90001)
        sites.push_back(at);
    for (size_t i = 0; i < sites.size(); i++)
        PutBytes(file, sites[i], Header(576, 3 + (uint32_t)(i % 3), 0x2000 | (uint32_t)i));
    std::string path = WriteTempFile("entire.m2v", file);
    SeqHeaderWord target = MakeTarget(3);  // the first header's rate, as composed

    RunResult run = RunPatch(path, target, true);

    RefRun ref = ElementaryRun(file, target, true);
    ASSERT_EQ(ref.patched, sites.size());
    Bytes after = ReadFileBytes(path);
    ExpectSameBytes(after, ref.file);
    for (size_t at : sites) {
        SeqHeaderWord word = ReadSeqWord(&after[at + 4]);
        EXPECT_EQ(GetField(word, FIELD_FRAME_RATE), 3u) << at;
        EXPECT_EQ(GetField(word, FIELD_WIDTH), 720u) << at;
    }
    EXPECT_EQ(run.Lines(), Lines({Format("%llu bytes scanned", (unsigned long long)file.size())}));
    EXPECT_EQ(run.countText, std::to_string(sites.size()));
    EXPECT_EQ(run.bytesText, BytesText(LastChunkOffset(file.size()), file.size()));
    EXPECT_TRUE(run.bar.rangeSet);
    EXPECT_EQ(run.bar.low, 1);
    EXPECT_EQ(run.bar.high, 100);
    EXPECT_EQ(run.bar.background, 0x000000u);
    EXPECT_EQ(run.bar.bar, 0x00FF00u);
}

TEST(PatchRun, HeadersOfAnotherHeightAreLoggedAndLeftAlone)
{
    std::mt19937 rng(3);
    Bytes file = Payload(rng, 700000);
    PutBytes(file, 5, Header(480));
    PutBytes(file, 0x1E240, Header(576));
    PutBytes(file, 0x3A000, Header(480));
    PutBytes(file, 0x9ABCD, Header(288));
    std::string path = WriteTempFile("heights.m2v", file);
    SeqHeaderWord target = MakeTarget(3);

    RunResult run = RunPatch(path, target, true);

    RefRun ref = ElementaryRun(file, target, true);
    EXPECT_EQ(ref.patched, 2u);
    ExpectSameBytes(ReadFileBytes(path), ref.file);
    EXPECT_EQ(run.Lines(), Lines({"Offset 0001E240:",
                                    "Seq. Header with wrong resolution 480 != 576",
                                    "Offset 0009ABCD:",
                                    "Seq. Header with wrong resolution 480 != 288",
                                    "700000 bytes scanned"}));
    EXPECT_EQ(run.countText, "2");
}

// No header: nothing written; also a file of exactly one chunk, read twice.
TEST(PatchRun, FilesWithoutHeadersAndOfExactlyOneChunk)
{
    std::mt19937 rng(4);
    struct Case {
        size_t size;
        bool withHeaders;
        const char *scanned;
    };
    const Case cases[] = {
        {300000, false, "300000 bytes scanned"},
        {CHUNK_SIZE, false, "262144 bytes scanned"},
        {CHUNK_SIZE, true, "262144 bytes scanned"},
    };
    for (const Case &c : cases) {
        Bytes file = Payload(rng, c.size);
        if (c.withHeaders) {
            PutBytes(file, 0, Header(576));
            PutBytes(file, CHUNK_SIZE - 12, Header(576, 5));  // the last twelve bytes
        }
        std::string path = WriteTempFile("nohdr.m2v", file);
        SeqHeaderWord target = MakeTarget(3);

        RunResult run = RunPatch(path, target, true);

        RefRun ref = ElementaryRun(file, target, true);
        EXPECT_EQ(ref.patched, c.withHeaders ? 2u : 0u);
        ExpectSameBytes(ReadFileBytes(path), ref.file);
        EXPECT_EQ(run.Lines(), Lines({c.scanned})) << c.size;
        EXPECT_EQ(run.countText, c.withHeaders ? "2" : "");
        EXPECT_EQ(run.bytesText, BytesText(LastChunkOffset(c.size), c.size));
    }
}

// A header whose start code begins anywhere from 12 bytes before the end of
// the first or second chunk to a byte after it, in both modes.
TEST(PatchRun, HeadersAtChunkEdgesArePatchedExactlyOnce)
{
    std::mt19937 rng(5);
    const Bytes base = Payload(rng, 2 * CHUNK_SIZE + 5000);
    std::vector<size_t> starts;
    for (size_t at = CHUNK_SIZE - 12; at <= CHUNK_SIZE + 1; at++)
        starts.push_back(at);
    // The second chunk ends CHUNK_OVERLAP bytes earlier than twice the chunk
    // size; cover both that end and twice the size.
    for (size_t at = 2 * CHUNK_SIZE - CHUNK_OVERLAP - 12; at <= 2 * CHUNK_SIZE + 1; at++)
        starts.push_back(at);
    for (bool entire : {false, true}) {
        for (size_t at : starts) {
            Bytes file = base;
            if (entire)
                PutBytes(file, 100, Header(576, 4));
            PutBytes(file, at, Header(576, 5, 0x2AAA));
            PutBytes(file, 2 * CHUNK_SIZE + 3000, Header(576, 4));  // after the edge
            std::string path = WriteTempFile("edge.m2v", file);
            SeqHeaderWord target = MakeTarget(4);

            RunResult run = RunPatch(path, target, entire);

            RefRun ref = ElementaryRun(file, target, entire);
            ASSERT_EQ(ref.patched, entire ? 3u : 1u);
            ExpectSameBytes(ReadFileBytes(path), ref.file);
            EXPECT_EQ(run.countText, entire ? "3" : "1") << at;
            EXPECT_EQ(run.Lines().back(),
                      entire ? Format("%llu bytes scanned", (unsigned long long)file.size())
                             : std::string("Patch completed"))
                << at;
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "start code at " << at << (entire ? ", entire file" : "");
                return;
            }
        }
    }
}

// Files of 8 to 99 bytes have no size / 100: the bar stays at its low end.
TEST(PatchRun, SmallFiles)
{
    const size_t sizes[] = {0, 7, 8, 11, 12, 13, 50, 99, 100, 101};
    for (size_t size : sizes) {
        std::mt19937 rng((unsigned)size);
        Bytes file = Payload(rng, size);
        if (size >= 12)
            PutBytes(file, size - 12, Header(576));
        std::string path = WriteTempFile("small.m2v", file);
        SeqHeaderWord target = MakeTarget(3);

        RunResult run = RunPatch(path, target, true);

        if (size < 8) {
            ExpectSameBytes(ReadFileBytes(path), file);
            EXPECT_EQ(run.Lines(), Lines({"File " + path + " is not a valid MPEG2 File!"}));
            EXPECT_FALSE(run.bar.rangeSet);
            EXPECT_EQ(run.bytesText, "");
            continue;
        }
        RefRun ref = ElementaryRun(file, target, true);
        EXPECT_EQ(ref.patched, size >= 12 ? 1u : 0u);
        ExpectSameBytes(ReadFileBytes(path), ref.file);
        EXPECT_EQ(run.Lines(), Lines({Format("%llu bytes scanned", (unsigned long long)size)}))
            << size;
        EXPECT_EQ(run.bar.pos, 1) << size;
        EXPECT_EQ(run.bytesText, BytesText(0, size));
        EXPECT_EQ(run.countText, size >= 12 ? "1" : "");
    }
}

// The identity patch: the target is what the probe read.
TEST(PatchRun, PatchingTheProbedValuesLeavesTheFileIdentical)
{
    std::mt19937 rng(6);
    Bytes file = Payload(rng, 900000);
    for (size_t at = 40; at + 12 <= file.size(); at += 123457)
        PutBytes(file, at, SeqHeaderBytes(544, 576, 3, 3, 12500, (uint32_t)(at & 0x3FFF)));
    std::string path = WriteTempFile("identity.m2v", file);
    HeadlessReset();
    ASSERT_TRUE(ProbeStream(path.c_str()));

    RunResult run = RunPatch(path, ProbedHeader, true);

    ExpectSameBytes(ReadFileBytes(path), file);
    EXPECT_EQ(run.countText, "8");
}

// Stop set while the second chunk is read: that chunk is still scanned and
// patched; the next is never read.
std::atomic<int> LogRequests;
void StopAtThirdLogLine(HeadlessWindow *window, int)
{
    if (window == HeadlessLog && ++LogRequests == 3)
        StopRequested = true;
}

TEST(PatchRun, StopRequestedEndsTheRunBeforeTheNextChunk)
{
    std::mt19937 rng(7);
    Bytes file = Payload(rng, 5 * CHUNK_SIZE);
    std::vector<size_t> sites = {0, 200000, 300000, 400000, 500000, 600000, 900000};
    for (size_t at : sites)
        PutBytes(file, at, Header(576));
    PutBytes(file, 280000, Header(480));  // in the second chunk: its log line sets the stop
    std::string path = WriteTempFile("stop.m2v", file);
    SeqHeaderWord target = MakeTarget(3);

    LogRequests = 0;
    RunResult run = RunPatch(path, target, true, Hooked(StopAtThirdLogLine));

    // What the whole run would write, kept only for the first two chunks.
    RefRun ref = ElementaryRun(file, target, true);
    Bytes expected = file;
    size_t scannedEnd = 2 * (CHUNK_SIZE - CHUNK_OVERLAP);  // start positions of two chunks
    memcpy(expected.data(), ref.file.data(), scannedEnd + 11);
    ExpectSameBytes(ReadFileBytes(path), expected);
    EXPECT_EQ(run.Lines(), Lines({"Offset 000445C0:",
                                    "Seq. Header with wrong resolution 576 != 480", "Abort!"}));
    EXPECT_EQ(run.countText, "5");
    EXPECT_EQ(run.bytesText, BytesText(CHUNK_SIZE - CHUNK_OVERLAP, file.size()));
    EXPECT_EQ(run.bar.pos, (int)((CHUNK_SIZE - CHUNK_OVERLAP) / (file.size() / 100)));

    // Stop already set when the run begins: nothing is read.
    WriteFileBytes(path, file);
    RunOptions stopFirst;
    stopFirst.stopFirst = true;
    run = RunPatch(path, target, true, stopFirst);
    ExpectSameBytes(ReadFileBytes(path), file);
    EXPECT_EQ(run.Lines(), Lines({"Abort!"}));
    EXPECT_EQ(run.bytesText, "");
    EXPECT_EQ(run.countText, "");
}

// Makes a file unwritable for the length of a test; false when this
// filesystem or user cannot (root under Wine writes to read-only files).
bool SetReadOnly(const std::string &path, bool on)
{
#ifdef _WIN32
    if (!SetFileAttributesA(path.c_str(), on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL))
        return false;
    if (!on)
        return true;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    CloseHandle(h);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return false;
#else
    if (geteuid() != 0)
        return chmod(path.c_str(), on ? 0444 : 0644) == 0;
    // Root writes to 0444 files; the immutable flag stops it.
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
#endif
}

void ExpectOpenFailure(const std::string &path, const Bytes &file)
{
    RunResult run = RunPatch(path, MakeTarget(3), true);
    ExpectSameBytes(ReadFileBytes(path), file);
    EXPECT_EQ(run.Lines(), Lines({"Unable to open file [" + path + "] for reading."}));
    EXPECT_FALSE(run.bar.rangeSet);
    EXPECT_EQ(run.bytesText, "");
}

TEST(PatchRun, ReadOnlyFileFailsAtTheOpenAndIsUnchanged)
{
    std::mt19937 rng(8);
    Bytes file = Payload(rng, 50000);
    PutBytes(file, 0, Header(576));
    std::string path = WriteTempFile("readonly.m2v", file);
    if (!SetReadOnly(path, true))
        GTEST_SKIP() << "cannot make a file read-only here";
    ExpectOpenFailure(path, file);
    SetReadOnly(path, false);
}

#ifdef _WIN32
// Another program holding the file without sharing writes: the same ending.
TEST(PatchRun, FileLockedByAnotherProgramFailsAtTheOpen)
{
    std::mt19937 rng(10);
    Bytes file = Payload(rng, 50000);
    PutBytes(file, 0, Header(576));
    std::string path = WriteTempFile("locked.m2v", file);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ExpectOpenFailure(path, file);
    CloseHandle(h);
}
#endif

#ifndef _WIN32
// A write the system refuses: past the process's file size limit (EFBIG).
// The header before the limit stays patched; the run ends at the failed one.
TEST(PatchRun, FailedWriteEndsTheRunAndKeepsEarlierPatches)
{
    std::mt19937 rng(11);
    Bytes file = Payload(rng, 700000);
    PutBytes(file, 1000, Header(576));
    PutBytes(file, 500000, Header(576));
    PutBytes(file, 600000, Header(576));
    std::string path = WriteTempFile("nowrite.m2v", file);
    SeqHeaderWord target = MakeTarget(3);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    limit.rlim_cur = 400000;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    RunResult run = RunPatch(path, target, true);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    Bytes expected = ElementaryRun(Bytes(file.begin(), file.begin() + 400000), target, true).file;
    expected.insert(expected.end(), file.begin() + 400000, file.end());
    ExpectSameBytes(ReadFileBytes(path), expected);
    EXPECT_EQ(run.Lines(),
              Lines({"Write to file " + path + " failed (error " + std::to_string(EFBIG) + ")"}));
    EXPECT_EQ(run.countText, "2");  // set before the write
    EXPECT_EQ(run.bytesText, BytesText(CHUNK_SIZE - CHUNK_OVERLAP, file.size()));
}
#endif

// Counts the worker's requests per control.
std::atomic<int> BarRequests, BytesRequests, CounterRequests;
void TallyRequests(HeadlessWindow *window, int id)
{
    if (window != HeadlessProgress)
        return;
    if (id == IDC_PROGRESS)
        BarRequests++;
    else if (id == IDC_BYTES)
        BytesRequests++;
    else if (id == IDC_SEQ_COUNT)
        CounterRequests++;
}

// 256 chunks: the bar is set only when its position changes (at most 101
// positions plus range and colours), each text at most every 50 ms and
// once more at the end, and the display ends at the last chunk's values.
TEST(PatchRun, ProgressDisplayIsPacedAndEndsExact)
{
    std::mt19937 rng(9);
    const size_t size = 64u << 20;
    Bytes file = Payload(rng, size);
    size_t headers = 0;
    for (size_t at = 1000; at + 12 <= size; at += 360007, headers++)
        PutBytes(file, at, Header(576, 3, (uint32_t)headers));
    std::string path = WriteTempFile("paced.m2v", file);
    SeqHeaderWord target = MakeTarget(3);

    BarRequests = BytesRequests = CounterRequests = 0;
    auto began = std::chrono::steady_clock::now();
    RunResult run = RunPatch(path, target, true, Hooked(TallyRequests));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - began).count();

    RefRun ref = ElementaryRun(file, target, true);
    ExpectSameBytes(ReadFileBytes(path), ref.file);
    uint64_t last = LastChunkOffset(size);
    EXPECT_EQ(run.bytesText, BytesText(last, size));
    EXPECT_EQ(run.countText, std::to_string(headers));
    EXPECT_EQ(run.bar.pos, (int)(last / (size / 100)));
    EXPECT_LE(BarRequests.load(), 103);
    long long texts = ms / 50 + 2;
    EXPECT_LE(BytesRequests.load(), texts) << ms << " ms";
    EXPECT_LE(CounterRequests.load(), texts) << ms << " ms";
    // Unpaced, a run makes two requests per chunk and one per header.
    uint64_t chunks = last / (CHUNK_SIZE - CHUNK_OVERLAP) + 1;
    EXPECT_LT(HeadlessRequests(HeadlessProgress), 2 * chunks) << ms << " ms";
}

// Calls back with each piece of the file that may hold data, in order
// (on Linux the allocated extents, elsewhere the whole file).
template <typename F>
bool ForEachDataPiece(const std::string &path, F visit)
{
    const size_t PIECE = 1 << 20;
    std::vector<uint8_t> buf(PIECE);
#ifdef _WIN32
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    uint64_t pos = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf.data(), (DWORD)PIECE, &n, NULL)) {
            CloseHandle(h);
            return false;
        }
        if (n == 0)
            break;
        visit(pos, buf.data(), (size_t)n);
        pos += n;
    }
    CloseHandle(h);
    return true;
#else
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    off_t end = lseek(fd, 0, SEEK_END);
    off_t data = lseek(fd, 0, SEEK_DATA);
    while (data >= 0 && data < end) {
        off_t hole = lseek(fd, data, SEEK_HOLE);
        for (off_t pos = data; pos < hole;) {
            size_t want = (size_t)std::min<off_t>((off_t)PIECE, hole - pos);
            ssize_t n = pread(fd, buf.data(), want, pos);
            if (n <= 0) {
                close(fd);
                return false;
            }
            visit((uint64_t)pos, buf.data(), (size_t)n);
            pos += n;
        }
        data = lseek(fd, hole, SEEK_DATA);
    }
    close(fd);
    return true;
#endif
}

// Headers across the 2 GiB and 4 GiB marks and beyond 4 GiB, in a sparse file.
TEST(PatchRun, SparseFileOver4GiBIsPatchedAtTheRightOffsets)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "4 GiB of scanning is too slow under the sanitizers";
#endif
    const uint64_t G4 = 0x100000000ull;
    const uint64_t size = G4 + 0x80005;
    std::vector<std::pair<uint64_t, Bytes>> sites = {
        {0, Header(576, 3, 0x2001)},
        {0x7FFFFFFA, Header(576, 4, 0x2002)},
        {G4 - 6, Header(576, 5, 0x2003)},
        {G4 + 0x1234, Header(576, 3, 0x2004)},
        {G4 + 0x50000, Header(480, 3, 0x2005)},
        {size - 12, Header(576, 3, 0x2006)},
    };
    std::string path = (TempDir() + "/") + "sparse.m2v";
#ifdef _WIN32
    for (char &c : path)
        if (c == '/')
            c = '\\';
#endif
    if (!MakeSparseFile(path, size, sites)) {
        remove(path.c_str());
        GTEST_SKIP() << "no room for a sparse file over 4 GiB";
    }
    SeqHeaderWord target = MakeTarget(3);

    RunResult run = RunPatch(path, target, true);

    // The expected file: zeros, and each site as the reference patches it
    // behind the first header.
    std::vector<std::pair<uint64_t, Bytes>> expected;
    for (const auto &site : sites) {
        Bytes pair = sites[0].second;
        pair.insert(pair.end(), site.second.begin(), site.second.end());
        Bytes patched = ElementaryRun(pair, target, true).file;
        expected.push_back({site.first, Bytes(patched.begin() + 12, patched.end())});
    }
    uint64_t checked = 0;
    bool same = true;
    std::vector<uint8_t> want;
    ASSERT_TRUE(ForEachDataPiece(path, [&](uint64_t pos, const uint8_t *data, size_t n) {
        want.assign(n, 0);
        for (const auto &e : expected)
            for (size_t i = 0; i < e.second.size(); i++)
                if (e.first + i >= pos && e.first + i < pos + n)
                    want[e.first + i - pos] = e.second[i];
        if (same && memcmp(data, want.data(), n) != 0) {
            size_t i = 0;
            while (data[i] == want[i])
                i++;
            ADD_FAILURE() << "byte " << pos + i << " is " << (int)data[i] << ", not "
                          << (int)want[i];
            same = false;
        }
        checked += n;
    }));
    uint64_t gotSize = 0;
    {
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_TRUE(f != NULL);
#ifdef _WIN32
        _fseeki64(f, 0, SEEK_END);
        gotSize = (uint64_t)_ftelli64(f);
#else
        fseeko(f, 0, SEEK_END);
        gotSize = (uint64_t)ftello(f);
#endif
        fclose(f);
    }
    remove(path.c_str());
    EXPECT_EQ(gotSize, size);
    EXPECT_GE(checked, 6u * 12u);
    EXPECT_EQ(run.Lines(), Lines({"Offset 100050000:",
                                    "Seq. Header with wrong resolution 576 != 480",
                                    "4295491589 bytes scanned"}));
    EXPECT_EQ(run.countText, "5");
    EXPECT_EQ(run.bytesText, BytesText(LastChunkOffset(size), size));
}

}  // namespace
