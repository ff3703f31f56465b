// How qvpatch words the VBV size and the sequence and display extensions
// of a header (info, list, check), from the engine's description.
#ifndef QV_CLI_SEQTEXT_H
#define QV_CLI_SEQTEXT_H

#include "engine/seqdesc.h"

#include <stddef.h>
#include <stdint.h>

// "Main profile @ Main level", "4:2:2 profile @ High level", "code 0x..".
void ProfileLevelText(uint32_t indication, char *out, size_t size);
const char *ChromaText(uint32_t chroma);  // "4:2:0", ...
const char *VideoFormatText(uint32_t format);

// info's lines after the header's: the VBV size, then each extension
// present. Each line begins with two spaces.
void PrintExtensionLines(const SeqDescription &d);
// list's short form, appended to a header's line: ", VBV 112, MP@ML, ...".
void ExtensionText(const SeqDescription &d, char *out, size_t size);
// JSON members, each with a leading comma.
void PrintExtensionJson(const SeqDescription &d);

// The names of the values beyond the header's five fields in which b
// differs from a ("vbv", "display size", ...), at most max; returns how many.
int ExtensionDifferences(const SeqDescription &a, const SeqDescription &b, const char **names,
                         int max);

#endif
