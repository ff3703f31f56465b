// The vector loop of the start-code search, written once for both widths:
// scan.cpp includes it once per width, with WIDE_NAME, WIDE_TARGET,
// WIDE_BYTES, WIDE_VECTOR, WIDE_SET1, WIDE_PAIRS (01 B3 at each position of
// p - 2), WIDE_OR and WIDE_MASK defined.
//
// A sequence header start code ends in 01 B3; the loop tests those two
// bytes for WIDE_BYTES positions at a time, four vectors a round, and
// checks the two zeros only where both match (once in 64 KiB of random
// data). Every vector stays in a register: nothing 32-byte wide is kept on
// the stack, which 32-bit Windows aligns to four bytes only.

#ifndef QV_SCAN_WIDE_MATCH
#define QV_SCAN_WIDE_MATCH
// The first position j + bit of a mask that holds a whole start code.
static inline uint32_t WideMatch(const uint8_t *buf, uint32_t j, unsigned bits, uint32_t *at)
{
    while (bits) {
        uint32_t p = j + (uint32_t)__builtin_ctz(bits);
        if (buf[p] == 0x00 && buf[p + 1] == 0x00) {
            *at = p;
            return 1;
        }
        bits &= bits - 1;
    }
    return 0;
}
#endif

WIDE_TARGET static uint32_t WIDE_NAME(const uint8_t *buf, uint32_t from, uint32_t end)
{
    const uint32_t ROUND = 4 * WIDE_BYTES;
    const WIDE_VECTOR ones = WIDE_SET1(0x01);
    const WIDE_VECTOR b3 = WIDE_SET1((char)0xB3);
    // Start where the loads of the 01 bytes are aligned: half as many of
    // the loads then cross a cache line (measured: the run's scan cost fell
    // by about a third).
    uint32_t j = from + (uint32_t)((0u - ((uintptr_t)buf + from + 2)) & (WIDE_BYTES - 1));
    if (j >= end || end - j < ROUND)
        return FindSeqStartPlain(buf, from, end);
    uint32_t head = FindSeqStartPlain(buf, from, j);
    if (head < j)
        return head;
    // Positions j..j+ROUND-1 need bytes up to j+ROUND+2, all before end + 3.
    while (end - j >= ROUND) {
        const uint8_t *p = buf + j + 2;
        WIDE_VECTOR v0 = WIDE_PAIRS(p + 0 * WIDE_BYTES, ones, b3);
        WIDE_VECTOR v1 = WIDE_PAIRS(p + 1 * WIDE_BYTES, ones, b3);
        WIDE_VECTOR v2 = WIDE_PAIRS(p + 2 * WIDE_BYTES, ones, b3);
        WIDE_VECTOR v3 = WIDE_PAIRS(p + 3 * WIDE_BYTES, ones, b3);
        // One mask a round; the four only where 01 B3 occurs at all.
        if (WIDE_MASK(WIDE_OR(WIDE_OR(v0, v1), WIDE_OR(v2, v3))) != 0) {
            uint32_t at;
            if (WideMatch(buf, j, WIDE_MASK(v0), &at) ||
                WideMatch(buf, j + WIDE_BYTES, WIDE_MASK(v1), &at) ||
                WideMatch(buf, j + 2 * WIDE_BYTES, WIDE_MASK(v2), &at) ||
                WideMatch(buf, j + 3 * WIDE_BYTES, WIDE_MASK(v3), &at))
                return at;
        }
        j += ROUND;
    }
    return FindSeqStartPlain(buf, j, end);
}
