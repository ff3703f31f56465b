// The start-code search against a plain forward comparison, on buffers dense
// with start-code material.
#include "engine/scan.h"

#include <gtest/gtest.h>
#include <random>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace {

typedef uint32_t (*FindFn)(const uint8_t *, uint32_t, uint32_t);

// Every j in [from, end) where 00 00 01 B3 begins (any start code: 00 00
// 01), in order.
std::vector<uint32_t> ReferenceMatches(const uint8_t *buf, uint32_t from, uint32_t end,
                                       bool anyCode = false)
{
    std::vector<uint32_t> found;
    for (uint32_t j = from; j < end; j++)
        if (buf[j] == 0x00 && buf[j + 1] == 0x00 && buf[j + 2] == 0x01 &&
            (anyCode || buf[j + 3] == 0xB3))
            found.push_back(j);
    return found;
}

std::vector<uint32_t> FoundMatches(FindFn find, const uint8_t *buf, uint32_t from, uint32_t end)
{
    std::vector<uint32_t> found;
    for (uint32_t j = find(buf, from, end); j < end; j = find(buf, j + 1, end)) {
        found.push_back(j);
        if (found.size() > end)
            break;  // a search that does not advance
    }
    return found;
}

// Runs of zeros, 01, B3, whole and cut start codes, other start codes and
// random bytes.
void FillDense(std::mt19937 &rng, uint8_t *buf, size_t len)
{
    static const uint8_t pieces[][6] = {
        {1, 0x00},  {1, 0x01}, {1, 0xB3}, {4, 0x00, 0x00, 0x01, 0xB3},
        {5, 0x00, 0x00, 0x00, 0x01, 0xB3}, {3, 0x00, 0x01, 0xB3}, {3, 0x00, 0x00, 0x01},
        {4, 0x00, 0x00, 0x01, 0xB5}, {2, 0x01, 0xB3}, {4, 0x00, 0x00, 0x01, 0x00},
    };
    const int count = (int)(sizeof pieces / sizeof pieces[0]);
    size_t i = 0;
    while (i < len) {
        int pick = (int)(rng() % (count + 3));
        if (pick >= count) {
            buf[i++] = (uint8_t)rng();
            continue;
        }
        for (int k = 1; k <= pieces[pick][0] && i < len; k++)
            buf[i++] = pieces[pick][k];
    }
}

void CheckSearch(FindFn find, const char *name, bool anyCode = false)
{
    std::mt19937 rng(20240613u);
    for (int round = 0; round < 3000; round++) {
        uint32_t len = round < 2000 ? 3 + rng() % 300 : 3 + rng() % 5000;
        // The buffer ends right after the last byte the search may read
        // (buf[end + 2], any start code's buf[end + 1]), at every
        // alignment, so an over-read is caught.
        uint32_t align = rng() % 16;
        std::vector<uint8_t> storage(align + len);
        uint8_t *buf = storage.data() + align;
        FillDense(rng, buf, len);
        uint32_t end = len - (anyCode ? 2 : 3);
        uint32_t from = (rng() % 4 == 0 || end == 0) ? 0 : rng() % (end + 1);
        std::vector<uint8_t> before(buf, buf + len);
        std::vector<uint32_t> expected = ReferenceMatches(buf, from, end, anyCode);
        ASSERT_EQ(FoundMatches(find, buf, from, end), expected)
            << name << " round " << round << " len " << len << " from " << from;
        ASSERT_TRUE(memcmp(before.data(), buf, len) == 0);
    }
}

// Runs check once with each search this processor has, chosen as the
// process chooses it but from fewer kinds, and leaves the widest chosen.
template <class Check> void ForEverySearch(Check check)
{
    const unsigned allowed[] = {0, SEQ_SEARCH_SSE2, SEQ_SEARCH_ALL};
    unsigned last = ~0u;
    for (unsigned mask : allowed) {
        unsigned chosen = ChooseSeqSearch(mask);
        EXPECT_EQ(chosen & ~mask, 0u) << "a search outside the mask";
        if (chosen == last)
            continue;  // the processor lacks the wider one
        last = chosen;
        SCOPED_TRACE(SeqSearchName(chosen));
        check(SeqSearchName(chosen));
    }
    ChooseSeqSearch(SEQ_SEARCH_ALL);
}

TEST(FindSeqStart, EverySearchAgreesWithForwardComparisonOnDenseData)
{
    ForEverySearch([](const char *name) { CheckSearch(FindSeqStart, name); });
}

TEST(FindStartCode, EverySearchAgreesWithForwardComparisonOnDenseData)
{
    ForEverySearch([](const char *name) { CheckSearch(FindStartCode, name, true); });
}

// The plain loop is always there; x86 processors since the Pentium 4 have
// SSE2, so a build for them that chose none would have lost its detection.
TEST(FindSeqStart, TheProcessChoosesItsWidestSearch)
{
    EXPECT_STREQ(SeqSearchName(ChooseSeqSearch(0)), "plain");
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_NE(ChooseSeqSearch(SEQ_SEARCH_SSE2), 0u);
#endif
    unsigned widest = ChooseSeqSearch(SEQ_SEARCH_ALL);
    EXPECT_GE(widest, ChooseSeqSearch(SEQ_SEARCH_SSE2));
#if defined(__i386__) || defined(__x86_64__)
    // The compiler's own view of the processor, apart from the program's
    // CPUID reading: where it has AVX2 (and the OS keeps its registers, as
    // every OS that runs this does), the 32-bit build uses it too.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_EQ(widest, (unsigned)SEQ_SEARCH_AVX2);
    }
#endif
    ChooseSeqSearch(SEQ_SEARCH_ALL);
}

struct EdgeCase {
    uint32_t size;  // bytes of the buffer
    uint32_t end;   // the search range is [from, end); buf[end + 2] is the last byte it may read
    uint32_t at;    // where the one start code is put
    uint32_t from;
    uint32_t expect;
};

TEST(FindSeqStart, LimitsOfTheSearchRange)
{
    const EdgeCase cases[] = {
        {4, 1, 0, 0, 0},          // the smallest range
        {7, 4, 3, 0, 3},          // at end - 1: found
        {201, 197, 197, 0, 197},  // at end: not found, even though its bytes are there
        {200, 197, 196, 0, 196},  // last position, after the vector loop
        {200, 197, 130, 0, 130},  // inside a later 64-byte block
        {200, 197, 130, 131, 197},
        {200, 197, 63, 63, 63},
        {200, 197, 64, 0, 64},
        {200, 197, 127, 0, 127},   // last of a 128-position round
        {400, 397, 300, 129, 300},
        {200, 197, 10, 197, 197},  // from at end
        {200, 197, 10, 250, 197},  // from past end
    };
    ForEverySearch([&](const char *) {
        for (const EdgeCase &c : cases) {
            std::vector<uint8_t> buf(c.size, 0x00);  // zeros: the 00 00 prefix is everywhere
            const uint8_t code[4] = {0x00, 0x00, 0x01, 0xB3};
            memcpy(buf.data() + c.at, code, 4);
            EXPECT_EQ(FindSeqStart(buf.data(), c.from, c.end), c.expect)
                << "size " << c.size << " at " << c.at << " from " << c.from;
        }
    });
}

}  // namespace
