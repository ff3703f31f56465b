// The words qvpatch reads values in, beyond plain numbers.
#ifndef QV_CLI_WORDS_H
#define QV_CLI_WORDS_H

#include <stdint.h>

// frame_rate_code by the names a rate is given with: the name shown
// ("25", "29.97"), the rate to two or three decimals ("23.98", "25.000")
// or as an exact fraction ("30000/1001", "25/1"); 0 for none.
uint32_t FrameRateCodeFor(const char *name);

#endif
