// Console side of the control surface, for qvpatch: the engine's log lines
// become lines on stdout (-v), its byte count the progress bar on stderr.
#ifndef QV_CONSOLE_H
#define QV_CONSOLE_H

#include "report/surface.h"

#include <stdint.h>

extern bool ConsoleShowLog;       // -v: every log line on stdout
extern bool ConsoleShowProgress;  // stderr is a terminal and not -q

// Points PanelWindow, ProgressWindow and LogWindow at the console's windows.
void ConsoleOpen();

// A file's run begins: the bar starts at 0 for name.
void ConsoleBeginFile(const char *name);
// offset of size bytes read: redraws the bar (percentage, MB/s, time left).
void ConsoleProgress(uint64_t offset, uint64_t size);
// Clears the bar so that the next line starts on an empty line.
void ConsoleEndFile();

#endif
