// What qvpatch learns of a file before it reads or patches it: the probe's
// own search for the first header, and the reasons a file is not handled.
#ifndef QV_CLI_PROBE_H
#define QV_CLI_PROBE_H

#include "engine/stream.h"

#include <stddef.h>

enum { REASON_MAX = 600 };

struct ProbedFile {
    uint64_t size;
    FirstHeader first;
    int mpeg;  // 1 or 2 from the bytes after the first header; 0 unknown
    char reason[REASON_MAX];  // why the file is not handled
};

// Opens the file (for writing too when forWrite, so that a file that cannot
// be written fails here with nothing written), finds its first header as the
// program's probe does, and closes it. False with the reason filled when the
// file cannot be opened or read, or is no video stream the program patches.
bool ProbeFile(const char *path, bool forWrite, ProbedFile *probed);

// "352x576, aspect 4:3, 25.000 frames/s, 8000000 bit/s"
void HeaderText(SeqHeaderWord word, int mpeg, char *out, size_t size);
// The same fields as JSON members, each with a leading comma.
void PrintHeaderJson(SeqHeaderWord word, int mpeg);

#endif
