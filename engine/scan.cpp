/*
 * Finds MPEG start codes in a buffer, with byte loops that run anywhere and vector loops for x86.
 * Callers come in through two atomic function pointers, SeqSearch and CodeSearch, which at first
 * point at functions that make the choice, store both pointers and then pass the call on. The
 * vector loops test the rarer end of a code for many positions at once, look at single bytes only
 * where that matches, and leave the tail to the plain loops. The choice depends only on the
 * processor and the system, so threads that make their first search together store the same
 * pointers.
 */
#include "engine/scan.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define QV_X86 1
#endif

// Looks at the last byte of a candidate first, since that byte tells how far to jump. With j = 10
// and buf[13] = 47, a match starting at 10, 11, 12 or 13 would need 47 to be B3, 01, 00 or 00, so
// j goes straight to 14.
static uint32_t FindSeqStartPlain(const uint8_t *buf, uint32_t from, uint32_t end)
{
    uint32_t j = from;
    while (j < end) {
        uint8_t last = buf[j + 3];
        if (last == 0xB3) {
            if (buf[j + 2] == 0x01 && buf[j + 1] == 0x00 && buf[j] == 0x00)
                return j;
            j += 4;  // B3 can only be the last byte of a match
        } else if (last > 0x01) {
            j += 4;  // no match can cover buf[j + 3]
        } else {
            // A 00 or 01 here may belong to a match that starts a little later: in 00 00 00 01 B3
            // the first look sees 01, and the code begins at j + 1.
            j += 1;
        }
    }
    // The jumps of four can carry j past end, so end is returned and not j.
    return end;
}

static uint32_t FindStartCodePlain(const uint8_t *buf, uint32_t from, uint32_t end)
{
    uint32_t j = from;
    while (j < end) {
        uint8_t last = buf[j + 2];
        if (last > 0x01)
            j += 3;  // no match can cover buf[j + 2]
        else if (last == 0x01 && buf[j + 1] == 0x00 && buf[j] == 0x00)
            return j;
        else
            j += 1;
    }
    return end;
}

#ifdef QV_X86
#define WIDE_NAME FindSeqStartSse2
#define WIDE_TARGET __attribute__((target("sse2")))
#define WIDE_BYTES 16u
#define WIDE_VECTOR __m128i
#define WIDE_SET1 _mm_set1_epi8
// p points at the 01 byte of the first position, two past its start. The second load is one byte
// further on, so a lane is FF only where 01 and B3 are neighbours.
#define WIDE_PAIRS(p, ones, b3)                                                                \
    _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p)), ones),                 \
                  _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)((p) + 1)), b3))
#define WIDE_OR _mm_or_si128
#define WIDE_MASK(v) (unsigned)_mm_movemask_epi8(v)
#include "engine/scan_wide.inc"
#undef WIDE_NAME
#undef WIDE_TARGET
#undef WIDE_BYTES
#undef WIDE_VECTOR
#undef WIDE_SET1
#undef WIDE_PAIRS
#undef WIDE_OR
#undef WIDE_MASK

// VEX code runs in 32-bit mode too; there the entry realigns the stack, as
// Windows gives a 32-bit thread only four-byte alignment.
#ifdef __i386__
#define QV_REALIGN , force_align_arg_pointer
#else
#define QV_REALIGN
#endif
#define WIDE_NAME FindSeqStartAvx2
#define WIDE_TARGET __attribute__((target("avx2") QV_REALIGN))
#define WIDE_BYTES 32u
#define WIDE_VECTOR __m256i
#define WIDE_SET1 _mm256_set1_epi8
#define WIDE_PAIRS(p, ones, b3)                                                                \
    _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p)), ones),        \
                     _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)((p) + 1)), b3))
#define WIDE_OR _mm256_or_si256
// With 32 lanes the last one lands in the sign bit of the int; the cast keeps the bits - 1 of the
// match loops in unsigned arithmetic.
#define WIDE_MASK(v) (unsigned)_mm256_movemask_epi8(v)
#include "engine/scan_wide.inc"

// Any start code: the 01 and the zero before it tested for 32 positions at
// a time, four vectors a round, the first zero only where both match.
#define QV_CODE_PAIRS(at)                                                                      \
    _mm256_and_si256(                                                                          \
        _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(buf + (at) + 1)), zero),        \
        _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(buf + (at) + 2)), one))

// Walks the set bits from the lowest up, so the first hit is the earliest position. For j = 100
// and bits 0x12 it tests buf[101], then buf[104].
static inline uint32_t CodeMatch(const uint8_t *buf, uint32_t j, unsigned bits, uint32_t *at)
{
    while (bits) {
        uint32_t p = j + (uint32_t)__builtin_ctz(bits);
        if (buf[p] == 0x00) {
            *at = p;
            return 1;
        }
        bits &= bits - 1;
    }
    return 0;
}

