// The engine's probe verdict in qvpatch's words.
#ifndef QV_CLI_PROBE_H
#define QV_CLI_PROBE_H

#include "engine/probe.h"

#include <stddef.h>

enum { REASON_MAX = 600 };

// Why 204-byte transport packets are never patched, in every sentence that says so.
extern const char ParityReason[];

// Probes the file (engine/probe.h); false with why the file is not handled
// in reason when the verdict refuses it. With keep, the file stays open
// there (for writing when forWrite: the writer's handle, which keeps other
// writers out) for the rest of the command; NO_FILE when refused.
bool ProbeForCommand(const char *path, bool forWrite, ProbeVerdict *verdict, char *reason,
                     size_t size, FileHandle *keep = nullptr);

// "16:9" for an MPEG-2 aspect code, else "code 9".
void AspectText(uint32_t code, int mpeg, char *out, size_t size);
// "352x576, aspect 4:3, 25.000 frames/s, 8000000 bit/s": the header word's
// own fields.
void HeaderText(const SeqDescription &d, char *out, size_t size);
// The same fields as JSON members, each with a leading comma.
void PrintHeaderJson(const SeqDescription &d);

#endif
