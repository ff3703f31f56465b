#include "report/log.h"

#include "report/text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void LogPrintf(CtlWindow list, const char *format, ...)
{
    char line[LOG_LINE_MAX];
    memset(line, 0, sizeof line);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A line cut to fit keeps whole characters: half a name's last one would
    // show as a stray sign.
    if (n >= (int)sizeof line)
        line[CutAtCharacter(line, sizeof line - 1)] = 0;
    LogAppend(list, line);
}
