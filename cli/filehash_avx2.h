// The hash's AVX2 update (filehash_avx2.cpp), on x86-64 outside Windows.
#ifndef QV_CLI_FILEHASH_AVX2_H
#define QV_CLI_FILEHASH_AVX2_H

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__) && !defined(_WIN32)
#define QV_HASH_AVX2
// XXH3_64bits_update on state, an XXH3_state_t.
void HashUpdateAvx2(void *state, const uint8_t *p, size_t n);
#endif

#endif
