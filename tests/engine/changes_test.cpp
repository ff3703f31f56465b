// The picture layer's writer: clusters read back and checked before they
// are written, spans written as handed, groups landed in order on the
// writer's thread, and everything put back whether it landed or not. Each
// file is compared whole with an expectation built here.
#include "engine/changes.h"
#include "engine/fileio.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + 3);
    return b;
}

// Changes every stride bytes from first on, each byte's new value its old one plus one.
std::vector<ByteChange> Spread(const Bytes &file, uint64_t first, uint64_t stride, size_t count)
{
    std::vector<ByteChange> c;
    for (size_t i = 0; i < count; i++) {
        uint64_t pos = first + i * stride;
        c.push_back({pos, file[pos], (uint8_t)(file[pos] + 1)});
    }
    return c;
}

Bytes Applied(Bytes file, const std::vector<ByteChange> &changes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        file[changes[i].pos] = changes[i].now;
    return file;
}

TEST(WriteChanges, ChecksEachClusterAndStopsAtOneThatChangedUnderIt)
{
    Bytes original = Pattern(5000);
    // Clusters: three changes within a span, one far on, two more; the
    // fifth change's byte no longer holds what was read.
    std::vector<ByteChange> c = Spread(original, 10, 40, 3);
    c.push_back({2000, original[2000], 0xEE});
    c.push_back({4000, original[4000], 0x01});
    c.push_back({4100, original[4100], 0x02});
    Bytes tampered = original;
    tampered[4000] ^= 0xFF;
    std::string path = WriteTempFile("changes_check.bin", tampered);
    FileHandle f = FileOpenReadWrite(path.c_str());
    ASSERT_NE(f, NO_FILE);
    uint32_t error = 0;
    EXPECT_EQ(WriteChanges(f, tampered.size(), c.data(), (uint32_t)c.size(), &error), 4u);
    EXPECT_EQ(error, FILE_ERROR_BYTES_CHANGED);
    FileClose(f);
    EXPECT_EQ(ReadFileBytes(path), Applied(tampered, c, 4));  // 4100 shares the failed cluster
}

TEST(WriteChanges, NothingAtOrPastTheSizeGiven)
{
    Bytes original = Pattern(300);
    std::vector<ByteChange> c = {{150, original[150], 9}, {299, original[299], 9}};
    std::string path = WriteTempFile("changes_size.bin", original);
    FileHandle f = FileOpenReadWrite(path.c_str());
    uint32_t error = 0;
    EXPECT_EQ(WriteChanges(f, 299, c.data(), 2, &error), 0u);  // one cluster, past 299
    EXPECT_EQ(error, FILE_ERROR_SIZE_CHANGED);
    FileClose(f);
    EXPECT_EQ(ReadFileBytes(path), original);
}

TEST(PutBackChanges, RestoresWhatLandedAndLeavesWhatDidNot)
{
    Bytes original = Pattern(20000);
    std::vector<ByteChange> c = Spread(original, 5, 97, 200);
    // The first 120 landed; the rest never did.
    std::string path = WriteTempFile("changes_back.bin", Applied(original, c, 120));
    FileHandle f = FileOpenReadWrite(path.c_str());
    uint32_t error = 0;
    EXPECT_EQ(PutBackChanges(f, original.size(), c.data(), (uint32_t)c.size(), &error), 200u);
    FileClose(f);
    EXPECT_EQ(ReadFileBytes(path), original);
}

TEST(PutBackChanges, AByteOfAThirdValueStopsItThere)
{
    Bytes original = Pattern(20000);
    std::vector<ByteChange> c = Spread(original, 5, 1000, 20);
    Bytes landed = Applied(original, c, 20);
    landed[c[10].pos] = (uint8_t)(c[10].was + 2);  // another program's byte
    std::string path = WriteTempFile("changes_third.bin", landed);
    FileHandle f = FileOpenReadWrite(path.c_str());
    uint32_t error = 0;
    EXPECT_EQ(PutBackChanges(f, original.size(), c.data(), (uint32_t)c.size(), &error), 9u);
    EXPECT_EQ(error, FILE_ERROR_BYTES_CHANGED);
    FileClose(f);
    Bytes want = Applied(original, c, 11);  // the last nine put back, the rest as they were
    want[c[10].pos] = (uint8_t)(c[10].was + 2);
    EXPECT_EQ(ReadFileBytes(path), want);
}

static ChangeWriter Writer;  // large: not on the stack

// Spans and checked changes, many groups' worth, land in the order handed
// on the writer's thread; a checked change sees what the spans before it
// wrote.
TEST(ChangeWriter, LandsSpansAndCheckedChangesInOrder)
{
    Bytes original = Pattern(3 * CHANGE_ITEMS_MAX * 64);
    Bytes want = original;
    std::string path = WriteTempFile("changes_writer.bin", original);
    FileHandle f = FileOpenReadWrite(path.c_str());
    ASSERT_NE(f, NO_FILE);
    ChangeWriterOpen(Writer, f, original.size());
    for (uint32_t i = 0; i < 3 * CHANGE_ITEMS_MAX; i++) {
        uint64_t pos = (uint64_t)i * 64;
        uint8_t span[20];
        for (int k = 0; k < 20; k++)
            span[k] = (uint8_t)(original[pos + k] ^ (k % 3 == 0 ? 0x5A : 0));
        memcpy(&want[pos], span, 20);
        ChangeWriterSpan(Writer, pos, span, 20);
        if (i % 5 == 0) {
            // A byte the span just wrote, changed again and checked against it.
            ByteChange c = {pos + 3, span[3], (uint8_t)(span[3] + 1)};
            want[pos + 3] = c.now;
            ChangeWriterChange(Writer, c);
        }
        if (i % 100 == 0)
            ChangeWriterHand(Writer);
    }
    EXPECT_TRUE(ChangeWriterLand(Writer));
    ChangeWriterClose(Writer);
    FileClose(f);
    EXPECT_EQ(ReadFileBytes(path), want);
}

TEST(ChangeWriter, AFailedWriteStopsEveryLaterOne)
{
    Bytes original = Pattern(CHANGE_ITEMS_MAX * 8);
    std::string path = WriteTempFile("changes_fail.bin", original);
    FileHandle f = FileOpenReadWrite(path.c_str());
    // The size given is past the file's: a span there fails, and none after it lands.
    ChangeWriterOpen(Writer, f, original.size());
    uint8_t one = 0xAB;
    Bytes want = original;
    for (uint32_t i = 0; i < CHANGE_ITEMS_MAX; i++) {
        ChangeWriterSpan(Writer, i, &one, 1);
        want[i] = one;
    }
    ChangeWriterChange(Writer, {original.size() + 10, 0, 1});  // past the end
    for (uint32_t i = 0; i < 100; i++)
        ChangeWriterSpan(Writer, CHANGE_ITEMS_MAX + i, &one, 1);
    EXPECT_FALSE(ChangeWriterLand(Writer));
    EXPECT_EQ(Writer.error, FILE_ERROR_SIZE_CHANGED);
    ChangeWriterClose(Writer);
    FileClose(f);
    EXPECT_EQ(ReadFileBytes(path), want);
}

}  // namespace
