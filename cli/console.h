// qvpatch's console: all its text for the user on stdout and stderr, the
// progress bar on stderr and, with -v, the run's events as log lines on
// stdout.
#ifndef QV_CLI_CONSOLE_H
#define QV_CLI_CONSOLE_H

#include "engine/run.h"

#include <stdarg.h>
#include <stdint.h>

// Text for the user, on stdout and on stderr: printf rules. On a Windows
// console it goes out as wide characters, so that a name shows as typed
// whatever the console's code page; elsewhere the bytes go as they are.
void Out(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void Err(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void ErrV(const char *format, va_list args);

extern bool ConsoleShowLog;       // -v: every event as a line on stdout
extern bool ConsoleShowProgress;  // stderr is a terminal and not -q

// A file's run begins: the bar starts at 0 for name.
void ConsoleBeginFile(const char *name);
// The stage the bar names before its numbers ("planning", "writing"); none
// from ConsoleBeginFile on.
void ConsoleStage(const char *stage);
// offset of size bytes read: redraws the bar (percentage, MB/s, time left).
void ConsoleProgress(uint64_t offset, uint64_t size);
// Clears the bar so that the next line starts on an empty line.
void ConsoleEndFile();

// A log line on stdout with -v, the bar cleared first.
void ConsoleLog(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The run's event as -v's log lines about the file at path.
void ConsoleRunEvent(const char *path, const RunEvent &event);

#endif
