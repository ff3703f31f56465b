// The start-code searches: the one place that searches a buffer for
// 00 00 01 B3, and for any start code (the picture layer's). Others only
// test a position already known (IsSeqStartCode, the assembler's check of
// a code cut by a packet header). The searches are chosen once per
// process, on first use, from what the processor and the operating system
// support.
#ifndef QV_SCAN_H
#define QV_SCAN_H

#include <atomic>
#include <stdint.h>

typedef uint32_t (*SeqSearchFn)(const uint8_t *buf, uint32_t from, uint32_t end);
extern std::atomic<SeqSearchFn> SeqSearch;

// First position j in [from, end) where buf[j..j+3] is 00 00 01 B3, or end when
// there is none. The caller guarantees that buf[end + 2] may be read.
inline uint32_t FindSeqStart(const uint8_t *buf, uint32_t from, uint32_t end)
{
    return SeqSearch.load(std::memory_order_relaxed)(buf, from, end);
}

extern std::atomic<SeqSearchFn> CodeSearch;

// First position j in [from, end) where buf[j..j+2] is 00 00 01, or end when
// there is none. The caller guarantees that buf[end + 1] may be read.
inline uint32_t FindStartCode(const uint8_t *buf, uint32_t from, uint32_t end)
{
    return CodeSearch.load(std::memory_order_relaxed)(buf, from, end);
}

// Searches by the instructions they need: the plain loop needs none.
enum { SEQ_SEARCH_SSE2 = 1, SEQ_SEARCH_AVX2 = 2, SEQ_SEARCH_ALL = 3 };

// The searches this processor and OS can run, as SEQ_SEARCH_ bits (the
// undo record's hash asks it too).
unsigned SupportedSeqSearches();

// Sets SeqSearch and CodeSearch to the widest searches that this processor
// and OS support and allowed permits; returns SeqSearch's SEQ_SEARCH_ bit
// (0 for the plain loop). The first search calls it with SEQ_SEARCH_ALL.
unsigned ChooseSeqSearch(unsigned allowed);

// "plain", "sse2" or "avx2", for a SEQ_SEARCH_ bit.
const char *SeqSearchName(unsigned search);

#endif
