// The patch run on a thread of its own, stopped at random moments by
// another thread that keeps reading the controls and the log, as the
// progress dialog does. Built into every configuration; the tsan build is
// the one that looks for races.
#include "panel/worker.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/patchrun.h"
#include "tests/support/reference.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t STEP = CHUNK_SIZE - CHUNK_OVERLAP;  // file offset between chunks
constexpr int CHUNKS = 6;

struct Stream {
    Bytes bytes;
    std::vector<uint64_t> starts;  // start code offsets of the 576-line headers
};

// Headers of the first height spread over every chunk, some cut by a chunk
// end, and one of another height that makes the run log while it goes.
Stream MakeStream()
{
    Stream s;
    s.bytes.assign(CHUNKS * STEP + 5000, 0x5A);
    Bytes h576 = SeqHeaderBytes(352, 576, 2, 3, 8750);
    for (int k = 0; k < CHUNKS; k++) {
        uint64_t base = k * STEP;
        for (uint64_t at : {base + 100, base + STEP / 2, base + CHUNK_SIZE - 14}) {
            PutBytes(s.bytes, at, h576);
            s.starts.push_back(at);
        }
    }
    PutBytes(s.bytes, 3 * STEP + 40, SeqHeaderBytes(352, 480, 2, 3, 8750));
    return s;
}

SeqHeaderWord Target()
{
    return SeqWord(720, 576, 3, 4, 20000);
}

// The file as it must be when exactly the headers before limit were written.
Bytes PatchedBefore(const Stream &s, uint64_t limit)
{
    std::vector<uint64_t> written;
    for (uint64_t at : s.starts)
        if (at < limit)
            written.push_back(at);
    return MergeHeadersAt(s.bytes, written, Target());
}

struct Outcome {
    std::vector<std::string> log;
    std::string count, bytes;
    bool stopped;    // the watching thread set StopRequested
    uint64_t reads;  // control reads the watching thread made meanwhile
};

// Starts the worker, sets StopRequested after delay (negative: never) while
// reading the controls and the log, and waits for WM_PATCH_DONE.
Outcome RunAndStop(const std::string &path, std::chrono::microseconds delay)
{
    Outcome out;
    out.reads = 0;
    bool stopped = delay.count() < 0;
    RunOptions options;
    options.meanwhile = [&] {
        auto begin = std::chrono::steady_clock::now();
        char text[300];
        while (HeadlessPostCount(HeadlessProgress, WM_PATCH_DONE) == 0) {
            if (!stopped && std::chrono::steady_clock::now() - begin >= delay) {
                StopRequested = true;
                stopped = true;
            }
            HeadlessGetText(HeadlessProgress, IDC_BYTES, text, sizeof text);
            HeadlessGetText(HeadlessProgress, IDC_SEQ_COUNT, text, sizeof text);
            HeadlessGetProgress(HeadlessProgress, IDC_PROGRESS);
            int lines = HeadlessLogCount();
            HeadlessLogLine(lines - 1, text, sizeof text);
            out.reads++;
            std::this_thread::yield();
        }
    };
    RunResult run = RunPatch(path, Target(), true, options);
    out.stopped = stopped && delay.count() >= 0;
    out.log = run.log;
    out.count = run.countText;
    out.bytes = run.bytesText;
    return out;
}

TEST(PatchStopThread, StopAtRandomMomentsLeavesWholeChunksPatched)
{
    Stream s = MakeStream();
    std::string path = WriteTempFile("stop-thread.m2v", s.bytes);

    // How long an unstopped run takes here, to spread the stops over it.
    auto begin = std::chrono::steady_clock::now();
    Outcome full = RunAndStop(path, std::chrono::microseconds(-1));
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    ASSERT_EQ(full.log.back(), std::to_string(s.bytes.size()) + " bytes scanned");
    ASSERT_EQ(ReadFileBytes(path), PatchedBefore(s, UINT64_MAX));

    // The file as it must be after a stop at the top of chunk m.
    std::vector<Bytes> stoppedAt;
    for (uint64_t m = 0; m <= CHUNKS; m++)
        stoppedAt.push_back(PatchedBefore(s, m * STEP));

    std::mt19937 random(20261222);
    std::uniform_int_distribution<long long> moment(0, span.count() + span.count() / 4);
    int aborted = 0;
    for (int round = 0; round < 24; round++) {
        WriteFileBytes(path, s.bytes);
        std::chrono::microseconds delay(round == 0 ? 0 : moment(random));
        Outcome out = RunAndStop(path, delay);
        SCOPED_TRACE("round " + std::to_string(round) + ", stop after " +
                     std::to_string(delay.count()) + " us");

        ASSERT_GE(out.log.size(), 3u);
        EXPECT_EQ(out.log[0], "");
        EXPECT_EQ(out.log[1], "Scan [" + path + "]...");
        Bytes after = ReadFileBytes(path);
        if (out.log.back() == "Abort!") {
            aborted++;
            // Stopped at the top of chunk m: chunks 0..m-1 were scanned and
            // their headers written, nothing after them.
            ASSERT_TRUE(out.stopped);
            uint64_t m = 0;
            while (m <= CHUNKS && after != stoppedAt[m])
                m++;
            ASSERT_LE(m, (uint64_t)CHUNKS) << "the file is not patched up to a chunk boundary";
            int patched = 0;
            for (uint64_t at : s.starts)
                patched += at < m * STEP;
            EXPECT_EQ(out.count, patched ? std::to_string(patched) : "");
            if (m > 0) {
                EXPECT_EQ(out.bytes, std::to_string((m - 1) * STEP) + "/" +
                                         std::to_string(s.bytes.size()) + " bytes");
            }
        } else {
            // The stop came after the last chunk had been read.
            EXPECT_EQ(out.log.back(), std::to_string(s.bytes.size()) + " bytes scanned");
            EXPECT_EQ(after, PatchedBefore(s, UINT64_MAX));
            EXPECT_EQ(out.count, std::to_string(s.starts.size()));
        }
        EXPECT_EQ(StopRequested.load(), out.stopped) << "the worker must leave the flag alone";
    }
    EXPECT_GT(aborted, 0);
}

TEST(PatchStopThread, StopBeforeStartWritesNothing)
{
    Stream s = MakeStream();
    std::string path = WriteTempFile("stop-first.m2v", s.bytes);
    RunOptions stopFirst;
    stopFirst.stopFirst = true;
    RunResult run = RunPatch(path, Target(), true, stopFirst);
    EXPECT_EQ(run.Lines(), std::vector<std::string>({"Abort!"}));
    EXPECT_EQ(ReadFileBytes(path), s.bytes);
    EXPECT_TRUE(StopRequested.load());
    StopRequested = false;
}

}  // namespace
