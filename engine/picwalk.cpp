#include "engine/picwalk.h"

#include "engine/scan.h"
#include "engine/seqext.h"

#include <string.h>

void PicReaderInit(PicReader &reader, UnitFn unit, void *ctx)
{
    memset(&reader, 0, sizeof reader);
    reader.stream = NO_STREAM;
    reader.unit = unit;
    reader.ctx = ctx;
}

// Bytes kept after each start code: as many as its fields need.
static uint32_t WantFor(uint8_t code)
{
    switch (code) {
    case 0xB3:
        return SEQ_HEADER_BYTES;
    case EXTENSION_START_CODE:
        return 6;
    case GOP_START_CODE:
        return GOP_BYTES;
    case PICTURE_START_CODE:
        return PICTURE_BYTES;
    default:
        return 0;
    }
}

static void Emit(PicReader &r)
{
    r.want = 0;
    PicUnit &u = r.open;
    u.stamp = nullptr;
    if (u.code == PICTURE_START_CODE && r.stamped && u.start >= r.payloadFrom) {
        u.stamp = &r.stamp;
        r.stamped = false;
    }
    r.unit(r.ctx, u);
}

// A start code of code at file position start, whose code byte is at
// codeAt: the unit it begins. One that begins inside the start code before
// (00 00 01 00 00 01 ...) is none: start codes are searched for after one
// another (ISO/IEC 13818-2 5.2.3).
static void Begin(PicReader &r, uint8_t code, uint64_t start, uint64_t codeAt)
{
    if (r.seenCode && start < r.codeEnd)
        return;
    r.seenCode = true;
    r.codeEnd = codeAt + 1;
    if (r.want)
        Emit(r);  // cut short: another start code came first
    uint32_t want = WantFor(code);
    r.open.code = code;
    r.open.start = start;
    r.open.len = 0;
    r.want = want;
    if (!want)
        Emit(r);
}

// The bytes at p (file position pos on) that the open unit still needs.
static uint32_t Gather(PicReader &r, const uint8_t *p, uint32_t len, uint64_t pos)
{
    uint32_t take = r.want - r.open.len;
    if (take > len)
        take = len;
    for (uint32_t k = 0; k < take; k++) {
        r.open.bytes[r.open.len + k] = p[k];
        r.open.pos[r.open.len + k] = pos + k;
    }
    r.open.len += take;
    if (r.open.len == r.want)
        Emit(r);
    return take;
}

// How many of the last bytes seen (joined, len of them) may begin a start
// code: the longest ending that 00 00 01 begins with. Most payloads end in
// none, and then nothing is carried.
static uint32_t CarryCount(const uint8_t *last, uint32_t len)
{
    for (uint32_t t = 0; t < len; t++) {
        static const uint8_t prefix[3] = {0x00, 0x00, 0x01};
        uint32_t k = 0;
        while (t + k < len && last[t + k] == prefix[k])
            k++;
        if (t + k == len)
            return len - t;
    }
    return 0;
}

// Start codes that begin in the carried bytes and end in p.
static void JointStartCodes(PicReader &r, const uint8_t *p, uint32_t len, uint64_t pos)
{
    uint8_t joint[6];
    uint64_t jointPos[6];
    uint32_t c = r.carry, n = c;
    memcpy(joint, r.carryBytes, c);
    memcpy(jointPos, r.carryPos, c * sizeof jointPos[0]);
    for (uint32_t k = 0; k < 3 && k < len; k++, n++) {
        joint[n] = p[k];
        jointPos[n] = pos + k;
    }
    for (uint32_t t = 0; t < c && t + 3 < n; t++) {
        if (joint[t] == 0 && joint[t + 1] == 0 && joint[t + 2] == 1) {
            uint32_t after = t + 4 - c;  // in p
            Begin(r, joint[t + 3], jointPos[t], jointPos[t + 3]);
            if (r.want)
                Gather(r, p + after, len - after, pos + after);
        }
    }
}

// Start codes that begin in p, their code byte in p too, by a search of p.
static void SearchPayload(PicReader &r, const uint8_t *p, uint32_t len, uint64_t pos)
{
    for (uint32_t j = 2; j + 1 < len;) {
        const uint8_t *one = (const uint8_t *)memchr(p + j, 0x01, len - 1 - j);
        if (!one)
            break;
        j = (uint32_t)(one - p);
        if (p[j - 1] == 0 && p[j - 2] == 0) {
            Begin(r, p[j + 1], pos + j - 2, pos + j + 1);
            if (r.want)
                Gather(r, p + j + 2, len - j - 2, pos + j + 2);
        }
        j++;
    }
}

// The first start code in the buffer at or after from (bufEnd: none).
static const uint8_t *NextHit(const PicReader &r, const uint8_t *from)
{
    uint32_t n = (uint32_t)(r.bufEnd - r.bufFrom);
    if (n < 3)
        return r.bufEnd;
    uint32_t at = FindStartCode(r.bufFrom, (uint32_t)(from - r.bufFrom), n - 2);
    return at < n - 2 ? r.bufFrom + at : r.bufEnd;
}

static void PayloadBytes(PicReader &r, uint32_t stream, const uint8_t *p, uint32_t len,
                         uint64_t pos);

