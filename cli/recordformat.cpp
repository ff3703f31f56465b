#include "cli/recordformat.h"

#include "cli/output.h"

#include <string.h>

const char RECORD_MAGIC[] = "qvpatch undo record 1";

// A decimal number at *p of at most max, without sign or leading space;
// *p moves past it. sscanf's %llu takes signs and is undefined past 64
// bits, which a record edited by hand may hold.
static bool ParseNumber(const char **p, uint64_t max, uint64_t *value)
{
    const char *s = *p;
    uint64_t v = 0;
    if (*s < '0' || *s > '9')
        return false;
    for (; *s >= '0' && *s <= '9'; s++) {
        uint64_t digit = (uint64_t)(*s - '0');
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *p = s;
    *value = v;
    return true;
}

// The literal word at *p; *p moves past it.
static bool Take(const char **p, const char *word)
{
    size_t n = strlen(word);
    if (strncmp(*p, word, n) != 0)
        return false;
    *p += n;
    return true;
}

static int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Pairs of lower-case hex digits at *p up to a space or the end, at most
// max bytes; their count, 0 when none or not hex. *p moves past them.
static int ParseHex(const char **p, uint8_t *out, int max)
{
    const char *s = *p;
    int n = 0;
    for (; *s && *s != ' '; s += 2, n++) {
        int hi = HexDigit(s[0]), lo = s[0] ? HexDigit(s[1]) : -1;
        if (hi < 0 || lo < 0 || n == max)
            return 0;
        out[n] = (uint8_t)(hi * 16 + lo);
    }
    *p = s;
    return n;
}

bool ParseFileLine(const char *line, uint64_t *size, const char **path)
{
    const char *p = line;
    if (!Take(&p, "file ") || !ParseNumber(&p, UINT64_MAX, size) || !Take(&p, " ") || !*p)
        return false;
    *path = p;
    return true;
}

bool ParseRange(const char *line, RangeLine *range)
{
    const char *p = line;
    if (!ParseNumber(&p, UINT64_MAX, &range->pos) || !Take(&p, " "))
        return false;
    range->length = ParseHex(&p, range->oldBytes, SEQ_HEADER_BYTES);
    return range->length > 0 && Take(&p, " ") &&
           ParseHex(&p, range->newBytes, SEQ_HEADER_BYTES) == range->length && *p == 0;
}

// "-", or the stream numbers (PIDs, stream ids: 32 bits at most) by commas.
static bool ParseStreams(const char **p, SectionEnd *end)
{
    end->streamCount = 0;
    if (Take(p, "-"))
        return true;
    for (;;) {
        uint64_t v = 0;
        if (end->streamCount == RECORD_STREAMS_MAX || !ParseNumber(p, UINT32_MAX, &v))
            return false;
        end->streams[end->streamCount++] = (uint32_t)v;
        if (!Take(p, ","))
            return true;
    }
}

const char RECORD_LAYER_PICTURE[] = "layer picture";

bool ParseEnd(const char *line, SectionEnd *end)
{
    memset(end, 0, sizeof *end);
    const char *p = line;
    if (!Take(&p, "end ") || !ParseNumber(&p, UINT64_MAX, &end->ranges))
        return false;
    if (*p == 0)
        return true;
    if (!Take(&p, " kind "))
        return false;
    char kind[16];
    size_t n = strcspn(p, " ");
    if (n == 0 || n >= sizeof kind)
        return false;
    memcpy(kind, p, n);
    kind[n] = 0;
    p += n;
    end->kind = KindFromName(kind);
    uint8_t hash[8];
    if (end->kind < 0 || !Take(&p, " streams ") || !ParseStreams(&p, end) ||
        !Take(&p, " xxh3 ") || ParseHex(&p, hash, 8) != 8)
        return false;
    end->pictures = Take(&p, " layer picture");
    if (*p != 0)
        return false;
    for (int i = 0; i < 8; i++)
        end->hash = end->hash << 8 | hash[i];
    end->proof = true;
    return true;
}
