// The undo record's hash, fed chunk by chunk through whichever update this
// processor takes, is XXH3-64 of the bytes: the value records of every
// build hold and undo compares.
#include "cli/filehash.h"
#include "engine/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

TEST(FileHash, ChunksGiveTheOneShotXxh3OfTheBytes)
{
    std::mt19937_64 next(20261230);
    std::vector<uint8_t> bytes(3 * 1000 * 1000 + 17);
    for (uint8_t &b : bytes)
        b = (uint8_t)next();
    const uint64_t expected = XXH3_64bits(bytes.data(), bytes.size());
    // Chunks of odd sizes, each repeating the tail of the one before, as a
    // run's chunks do.
    static FileHash hash;
    HashBegin(&hash);
    uint64_t at = 0;
    for (uint32_t n : {1u, 63u, 64u, 65u, 1000u, 262144u, 4095u}) {
        while (at < bytes.size()) {
            uint64_t from = at > 7 ? at - 7 : 0;
            uint32_t len = (uint32_t)std::min<uint64_t>(n + (at - from), bytes.size() - from);
            ASSERT_TRUE(HashChunk(&hash, from, bytes.data() + from, len));
            at = from + len;
            if (n != 262144u)
                break;  // a few of each small size, then the rest in whole chunks
        }
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(HashEnd(&hash), expected)
        << "with the " << ((SupportedSeqSearches() & SEQ_SEARCH_AVX2) ? "AVX2" : "baseline")
        << " update";
}

}  // namespace
