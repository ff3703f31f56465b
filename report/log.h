#ifndef QV_LOG_H
#define QV_LOG_H

#include "report/surface.h"

// Room for the longest line the program logs: a message around a full
// 259-character path. Longer results are cut at LOG_LINE_MAX - 1 characters.
enum { LOG_LINE_MAX = 512 };

// Formats with printf rules and appends the line to the log list box.
// An empty format appends an empty line.
void LogPrintf(CtlWindow list, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif
