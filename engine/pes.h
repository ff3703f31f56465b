// The PES packet header (ISO/IEC 11172-1 2.4.3.3, ISO/IEC 13818-1 2.4.3.6),
// as the program-stream and transport-stream walkers both meet it: how
// long it is, and whether it is one.
#ifndef QV_PES_H
#define QV_PES_H

#include <stdint.h>

constexpr uint32_t PES_HEADER_MAX = 9 + 255;      // six fixed bytes, three more, up to 255 of data
constexpr uint32_t PES_UNBOUNDED = 0xFFFFFFFFu;  // a packet length not known in advance

// What a parse of an item at the front of a buffer answers.
enum { ITEM_OK, ITEM_SHORT, ITEM_BAD };

// The PES header of a video packet whose length field says len (0: unbounded,
// where allowed): ITEM_OK with *head its size, ITEM_SHORT when more of it
// than avail bytes is needed, ITEM_BAD.
int ParsePesHeader(const uint8_t *p, uint32_t avail, uint32_t len, bool unboundedOk,
                   uint32_t *head);

#endif
