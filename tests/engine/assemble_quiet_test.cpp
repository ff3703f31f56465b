// The assembler's short way (AssembleQuiet) against its call: on every
// range it takes, the call would have found no header and left the same
// tail and search place; where it declines, it has changed nothing. The
// bytes are drawn mostly from 00, 01 and B3, so ranges end in every part
// of a start code and codes are cut at every place.
#include "engine/assemble.h"

#include "tests/support/testutil.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

int Count(void *ctx, const uint8_t *, const uint64_t *, uint32_t)
{
    ++*(int *)ctx;
    return EMIT_OK;
}

bool SameTail(const VideoTail &a, const VideoTail &b)
{
    if (a.len != b.len || a.waiting != b.waiting)
        return false;
    for (uint32_t i = 0; i < a.len; i++)
        if (a.bytes[i] != b.bytes[i] || a.pos[i] != b.pos[i])
            return false;
    return true;
}

uint8_t CodeByte(std::mt19937 &rng, bool dense)
{
    static const uint8_t pick[] = {0x00, 0x00, 0x00, 0x01, 0xB3, 0x47};
    if (dense || rng() % 3 != 0)
        return pick[rng() % sizeof pick];
    return (uint8_t)rng();
}

TEST(AssembleQuiet, TakesOnlyRangesTheCallWouldFindNothingIn)
{
    static VideoTail tail, copy;
    uint64_t taken = 0, declined = 0, found = 0;
    for (uint32_t seed = 1; seed <= 300; seed++) {
        std::mt19937 rng(seed);
        for (bool extensions : {false, true}) {
            memset(&tail, 0, sizeof tail);
            uint64_t fileBase = 0;
            for (int b = 0; b < 4; b++) {
                Bytes buf(600 + rng() % 1500);
                bool dense = seed % 3 == 0;
                for (uint8_t &x : buf)
                    x = CodeByte(rng, dense);
                // A few real headers too, some cut by a range's end.
                for (int h = 0; h < 3; h++) {
                    Bytes header = SeqHeaderBytes(720, 576, 2, 3, 9000 + h);
                    size_t at = rng() % (buf.size() - header.size());
                    std::copy(header.begin(), header.end(), buf.begin() + at);
                }
                int emitted = 0;
                Assembly as;
                AssemblyInit(as, buf.data(), (uint32_t)buf.size(), Count, &emitted, extensions);
                uint32_t at = 0;
                while (at < buf.size()) {
                    at += rng() % 4;  // bytes of other packets between ranges
                    uint32_t len = seed % 2 ? 184 : 1 + rng() % 60;
                    if (at + len > buf.size())
                        break;
                    copy = tail;
                    Assembly before = as;
                    int emittedBefore = emitted;
                    uint64_t base = fileBase + at;
                    bool quiet = AssembleQuiet(as, tail, at, len, base);
                    if (!quiet) {
                        declined++;
                        EXPECT_TRUE(SameTail(tail, copy)) << seed;
                        EXPECT_EQ(as.next, before.next) << seed;
                        ASSERT_EQ(AssembleVideo(as, tail, at, len, base), EMIT_OK);
                        found += emitted - emittedBefore;
                    } else {
                        taken++;
                        VideoTail &called = copy;
                        Assembly other = before;
                        ASSERT_EQ(AssembleVideo(other, called, at, len, base), EMIT_OK);
                        EXPECT_EQ(emitted, emittedBefore) << seed << " at " << at;
                        EXPECT_TRUE(SameTail(tail, called)) << seed << " at " << at;
                        EXPECT_EQ(as.next, other.next) << seed << " at " << at;
                    }
                    at += len;
                }
                ASSERT_EQ(AssemblyFinish(as, tail, false), EMIT_OK);
                fileBase += buf.size();
            }
        }
    }
    // Both ways were taken often, and headers were found.
    EXPECT_GT(taken, 1000u);
    EXPECT_GT(declined, 1000u);
    EXPECT_GT(found, 100u);
}

// The cases the short way must decline, each alone.
TEST(AssembleQuiet, DeclinesWhereAHeaderMayBegin)
{
    Bytes buf(400, 0x55);
    Bytes header = SeqHeaderBytes(720, 576, 2, 3, 9000);
    struct Case {
        const char *what;
        uint32_t headerAt;  // where a header lies in buf, or 0 for none
        Bytes tail;         // the tail carried in
        bool quiet;
    } cases[] = {
        {"nothing", 0, {}, true},
        {"a header in the range", 150, {}, false},
        {"a header whose code ends the range", 196, {}, false},
        {"a header after the range", 205, {}, true},
        {"a tail of 00 00 01 without B3 after it", 0, {0x00, 0x00, 0x01}, true},
        {"a tail of 00 that begins no code", 0, {0x00}, true},
    };
    for (const Case &c : cases) {
        Bytes b = buf;
        if (c.headerAt)
            std::copy(header.begin(), header.end(), b.begin() + c.headerAt);
        static VideoTail tail;
        memset(&tail, 0, sizeof tail);
        tail.len = (uint32_t)c.tail.size();
        std::copy(c.tail.begin(), c.tail.end(), tail.bytes);
        int emitted = 0;
        Assembly as;
        AssemblyInit(as, b.data(), (uint32_t)b.size(), Count, &emitted);
        EXPECT_EQ(AssembleQuiet(as, tail, 16, 184, 16), c.quiet) << c.what;
    }
    // A tail that the range's first byte makes a code: 00 00 01 then B3.
    Bytes b = buf;
    b[16] = 0xB3;
    static VideoTail tail;
    memset(&tail, 0, sizeof tail);
    tail.len = 3;
    tail.bytes[0] = tail.bytes[1] = 0x00;
    tail.bytes[2] = 0x01;
    int emitted = 0;
    Assembly as;
    AssemblyInit(as, b.data(), (uint32_t)b.size(), Count, &emitted);
    EXPECT_FALSE(AssembleQuiet(as, tail, 16, 184, 16));
    // A site waiting for its extensions.
    tail.len = 0;
    tail.waiting = 12;
    EXPECT_FALSE(AssembleQuiet(as, tail, 16, 184, 16));
    // A range that ends in the buffer's last eleven bytes, which the search
    // leaves to the next buffer: a code there is seen by the call alone.
    tail.waiting = 0;
    std::copy(header.begin(), header.begin() + 6, b.begin() + 400 - 8);
    AssemblyInit(as, b.data(), (uint32_t)b.size(), Count, &emitted);
    EXPECT_FALSE(AssembleQuiet(as, tail, 400 - 2 - 184, 184, 0));
    EXPECT_TRUE(AssembleQuiet(as, tail, 400 - 11 - 184, 184, 0));
}

}  // namespace
