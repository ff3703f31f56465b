/*
 * Converts GOP time codes and PES stamps between their bit fields and plain values, and does the
 * rate, pulldown and drop-frame arithmetic on them. Everything is computed in integers from the
 * arguments alone, with no shared state. A rate pair should pass PulldownPairFits before
 * MakeCadence, whose result RepeatsBefore and RepeatsField then evaluate for any frame index.
 */
#include "engine/picture.h"

#include "engine/seqdesc.h"


TimeCode GetTimeCode(PicWord gop)
{
    TimeCode tc;
    tc.drop = GetField(gop, GOP_DROP) != 0;
    tc.hours = GetField(gop, GOP_HOURS);
    tc.minutes = GetField(gop, GOP_MINUTES);
    tc.seconds = GetField(gop, GOP_SECONDS);
    tc.pictures = GetField(gop, GOP_PICTURES);
    return tc;
}

PicWord SetTimeCode(PicWord gop, const TimeCode &tc)
{
    gop = SetField(gop, GOP_DROP, tc.drop ? 1 : 0);
    gop = SetField(gop, GOP_HOURS, tc.hours);
    gop = SetField(gop, GOP_MINUTES, tc.minutes);
    gop = SetField(gop, GOP_MARKER, 1);
    gop = SetField(gop, GOP_SECONDS, tc.seconds);
    return SetField(gop, GOP_PICTURES, tc.pictures);
}

// PES time stamps -----------------------------------------------------------

bool FindPesStamps(const uint8_t *head, uint32_t len, PesStamps *at)
{
    at->pts = at->dts = -1;
    if (len < 7)
        return false;
    if ((head[6] & 0xC0) == 0x80) {  // ISO/IEC 13818-1 2.4.3.6
        if (len < 9)
            return false;
        uint32_t flags = head[7] >> 6;
        uint32_t need = 9 + (flags == 3 ? 10 : flags == 2 ? 5 : 0);
        // Flags value 1, a DTS without a PTS, is refused. The stamps must fit both the bytes at
        // hand and the header's own length: with both present need is 19, so head[8] must be at
        // least 10.
        if (flags == 1 || need > len || need > 9u + head[8])
            return false;
        if (flags >= 2)
            at->pts = 9;
        if (flags == 3)
            at->dts = 14;
        return true;
    }
    uint32_t k = 6;  // ISO/IEC 11172-1 2.4.3.3: stuffing, STD buffer, then the stamps
    while (k < len && head[k] == 0xFF)
        k++;
    if (k < len && (head[k] & 0xC0) == 0x40)
        k += 2;
    if (k >= len)
        return false;
    if ((head[k] & 0xF0) == 0x20 && k + 5 <= len) {
        at->pts = (int)k;
    } else if ((head[k] & 0xF0) == 0x30 && k + 10 <= len) {
        at->pts = (int)k;
        at->dts = (int)k + 5;
    } else if (head[k] != 0x0F) {
        // A lone 0F byte is a valid header without stamps and returns true with both offsets -1; a
        // stamp cut off by len ends here.
        return false;
    }
    return true;
}

uint64_t ReadStamp(const uint8_t *p)
{
    // The pieces are 3, 8, 7, 8 and 7 bits, 33 in all; the low bit of bytes 0, 2 and 4 is a marker
    // and is shifted out.
    return (uint64_t)(p[0] >> 1 & 7) << 30 | (uint64_t)p[1] << 22 | (uint64_t)(p[2] >> 1) << 15 |
           (uint64_t)p[3] << 7 | (uint64_t)(p[4] >> 1);
}

void WriteStamp(uint8_t *p, uint64_t v)
{
    // Mask F1 keeps the prefix and marker; bits of v above the 33rd are dropped, so values wrap at
    // STAMP_WRAP.
    p[0] = (uint8_t)((p[0] & 0xF1) | ((v >> 30) & 7) << 1);
    p[1] = (uint8_t)(v >> 22);
    p[2] = (uint8_t)((p[2] & 0x01) | ((v >> 15) & 0x7F) << 1);
    p[3] = (uint8_t)(v >> 7);
    p[4] = (uint8_t)((p[4] & 0x01) | (v & 0x7F) << 1);
}

// Rates and the cadence ----------------------------------------------------

