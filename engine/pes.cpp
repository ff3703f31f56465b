#include "engine/pes.h"

constexpr uint32_t MPEG1_STUFFING_MAX = 16;  // ISO/IEC 11172-1 2.4.3.3

// The PES header of a video packet whose length field says len, MPEG-1 form
// (ISO/IEC 11172-1 2.4.3.3): stuffing, STD buffer, then PTS, PTS and DTS,
// or the 0F byte.
static int ParseMpeg1PesHeader(const uint8_t *p, uint32_t avail, uint32_t len, uint32_t *head)
{
    uint32_t limit = len == 0 ? PES_UNBOUNDED : 6 + len, k = 6;
    for (;;) {
        if (k >= limit)
            return ITEM_BAD;
        if (k >= avail)
            return ITEM_SHORT;
        if (p[k] != 0xFF)
            break;
        if (++k - 6 > MPEG1_STUFFING_MAX)
            return ITEM_BAD;
    }
    if ((p[k] & 0xC0) == 0x40) {
        k += 2;
        if (k >= limit)
            return ITEM_BAD;
        if (k >= avail)
            return ITEM_SHORT;
    }
    if ((p[k] & 0xF0) == 0x20)
        k += 5;
    else if ((p[k] & 0xF0) == 0x30)
        k += 10;
    else if (p[k] == 0x0F)
        k += 1;
    else
        return ITEM_BAD;
    if (k > limit)
        return ITEM_BAD;
    *head = k;
    return k <= avail ? ITEM_OK : ITEM_SHORT;
}

// A video packet's PES header, either form; MPEG-2 headers begin with '10'
// (ISO/IEC 13818-1 2.4.3.6), which no MPEG-1 header does.
int ParsePesHeader(const uint8_t *p, uint32_t avail, uint32_t len, bool unboundedOk,
                   uint32_t *head)
{
    if (len == 0 && !unboundedOk)
        return ITEM_BAD;  // no unbounded packets in a program stream
    if (avail < 7)
        return ITEM_SHORT;
    if ((p[6] & 0xC0) != 0x80)
        return ParseMpeg1PesHeader(p, avail, len, head);
    if (len != 0 && len < 3)
        return ITEM_BAD;
    if (avail < 9)
        return ITEM_SHORT;
    uint32_t k = 9 + p[8];
    if (len != 0 && k > 6 + len)
        return ITEM_BAD;
    *head = k;
    return k <= avail ? ITEM_OK : ITEM_SHORT;
}
