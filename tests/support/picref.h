// The picture layer seen apart from the engine, for the tests and fuzzers:
// a plain demux of a clean transport stream's PID, and the bits a pulldown
// may change in a file, found by a plain scan of its video bytes (ISO/IEC
// 13818-2 6.2.2.1, 6.2.2.3, 6.2.2.6, 6.2.3, 6.2.3.1) and its video PES
// headers (ISO/IEC 13818-1 2.4.3.6), every bit position written out here.
#ifndef QV_PICREF_H
#define QV_PICREF_H

#include "psbuild.h"

#include <map>

// The bytes of a PID in a transport stream of 188-byte packets (every
// payload byte, PES headers included), with their positions.
inline void DemuxPid(const Bytes &ts, uint16_t pid, Bytes *bytes, Positions *pos)
{
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t *p = &ts[at];
        if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[3] & 0x10))
            continue;
        size_t start = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
        for (size_t k = start; k < 188; k++) {
            bytes->push_back(p[k]);
            pos->push_back(at + k);
        }
    }
}

typedef std::map<uint64_t, uint8_t> BitMask;  // file position: the bits that may change

// The bits of the video bytes (data, their positions pos): frame_rate_code,
// progressive_sequence of an extension right after a header, the GOP time
// code, and TFF, RFF, chroma_420_type and progressive_frame of picture coding
// extensions.
inline void VideoPulldownBits(const Bytes &data, const Positions &pos, BitMask *mask)
{
    auto allow = [&](size_t k, uint8_t bits) {
        if (k < data.size())
            (*mask)[pos[k]] |= bits;
    };
    bool afterSeq = false;
    for (size_t i = 0; i + 4 <= data.size(); i++) {
        if (data[i] || data[i + 1] || data[i + 2] != 1)
            continue;
        uint8_t code = data[i + 3];
        bool ext = code == 0xB5 && i + 4 < data.size();
        uint8_t id = ext ? data[i + 4] >> 4 : 0;
        if (ext && id == 1 && afterSeq)
            allow(i + 5, 0x08);
        afterSeq = code == 0xB3;
        if (code == 0xB3)
            allow(i + 7, 0x0F);
        if (code == 0xB8) {
            allow(i + 4, 0xFF);
            allow(i + 5, 0xFF);
            allow(i + 6, 0xFF);
            allow(i + 7, 0x80);
        }
        if (ext && id == 8) {
            allow(i + 7, 0x83);
            allow(i + 8, 0x80);
        }
        i += 3;
    }
}

// The value bits of the PTS and DTS of a PES header at head[0..] (positions at).
inline void StampBits(const Bytes &pes, const Positions &pos, size_t head, BitMask *mask)
{
    static const uint8_t bits[5] = {0x0E, 0xFF, 0xFE, 0xFF, 0xFE};
    if (head + 9 > pes.size() || (pes[head + 6] & 0xC0) != 0x80)
        return;
    int flags = pes[head + 7] >> 6;
    for (int s = 0; s < (flags == 3 ? 2 : flags == 2 ? 1 : 0); s++)
        for (int k = 0; k < 5; k++)
            if (head + 9 + 5 * s + k < pes.size())
                (*mask)[pos[head + 9 + 5 * s + k]] |= bits[k];
}

// Both, for the bounded MPEG-2 PES packets of pid in a clean transport stream.
inline void TsPulldownBits(const Bytes &ts, uint16_t pid, BitMask *mask)
{
    Bytes pes, payload;
    Positions pos, payloadPos;
    DemuxPid(ts, pid, &pes, &pos);
    for (size_t at = 0; at + 9 <= pes.size();) {
        size_t len = (size_t)pes[at + 4] << 8 | pes[at + 5], head = 9 + pes[at + 8];
        StampBits(pes, pos, at, mask);
        for (size_t i = at + head; i < at + 6 + len && i < pes.size(); i++) {
            payload.push_back(pes[i]);
            payloadPos.push_back(pos[i]);
        }
        at += 6 + len;
    }
    VideoPulldownBits(payload, payloadPos, mask);
}

#endif