__attribute__((target("avx2") QV_REALIGN)) static uint32_t
FindStartCodeAvx2(const uint8_t *buf, uint32_t from, uint32_t end)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(0x01);
    uint32_t j = from;
    // Positions j..j+127 need bytes up to j+129, all before end + 2.
    while (j < end && end - j >= 128) {
        __m256i v0 = QV_CODE_PAIRS(j), v1 = QV_CODE_PAIRS(j + 32);
        __m256i v2 = QV_CODE_PAIRS(j + 64), v3 = QV_CODE_PAIRS(j + 96);
        // testz gives 1 when the AND of its operands is zero; with the same value twice that means
        // no lane matched in all 128 positions.
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(v0, v1), _mm256_or_si256(v2, v3)),
                                _mm256_or_si256(_mm256_or_si256(v0, v1),
                                                _mm256_or_si256(v2, v3)))) {
            uint32_t at;
            // The order of the four calls matters: the vectors are tried by rising position and ||
            // stops at the first hit, which keeps the result the lowest match.
            if (CodeMatch(buf, j, (unsigned)_mm256_movemask_epi8(v0), &at) ||
                CodeMatch(buf, j + 32, (unsigned)_mm256_movemask_epi8(v1), &at) ||
                CodeMatch(buf, j + 64, (unsigned)_mm256_movemask_epi8(v2), &at) ||
                CodeMatch(buf, j + 96, (unsigned)_mm256_movemask_epi8(v3), &at))
                return at;
        }
        j += 128;
    }
    // Up to 127 positions are left here; whole vectors take them 32 at a time and the plain loop
    // gets fewer than 32.
    while (j < end && end - j >= 32) {
        uint32_t at;
        if (CodeMatch(buf, j, (unsigned)_mm256_movemask_epi8(QV_CODE_PAIRS(j)), &at))
            return at;
        j += 32;
    }
    return j < end ? FindStartCodePlain(buf, j, end) : end;
}
#undef QV_CODE_PAIRS

// AVX2 also needs the OS to save the YMM registers on a thread switch
// (OSXSAVE, then XGETBV).
unsigned SupportedSeqSearches()
{
    unsigned a, b, c, d, found = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    if (d & bit_SSE2)
        found |= SEQ_SEARCH_SSE2;
    bool osSavesYmm = false;
    if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
        unsigned lo, hi;
        // XGETBV is an invalid instruction unless the system has set OSXSAVE, hence the test
        // before it.
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        osSavesYmm = (lo & 6) == 6;  // XMM and YMM state
    }
    // This call overwrites a to d, so the bits of leaf 1 must have been used by now.
    if (osSavesYmm && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2))
        found |= SEQ_SEARCH_AVX2;
    return found;
}
#else
unsigned SupportedSeqSearches()
{
    return 0;
}
#endif

// Both pointers are stored on each path. The return value speaks for SeqSearch alone: with only
// SEQ_SEARCH_SSE2 allowed, CodeSearch gets the plain loop, as it has no SSE2 form.
unsigned ChooseSeqSearch(unsigned allowed)
{
    unsigned usable = SupportedSeqSearches() & allowed;
#ifdef QV_X86
    CodeSearch.store(usable & SEQ_SEARCH_AVX2 ? FindStartCodeAvx2 : FindStartCodePlain);
    if (usable & SEQ_SEARCH_AVX2) {
        SeqSearch.store(FindSeqStartAvx2);
        return SEQ_SEARCH_AVX2;
    }
    if (usable & SEQ_SEARCH_SSE2) {
        SeqSearch.store(FindSeqStartSse2);
        return SEQ_SEARCH_SSE2;
    }
#endif
    (void)usable;
    CodeSearch.store(FindStartCodePlain);
    SeqSearch.store(FindSeqStartPlain);
    return 0;
}

const char *SeqSearchName(unsigned search)
{
    return search == SEQ_SEARCH_AVX2 ? "avx2" : search == SEQ_SEARCH_SSE2 ? "sse2" : "plain";
}

// The first search chooses, then hands on.
static uint32_t FirstSearch(const uint8_t *buf, uint32_t from, uint32_t end)
{
    ChooseSeqSearch(SEQ_SEARCH_ALL);
    // The pointer is read again after the choice; it no longer holds this function, so the call
    // cannot recurse.
    return SeqSearch.load()(buf, from, end);
}

// Constant initialization: the pointer is set before any dynamic initializer runs, so a search
// made from one finds it ready.
std::atomic<SeqSearchFn> SeqSearch(FirstSearch);

static uint32_t FirstCodeSearch(const uint8_t *buf, uint32_t from, uint32_t end)
{
    ChooseSeqSearch(SEQ_SEARCH_ALL);
    return CodeSearch.load()(buf, from, end);
}

std::atomic<SeqSearchFn> CodeSearch(FirstCodeSearch);
