// The run over a file that changes or fails under it: every byte written
// lies where the walk found a header's field, and a failed write is named
// by the header it belongs to.
#include "engine/run.h"
#include "tests/support/fileio_faulty.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <vector>

namespace {

const Bytes Gop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

// An MPEG-1 header (a GOP follows it) with vbv_buffer_size_value vbv.
Bytes Header(uint32_t vbv)
{
    Bytes h = SeqHeaderBytes(352, 288, 8, 3, 2875, 0x2000 | vbv << 3);
    h.insert(h.end(), Gop.begin(), Gop.end());
    return h;
}

struct Told {
    std::vector<RunEvent> events;
};

void OnEvent(void *ctx, const RunEvent &event)
{
    ((Told *)ctx)->events.push_back(event);
}

void RunVbv(const std::string &path, uint32_t vbv, Told *told, PatchSummary *summary)
{
    RunRequest request;
    memset(&request, 0, sizeof request);
    request.path = path.c_str();
    request.entire = true;
    request.write = true;
    request.skipUnchanged = true;
    request.ext.fields = EXT_SET_VBV;
    request.ext.vbv = vbv;
    RunObserver observer = {nullptr, nullptr, OnEvent, told, nullptr};
    PatchStream(request, observer, summary);
}

// The second header lies in the last bytes of the first chunk, where its
// extensions are read again from the file; the file is cut inside its
// twelve bytes before that read. The first header is patched and nothing
// else is written: no byte at the positions of a header no longer there.
TEST(RunFaults, HeaderCutFromTheFileWhileItsExtensionsAreReadIsNotWritten)
{
    const size_t second = CHUNK_SIZE - 100;
    Bytes file(CHUNK_SIZE + 4000, 0x22);
    PutBytes(file, 0, Header(50));
    PutBytes(file, second, Header(50));
    std::string path = WriteTempFile("cut-under-extensions.m1v", file);

    FileFaults faults;
    faults.shrinkFrom = (int64_t)second;
    faults.shrinkTo = second + 5;
    SetFileFaults(faults);
    Told told;
    PatchSummary summary;
    RunVbv(path, 100, &told, &summary);
    ClearFileFaults();

    Bytes expected(file.begin(), file.begin() + (long)(second + 5));
    PutBytes(expected, 0, Header(100));
    EXPECT_TRUE(ReadFileBytes(path) == expected);
    EXPECT_EQ(summary.patched, 1u);
}

// Header 1 changes and header 2 already holds the value: the first write
// fails, and the event names header 1, not a number that counts header 2.
TEST(RunFaults, FailedWriteNamesItsHeaderWhenUnchangedOnesAreSkipped)
{
    Bytes file = Header(50);
    Bytes same = Header(100);
    file.insert(file.end(), same.begin(), same.end());
    file.insert(file.end(), 500, 0x33);
    std::string path = WriteTempFile("fail-first-of-two.m1v", file);

    FileFaults faults;
    faults.failWrite = 1;
    faults.writeError = ENOSPC;
    faults.noThread = true;
    SetFileFaults(faults);
    Told told;
    PatchSummary summary;
    RunVbv(path, 100, &told, &summary);
    ClearFileFaults();

    const RunEvent *failed = nullptr;
    for (const RunEvent &e : told.events)
        if (e.what == RUN_WRITE_FAILED)
            failed = &e;
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->number, 1u);
    EXPECT_EQ(summary.ending, PATCH_FAILED);
    EXPECT_EQ(summary.unchanged, 1u);
    EXPECT_TRUE(ReadFileBytes(path) == file);
}

}  // namespace
