// The chunk loop's reading: a file read chunk by chunk from offset 0, each
// chunk led by the bytes the walk of the one before left, and handed to a
// chunk walker. With two buffers the reads run ahead on two lanes: a second
// thread, with a handle of its own on the file, and the caller's take
// turns, each reading its next chunk while the other walks one. The
// chunks, the walker's and the sink's calls and their order are the same
// on one lane as on two. No heap.
#ifndef QV_LANES_H
#define QV_LANES_H

#include "engine/fileio.h"
#include "engine/sink.h"

#include <stdint.h>

// Two buffers for ScanFileAhead's lanes, each with room before the chunk
// for the bytes the chunk before leaves.
struct ScanLanes {
    uint8_t bytes[2][CARRY_MAX + CHUNK_SIZE];
};

// What the chunk loop hands each chunk to. With two lanes every member is
// called from either lane's thread, one call at a time.
struct ChunkWalker {
    // The first chunk, its n bytes: answers the file's kind (a StreamKind).
    int (*start)(void *ctx, const uint8_t *buf, uint32_t n);
    // Walks buf[0..n), the file's bytes from offset on, any read ahead of
    // its own through file (the lane's handle); atEnd when the file ends at
    // offset + n. *used is how far it got: the bytes from there on lead the
    // next chunk. A WALK_ result; *error the system error code of
    // WALK_READ_FAILED.
    int (*walk)(void *ctx, FileHandle file, const uint8_t *buf, uint32_t n, uint64_t offset,
                bool atEnd, uint32_t *used, uint32_t *error);
    // What walk will leave of a full chunk of n bytes at offset, as near as
    // can be told before it; 0 where it cannot be told.
    uint32_t (*carryAhead)(void *ctx, uint32_t n, uint64_t offset);
    void *ctx;
};

// Reads file and walks its chunks until the end, a stop or a failure, and
// says which in *result (status, kind, error, scanned; the rest zero).
// first holds CHUNK_SIZE bytes; with second too (both CARRY_MAX +
// CHUNK_SIZE) the second lane reads through FileOpenTwin(file, path), and
// one lane alone runs if no second thread, handle or bell can be had.
void ReadChunks(FileHandle file, const char *path, uint8_t *first, uint8_t *second,
                const ScanSink &sink, const ChunkWalker &walker, ScanResult *result);

#endif
