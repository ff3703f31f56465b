// The start-code search. A sequence header start code ends in 01 B3; the
// vector loops test those two bytes for 16 or 32 positions at a time and
// check the two zeros only where both match (once in 64 KiB of random data).
#include "scan.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define QV_HAVE_SSE2_PATH 1
#endif
// AVX2 only for 64-bit builds: 32-bit Windows does not keep the stack aligned
// for 32-byte vectors.
#if defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define QV_HAVE_AVX2_PATH 1
#endif

uint32_t FindSeqStartPlain(const uint8_t *buf, uint32_t from, uint32_t end)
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
            j += 1;
        }
    }
    return end;
}

#ifdef QV_HAVE_SSE2_PATH
__attribute__((target("sse2")))
static uint32_t FindSeqStartSse2(const uint8_t *buf, uint32_t from, uint32_t end)
{
    const __m128i ones = _mm_set1_epi8(0x01);
    const __m128i b3 = _mm_set1_epi8((char)0xB3);
    // Loads of the 01 bytes aligned, as in the AVX2 loop.
    uint32_t j = from + (uint32_t)((0u - ((uintptr_t)buf + from + 2)) & 15);
    if (j >= end || end - j < 64)
        return FindSeqStartPlain(buf, from, end);
    uint32_t head = FindSeqStartPlain(buf, from, j);
    if (head < j)
        return head;
    // Positions j..j+63 need bytes up to j+66, all before end + 3.
    while (end - j >= 64) {
        const uint8_t *p = buf + j + 2;
        __m128i m0 = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 0)), ones),
                                   _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 1)), b3));
        __m128i m1 = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 16)), ones),
                                   _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 17)), b3));
        __m128i m2 = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 32)), ones),
                                   _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 33)), b3));
        __m128i m3 = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 48)), ones),
                                   _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 49)), b3));
        __m128i any = _mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3));
        if (_mm_movemask_epi8(any) != 0) {
            __m128i masks[4] = {m0, m1, m2, m3};
            for (int k = 0; k < 4; k++) {
                unsigned bits = (unsigned)_mm_movemask_epi8(masks[k]);
                while (bits) {
                    uint32_t at = j + 16u * (uint32_t)k + (uint32_t)__builtin_ctz(bits);
                    if (buf[at] == 0x00 && buf[at + 1] == 0x00)
                        return at;
                    bits &= bits - 1;
                }
            }
        }
        j += 64;
    }
    return FindSeqStartPlain(buf, j, end);
}

#ifdef QV_HAVE_AVX2_PATH
// Twice the width and 128 positions per round: the scan then keeps up with
// a read from the page cache.
__attribute__((target("avx2")))
static uint32_t FindSeqStartAvx2(const uint8_t *buf, uint32_t from, uint32_t end)
{
    const __m256i ones = _mm256_set1_epi8(0x01);
    const __m256i b3 = _mm256_set1_epi8((char)0xB3);
    // Start where the loads of the 01 bytes are aligned: half as many of
    // the loads then cross a cache line (measured: the run's scan cost fell
    // by about a third).
    uint32_t j = from + (uint32_t)((0u - ((uintptr_t)buf + from + 2)) & 31);
    if (j >= end || end - j < 128)
        return FindSeqStartSse2(buf, from, end);
    uint32_t head = FindSeqStartSse2(buf, from, j);
    if (head < j)
        return head;
    // Positions j..j+127 need bytes up to j+130, all before end + 3.
    while (end - j >= 128) {
        const uint8_t *p = buf + j + 2;
        __m256i m0 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 0)), ones),
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 1)), b3));
        __m256i m1 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 32)), ones),
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 33)), b3));
        __m256i m2 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 64)), ones),
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 65)), b3));
        __m256i m3 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 96)), ones),
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 97)), b3));
        __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
        if (!_mm256_testz_si256(any, any)) {
            __m256i masks[4] = {m0, m1, m2, m3};
            for (int k = 0; k < 4; k++) {
                unsigned bits = (unsigned)_mm256_movemask_epi8(masks[k]);
                while (bits) {
                    uint32_t at = j + 32u * (uint32_t)k + (uint32_t)__builtin_ctz(bits);
                    if (buf[at] == 0x00 && buf[at + 1] == 0x00)
                        return at;
                    bits &= bits - 1;
                }
            }
        }
        j += 128;
    }
    return FindSeqStartSse2(buf, j, end);
}

static bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

static const bool UseAvx2 = HasAvx2();
#endif

static bool HasSse2()
{
#if defined(__x86_64__) || defined(__SSE2__)
    return true;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#endif
}

static const bool UseSse2 = HasSse2();
#endif

uint32_t FindSeqStart(const uint8_t *buf, uint32_t from, uint32_t end)
{
    if (from >= end)
        return end;
#ifdef QV_HAVE_AVX2_PATH
    if (UseAvx2)
        return FindSeqStartAvx2(buf, from, end);
#endif
#ifdef QV_HAVE_SSE2_PATH
    if (UseSse2)
        return FindSeqStartSse2(buf, from, end);
#endif
    return FindSeqStartPlain(buf, from, end);
}

static uint32_t FindSeqStartFrom(uint32_t (*find)(const uint8_t *, uint32_t, uint32_t),
                                 const uint8_t *buf, uint32_t from, uint32_t end)
{
    return from >= end ? end : find(buf, from, end);
}

#ifdef QV_HAVE_SSE2_PATH
static uint32_t SearchSse2(const uint8_t *buf, uint32_t from, uint32_t end)
{
    return FindSeqStartFrom(FindSeqStartSse2, buf, from, end);
}
#endif
#ifdef QV_HAVE_AVX2_PATH
static uint32_t SearchAvx2(const uint8_t *buf, uint32_t from, uint32_t end)
{
    return FindSeqStartFrom(FindSeqStartAvx2, buf, from, end);
}
#endif

static SeqSearch g_searches[3];

static int ListSearches()
{
    int count = 0;
    g_searches[count++] = {"plain", FindSeqStartPlain};
#ifdef QV_HAVE_SSE2_PATH
    if (UseSse2)
        g_searches[count++] = {"sse2", SearchSse2};
#endif
#ifdef QV_HAVE_AVX2_PATH
    if (UseAvx2)
        g_searches[count++] = {"avx2", SearchAvx2};
#endif
    return count;
}

int SeqSearches(const SeqSearch **table)
{
    static const int count = ListSearches();
    *table = g_searches;
    return count;
}
