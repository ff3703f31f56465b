/*
 * Words a run event as at most two log lines in the caller's buffers and returns how many it
 * filled. The offset is put into the caller's chosen form first, for the events that name a place
 * in the file. No state is kept between calls.
 */
#include "report/events.h"

#include "engine/sink.h"

#include <stdio.h>

void RefusedKindLine(int kind, char *out, size_t size)
{
    snprintf(out, size,
             "Transport stream (%u-byte packets): cannot be patched, its parity bytes would no "
             "longer match",
             (unsigned)TsPitch(kind));
}

static void OffsetText(uint64_t offset, int offsets, char *out, size_t size)
{
    // Eight digits are a minimum, not a limit: 0x1F400 gives 0001F400, while 0x123456789, past 4
    // GiB, takes nine.
    if (offsets == OFFSET_HEX)
        snprintf(out, size, "%08llX", (unsigned long long)offset);
    else
        snprintf(out, size, "%llu (0x%08llX)", (unsigned long long)offset,
                 (unsigned long long)offset);
}

int RunEventLines(const RunEvent &event, const char *path, int offsets,
                  char lines[2][EVENT_LINE_MAX])
{
    // The longest form has 20 decimal digits, 16 hex digits and 5 characters around them: 41, plus
    // the terminator.
    char at[48];
    OffsetText(event.offset, offsets, at, sizeof at);
    switch (event.what) {
    case RUN_OPEN_FAILED:
        snprintf(lines[0], EVENT_LINE_MAX, "Unable to open file [%s] for reading.", path);
        return 1;
    case RUN_TOO_SMALL:
        snprintf(lines[0], EVENT_LINE_MAX, "File %s is not a valid MPEG2 File!", path);
        return 1;
    case RUN_READ_FAILED:
        snprintf(lines[0], EVENT_LINE_MAX, "Read from File %s failed (error %d)", path,
                 (int)event.error);
        return 1;
    case RUN_WRITE_FAILED:
        snprintf(lines[0], EVENT_LINE_MAX, "Write to file %s failed (error %d)", path,
                 (int)event.error);
        return 1;
    case RUN_REFUSED_KIND:
        RefusedKindLine(event.kind, lines[0], EVENT_LINE_MAX);
        return 1;
    case RUN_OTHER_HEIGHT:
        // The place goes in the first line and the two heights in the second, so callers must log
        // them in index order.
        snprintf(lines[0], EVENT_LINE_MAX, "Offset %s:", at);
        snprintf(lines[1], EVENT_LINE_MAX, "Seq. Header with wrong resolution %d != %d",
                 (int)event.firstHeight, (int)event.height);
        return 2;
    case RUN_LOST_SYNC:
        snprintf(lines[0], EVENT_LINE_MAX, "Offset %s: out of sync, %llu bytes skipped", at,
                 (unsigned long long)event.count);
        return 1;
    case RUN_STOPPED:
        snprintf(lines[0], EVENT_LINE_MAX, "Abort!");
        return 1;
    case RUN_FIRST_DONE:
        snprintf(lines[0], EVENT_LINE_MAX, "Patch completed");
        return 1;
    case RUN_SCANNED:
        snprintf(lines[0], EVENT_LINE_MAX, "%llu bytes scanned", (unsigned long long)event.count);
        return 1;
    }
    // An event without a case above, such as RUN_STARTED, gives 0 and leaves lines unwritten;
    // callers must go by the count.
    return 0;
}
