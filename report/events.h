// The run's events in the words the window's log and qvpatch's -v lines
// share; each face gives its own form of an offset.
#ifndef QV_REPORT_EVENTS_H
#define QV_REPORT_EVENTS_H

#include "engine/run.h"

#include <stddef.h>

// Room for a line around the longest path qvpatch takes; each face's log
// cuts it to its own width, at a whole character.
enum { EVENT_LINE_MAX = 4096 + 128 };

// How an offset is written: "0001F400" (the window) or "128000 (0x0001F400)".
enum { OFFSET_HEX, OFFSET_DECIMAL_AND_HEX };

// The lines (none, one or two) that tell event about the file at path.
int RunEventLines(const RunEvent &event, const char *path, int offsets,
                  char lines[2][EVENT_LINE_MAX]);

// Why a file of 204-byte transport packets is never patched.
void RefusedKindLine(int kind, char *out, size_t size);

#endif
