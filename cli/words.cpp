#include "cli/words.h"

#include "engine/seqdesc.h"

#include <stdio.h>
#include <string.h>

// "N/D" with decimal numbers of at most nine digits each.
static bool ParseFraction(const char *text, uint32_t *num, uint32_t *den)
{
    uint32_t *into[2] = {num, den};
    for (int k = 0; k < 2; k++) {
        const char *start = text;
        uint32_t v = 0;
        for (; *text >= '0' && *text <= '9' && text - start < 9; text++)
            v = v * 10 + (uint32_t)(*text - '0');
        if (text == start || *text != (k == 0 ? '/' : 0))
            return false;
        *into[k] = v;
        text++;
    }
    return true;
}

uint32_t FrameRateCodeFor(const char *name)
{
    uint32_t num = 0, den = 0;
    if (ParseFraction(name, &num, &den))
        return FrameRateCodeOf(num, den);
    for (uint32_t code = 1; code < FRAME_RATE_CODES; code++) {
        char two[16], three[16];
        snprintf(two, sizeof two, "%.2f", FrameRateValue(code));
        snprintf(three, sizeof three, "%.3f", FrameRateValue(code));
        if (strcmp(name, FrameRateTable[code].name) == 0 || strcmp(name, two) == 0 ||
            strcmp(name, three) == 0)
            return code;
    }
    return 0;
}