// Most payloads hold no start code, end in no byte one may begin with, and
// find nothing gathering or carried: those are passed over here, the rest
// walked out of line.
static void OnPayload(void *ctx, uint32_t stream, const uint8_t *p, uint32_t len, uint64_t pos)
{
    PicReader &r = *(PicReader *)ctx;
    if (stream == r.stream && (r.want | r.carry) == 0 && len > 3 && p >= r.bufFrom &&
        p + len <= r.bufEnd && r.hit >= p + len - 3 && p[len - 1] > 1)
        return;
    PayloadBytes(r, stream, p, len, pos);
}

__attribute__((noinline)) static void PayloadBytes(PicReader &r, uint32_t stream,
                                                   const uint8_t *p, uint32_t len, uint64_t pos)
{
    if (r.stream == NO_STREAM)
        r.stream = stream;
    if (stream != r.stream || len == 0)
        return;
    if (r.want)
        Gather(r, p, len, pos);
    uint32_t c = r.carry;
    if (c)
        JointStartCodes(r, p, len, pos);
    // Start codes that begin in p, their code byte in p too: found by a
    // search of the buffer ahead of the payloads, which most of them then
    // lie before the next hit of, or else by one of p alone.
    if (len <= 3) {
        // Too short to hold a start code and its code byte.
    } else if (p >= r.bufFrom && p + len <= r.bufEnd) {
        const uint8_t *stop = p + len - 3;
        if (!r.hit || r.hit < p)
            r.hit = NextHit(r, p);
        while (r.hit < stop) {
            uint32_t j = (uint32_t)(r.hit - p);
            Begin(r, p[j + 3], pos + j, pos + j + 3);
            if (r.want)
                Gather(r, p + j + 4, len - j - 4, pos + j + 4);
            r.hit = NextHit(r, r.hit + 1);
        }
    } else {
        SearchPayload(r, p, len, pos);
    }
    // The last bytes of what was seen that may begin a start code lead the
    // next payload.
    if (p[len - 1] > 1) {
        r.carry = 0;
        return;
    }
    uint32_t total = c + len, keep = total < 3 ? total : 3;
    uint8_t last[3];
    uint64_t lastPos[3];
    for (uint32_t k = 0; k < keep; k++) {
        uint32_t at = total - keep + k;  // in carry + p
        last[k] = at < c ? r.carryBytes[at] : p[at - c];
        lastPos[k] = at < c ? r.carryPos[at] : pos + (at - c);
    }
    uint32_t kept = CarryCount(last, keep);
    memcpy(r.carryBytes, last + keep - kept, kept);
    memcpy(r.carryPos, lastPos + keep - kept, kept * sizeof lastPos[0]);
    r.carry = kept;
}

static void OnPesHeader(void *ctx, uint32_t stream, const uint8_t *head, const uint64_t *pos,
                        uint32_t len)
{
    PicReader &r = *(PicReader *)ctx;
    if (r.stream != NO_STREAM && stream != r.stream)
        return;
    PesStamps at;
    r.stamped = false;
    if (!FindPesStamps(head, len, &at) || at.pts < 0)
        return;
    StampSite &s = r.stamp;
    memcpy(s.pts, head + at.pts, 5);
    memcpy(s.ptsPos, pos + at.pts, sizeof s.ptsPos);
    s.hasDts = at.dts >= 0;
    if (s.hasDts) {
        memcpy(s.dts, head + at.dts, 5);
        memcpy(s.dtsPos, pos + at.dts, sizeof s.dtsPos);
    }
    r.stamped = true;
    r.payloadFrom = pos[len - 1] + 1;
}

// Bytes on both sides of a gap are not joined: a unit still gathering is
// handed short, and nothing is carried over.
static void OnGap(void *ctx, uint32_t stream)
{
    PicReader &r = *(PicReader *)ctx;
    if (stream != r.stream)
        return;
    if (r.want)
        Emit(r);
    r.carry = 0;
    r.stamped = false;
    r.seenCode = false;
}

// Whether any of bytes [from, to) of p (len long) is not zero.
static bool AnySet(const uint8_t *p, uint32_t len, uint32_t from, uint32_t to)
{
    for (uint32_t k = from; k < to && k < len; k++)
        if (p[k])
            return true;
    return false;
}

// A DVD navigation packet holds times when its PCI gives the VOBU's start
// and end presentation times, or its DSI the pack's SCR; the placeholders
// some muxers write are zeros.
static void OnNavPacket(void *ctx, const uint8_t *p, uint32_t len)
{
    PicReader &r = *(PicReader *)ctx;
    if (len == 0)
        return;
    if ((p[0] == 0x00 && AnySet(p, len, 13, 21)) || (p[0] == 0x01 && AnySet(p, len, 1, 5)))
        r.navTimes = true;
}

static void OnBuffer(void *ctx, const uint8_t *buf, uint32_t n)
{
    PicReader &r = *(PicReader *)ctx;
    r.bufFrom = buf;
    r.bufEnd = buf + n;
    r.hit = nullptr;
}

VideoHook PicReaderHook(PicReader &reader)
{
    VideoHook hook = {OnPayload, OnPesHeader, OnGap, OnNavPacket, OnBuffer, &reader};
    return hook;
}

void PicReaderFinish(PicReader &reader)
{
    if (reader.want)
        Emit(reader);
}
