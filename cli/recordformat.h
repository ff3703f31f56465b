// The undo record's lines (record.h shows them), read back. Each parser
// takes one whole line without its end and is strict: digits only where a
// number stands, no sign, no value past its field's range, every field
// present and nothing after the last.
#ifndef QV_RECORDFORMAT_H
#define QV_RECORDFORMAT_H

#include "cli/record.h"

#include <stdint.h>

extern const char RECORD_MAGIC[];

typedef JournalRange RangeLine;

// What a section's end line says of its file.
struct SectionEnd {
    uint64_t ranges;
    bool proof;  // kind, streams and hash follow (an older qvpatch wrote none)
    int kind;
    int streamCount;
    uint32_t streams[RECORD_STREAMS_MAX];
    uint64_t hash;
    bool pictures;  // "layer picture": the ranges are a pulldown's
};

// "file SIZE PATH": *path points into line, at a name of one byte or more.
bool ParseFileLine(const char *line, uint64_t *size, const char **path);
// "POS OLDHEX NEWHEX": 1 to 8 bytes each, as many old as new.
bool ParseRange(const char *line, RangeLine *range);
// "layer picture": right after its file line, a section of a pulldown's
// ranges, so that one cut before its end line is still read as one.
extern const char RECORD_LAYER_PICTURE[];
// "end RANGES" or "end RANGES kind KIND streams S[,S...] xxh3 HASH", and
// " layer picture" after it for a pulldown's section.
bool ParseEnd(const char *line, SectionEnd *end);

#endif