Rational FrameRateOf(uint32_t code)
{
    const FrameRateEntry &r = FrameRateTable[code & 15];
    return r.name ? Rational{r.num, r.den} : Rational{0, 0};
}

uint32_t FrameRateCodeOf(Rational rate)
{
    return FrameRateCodeOf(rate.num, rate.den);
}

bool PulldownPairFits(Rational from, Rational to)
{
    if (!from.den || !to.den)
        return false;
    // Cross-multiplied to compare exactly without dividing: 24 to 30 passes (60 <= 72), 25 to 50
    // does not (100 > 75).
    uint64_t f = (uint64_t)from.num * to.den, t = (uint64_t)to.num * from.den;
    return t > f && 2 * t <= 3 * f;
}

Cadence MakeCadence(Rational from, Rational to)
{
    // from = F / D and to = T / D with D = from.den * to.den; halves of that
    // unit keep from/2 whole.
    uint64_t f = (uint64_t)from.num * to.den, t = (uint64_t)to.num * from.den;
    Cadence c;
    // For 24/1 to 30/1 this gives start 24, step 24, threshold 48, so RepeatsBefore runs 0, 1, 1,
    // 2 and frames 0 and 2 repeat. The step is unsigned, so to must not be below from.
    c.start = f;
    c.step = 4 * (t - f);
    c.threshold = 2 * f;
    return c;
}

// The sum never holds more than one threshold past a step: 2(to - from) is
// at most from when to/from <= 1.5, so each frame takes off one at most.
uint64_t RepeatsBefore(const Cadence &c, uint64_t d)
{
    return (c.start + d * c.step) / c.threshold;
}

bool RepeatsField(const Cadence &c, uint64_t d)
{
    return RepeatsBefore(c, d + 1) != RepeatsBefore(c, d);
}

uint64_t TicksFor(uint64_t count, Rational rate, uint32_t perSecond)
{
    // count * 90000 * den / (num * perSecond), halves up; 64 bits hold it for
    // counts below 10^11 (decades of fields).
    uint64_t num = count * 90000u * rate.den;
    uint64_t den = (uint64_t)rate.num * perSecond;
    // One field at 30000/1001 is 1501.5 ticks and becomes 1502.
    return (2 * num + den) / (2 * den);
}

uint32_t TimeCodeBase(Rational rate)
{
    return (rate.num + rate.den - 1) / rate.den;
}

bool DropFrameRate(Rational rate)
{
    return rate.den == 1001 && (rate.num == 30000 || rate.num == 60000);
}

// Frame numbers left out each minute but every tenth.
static uint32_t DroppedPerMinute(uint32_t base)
{
    return base / 15;  // 2 at 30, 4 at 60
}

uint64_t TimeCodeToFrames(const TimeCode &tc, uint32_t base, bool drop)
{
    uint64_t minutes = (uint64_t)tc.hours * 60 + tc.minutes;
    uint64_t frames = ((minutes * 60) + tc.seconds) * base + tc.pictures;
    // Takes off the numbers skipped in every minute but each tenth: at base 30, 00:01:00 picture 2
    // is 1802 - 2 = frame 1800.
    if (drop)
        frames -= DroppedPerMinute(base) * (minutes - minutes / 10);
    return frames;
}

TimeCode FramesToTimeCode(uint64_t frames, uint32_t base, bool drop)
{
    if (drop) {
        uint64_t k = DroppedPerMinute(base);
        // At base 30 these are 17982 and 1798 real frames.
        uint64_t perTen = base * 600 - 9 * k, perMinute = base * 60 - k;
        uint64_t tens = frames / perTen, rest = frames % perTen;
        frames += 9 * k * tens;
        // The first minute of each ten skips nothing and so is k frames longer, which rest - k
        // allows for: frame 1799 adds nothing, while 1800 gives 1798 / 1798 = 1 and becomes 1802,
        // shown as 00:01:00 picture 2.
        if (rest >= k)
            frames += k * ((rest - k) / perMinute);
    }
    TimeCode tc;
    tc.drop = drop;
    tc.pictures = (uint32_t)(frames % base);
    uint64_t secs = frames / base;
    tc.seconds = (uint32_t)(secs % 60);
    tc.minutes = (uint32_t)(secs / 60 % 60);
    // Hours wrap to 0 after 23.
    tc.hours = (uint32_t)(secs / 3600 % 24);
    return tc;
}
