// A section's ranges read once for undo: by file position where the table
// holds them all.
#ifndef QV_UNDORANGES_H
#define QV_UNDORANGES_H

#include "cli/recordformat.h"
#include "engine/walk.h"

// A section's ranges by file position, for the hash, when the record has
// them in another order (headers of two streams that end in each other's
// packets): at most this many.
enum { SORTED_RANGES_MAX = 1 << 20 };
struct SortedRange {
    uint64_t pos;
    uint8_t length;
    bool matched;  // found in a header by the walk
    uint8_t found; // a picture-layer check: a bit per byte the walk found writable
    uint8_t oldBytes[SEQ_HEADER_BYTES], newBytes[SEQ_HEADER_BYTES];
};
extern SortedRange Sorted[SORTED_RANGES_MAX];

// What the first read of a section found.
struct SectionBody {
    uint64_t ranges;
    bool inOrder;  // each range after the one before in the file
    // The ranges are all in Sorted, by position: each is matched to the
    // header found where it lies, whatever order the walk finds headers in
    // (a header waits for its extensions while another stream's completes).
    bool byPosition;
    bool cut;
    SectionEnd end;
};

// Reads the section's ranges from body (Reader) to their end; false (told)
// when they cannot serve: out of order in a way the undo cannot hash.
bool ReadBody(uint64_t body, bool cut, const char *name, SectionBody *out);
// A pulldown's section checked against the picture layer's walk of file
// (the chunks read also go to chunk, for the hash): UNDO_DONE or the
// refusal (told).
int CheckPictureRanges(FileHandle file, const SectionBody &sb, const char *name, uint8_t *buffer,
                       void (*chunk)(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n),
                       void *ctx, ScanResult *result);
// A range of Sorted as the record's line has it.
RangeLine LineOf(const SortedRange &s);

#endif
