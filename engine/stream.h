// The selected stream and its probe: the first sequence header of the file,
// shown in the panel's info fields and the log.
#ifndef QV_STREAM_H
#define QV_STREAM_H

#include "engine/fileio.h"
#include "engine/seqheader.h"
#include "engine/walk.h"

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

// The first header of an open file, as the probe finds it: in the first
// chunk, or in a transport or PES stream within the first 16 MiB.
struct FirstHeader {
    ScanResult scan;  // SCAN_ENDED when a header was found
    bool audio;       // the file begins with an MPEG audio frame sync (or a
                      // transport packet's prefix that reads like one)
    bool found;
    SeqHeaderWord word;
    uint64_t start;   // file offset of its start code
    uint32_t stream;  // PID in a transport stream, stream id in PS/PES, 0 raw
};
void FindFirstHeader(FileHandle file, FirstHeader *first);

// Logs why a stream of this kind is never patched.
void LogRefusedKind(int kind);

#endif
