// The hash's update compiled for AVX2, taken where the processor has it
// (filehash.cpp asks the engine's test of the processor): the same XXH3
// state and result, about twice as fast as the SSE2 code of the baseline.
#include "cli/filehash_avx2.h"

#ifdef QV_HASH_AVX2
#pragma GCC target("avx2")
#include <immintrin.h>
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include <xxhash.h>

void HashUpdateAvx2(void *state, const uint8_t *p, size_t n)
{
    XXH3_64bits_update((XXH3_state_t *)state, p, n);
}
#endif
