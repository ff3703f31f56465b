#ifndef QV_SCAN_H
#define QV_SCAN_H

#include <stdint.h>

// First position j in [from, end) where buf[j..j+3] is 00 00 01 B3, or end when
// there is none. The caller guarantees that buf[end + 2] may be read.
uint32_t FindSeqStart(const uint8_t *buf, uint32_t from, uint32_t end);

// The same search without vector instructions, for processors without SSE2.
uint32_t FindSeqStartPlain(const uint8_t *buf, uint32_t from, uint32_t end);

// Every search this processor can run (plain first), for tests and benchmarks.
struct SeqSearch {
    const char *name;
    uint32_t (*find)(const uint8_t *buf, uint32_t from, uint32_t end);
};
int SeqSearches(const SeqSearch **table);

#endif
