// The start-code search. A sequence header start code ends in 01 B3; the
// vector loop tests those two bytes for 16 positions at a time and checks
// the two zeros only where both match (once in 64 KiB of random data).
#include "scan.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define QV_HAVE_SSE2_PATH 1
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
    uint32_t j = from;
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
#ifdef QV_HAVE_SSE2_PATH
    if (UseSse2)
        return FindSeqStartSse2(buf, from, end);
#endif
    return FindSeqStartPlain(buf, from, end);
}
