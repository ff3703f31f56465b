#include "report/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void LogPrintf(CtlWindow list, const char *format, ...)
{
    char line[LOG_LINE_MAX];
    memset(line, 0, sizeof line);
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogAppend(list, line);
}
