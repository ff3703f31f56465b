#include "cli/undoranges.h"

#include "cli/recordapply.h"

#include <algorithm>
#include <string.h>

SortedRange Sorted[SORTED_RANGES_MAX];

bool ReadBody(uint64_t body, bool cut, const char *name, SectionBody *out)
{
    static char line[RECORD_LINE_MAX];
    memset(out, 0, sizeof *out);
    out->inOrder = true;
    out->cut = cut;
    ReaderSeek(Reader, Reader.file, body, 0);
    uint64_t last = 0;
    while (ReadLine(Reader, line) == LINE_OK) {
        RangeLine range;
        if (!ParseRange(line, &range)) {
            if (!cut)
                ParseEnd(line, &out->end);
            break;
        }
        if (out->ranges && range.pos < last)
            out->inOrder = false;
        last = range.pos + (uint64_t)range.length;
        if (out->ranges < SORTED_RANGES_MAX) {
            SortedRange &s = Sorted[out->ranges];
            s.pos = range.pos;
            s.length = (uint8_t)range.length;
            s.matched = false;
            s.found = 0;
            memcpy(s.oldBytes, range.oldBytes, sizeof s.oldBytes);
            memcpy(s.newBytes, range.newBytes, sizeof s.newBytes);
        }
        out->ranges++;
    }
    if (!out->inOrder && out->ranges > SORTED_RANGES_MAX) {
        Tell(name, "the undo record has %llu byte ranges out of file order, more than %u; "
                        "nothing written",
                  (unsigned long long)out->ranges, (unsigned)SORTED_RANGES_MAX);
        return false;
    }
    out->byPosition = out->ranges <= SORTED_RANGES_MAX;
    if (!out->inOrder)
        std::sort(Sorted, Sorted + out->ranges,
                  [](const SortedRange &a, const SortedRange &b) { return a.pos < b.pos; });
    return true;
}


RangeLine LineOf(const SortedRange &s)
{
    RangeLine r;
    r.pos = s.pos;
    r.length = s.length;
    memcpy(r.oldBytes, s.oldBytes, sizeof r.oldBytes);
    memcpy(r.newBytes, s.newBytes, sizeof r.newBytes);
    return r;
}
