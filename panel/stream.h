// The selected stream and its probe, as the panel shows them: the verdict of
// the engine's probe worded into the log, the info fields and a message box.
#ifndef QV_PANEL_STREAM_H
#define QV_PANEL_STREAM_H

#include "engine/seqheader.h"

#include <atomic>
#include <stdint.h>

constexpr int STREAM_PATH_MAX = 260;  // MAX_PATH: 259 characters and a terminator

extern char StreamPath[STREAM_PATH_MAX];
extern std::atomic<bool> StreamValid;  // the last probe found a usable header; the worker clears it
extern SeqHeaderWord ProbedHeader;  // first header of the last successful probe
extern uint64_t StreamFileSize;     // size found by the last probe that opened the file

// Probes the file: logs what it finds and fills the info fields of the panel.
// True when a usable sequence header was found: in the first chunk, or in
// a transport or PES stream within the first 16 MiB.
bool ProbeStream(const char *path);

// Shows the path and probes it; on failure the four header fields show "?".
// An empty path does nothing.
void SelectStream(const char *path);

// A path longer than StreamPath holds (259 bytes; a character beyond ASCII
// takes 2 to 4 of them in UTF-8): nothing is selected, the log says why.
// path may be the file's name alone, or empty, where no more of it came.
void RefuseLongPath(const char *path);

// Logs why a stream of this kind is never patched.
void LogRefusedKind(int kind);

#endif
