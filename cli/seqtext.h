// How qvpatch words the VBV size and the sequence and display extensions
// of a header (info, list, check), and how it reads them for a header found.
#ifndef QV_CLI_SEQTEXT_H
#define QV_CLI_SEQTEXT_H

#include "engine/fileio.h"
#include "engine/seqext.h"
#include "engine/sink.h"

#include <stddef.h>
#include <stdint.h>

// The values of a header handed by a scan that asked for extensions
// (ScanSink.extensions): its bytes through them, gathered across packets.
void SiteValues(const HeaderSite &site, SeqValues *values);
// The first header's values, read by a scan of the file that stops there.
// False when the file cannot be read or has none.
bool FirstHeaderValues(const char *path, SeqValues *values);

// "Main profile @ Main level", "4:2:2 profile @ High level", "code 0x..".
void ProfileLevelText(uint32_t indication, char *out, size_t size);
const char *ChromaText(uint32_t chroma);  // "4:2:0", ...
const char *VideoFormatText(uint32_t format);

// info's lines after the header's: the VBV size, then each extension
// present. Each line begins with two spaces.
void PrintExtensionLines(const SeqValues &v);
// list's short form, appended to a header's line: ", VBV 112, MP@ML, ...".
void ExtensionText(const SeqValues &v, char *out, size_t size);
// JSON members, each with a leading comma.
void PrintExtensionJson(const SeqValues &v);

// The names of the values beyond the header's five fields in which b
// differs from a ("vbv", "display size", ...), at most max; returns how many.
int ExtensionDifferences(const SeqValues &a, const SeqValues &b, const char **names, int max);

#endif
