// A run's header writes, gathered while it walks the chunks and landed by a
// thread of the run's own while it reads and walks on. A buffered write of
// eight bytes costs the kernel microseconds (Linux ext4 walks every buffer
// of the page-cache folio it lands in: about 12 us in a 2 MiB folio, twice
// that in one the readahead just made), as much as reading a chunk when
// headers are dense; side by side the two cost what the longer one does.
// Later chunks lie past every position an earlier chunk's headers have, so
// reading and walking them never meets the writes. The run waits for the
// writes before it reports anything that comes after them in the file (a
// log line, a stop, its end), so what it tells reads as if each header
// were written at once. Without a thread the writes are made where the run
// hands them over. Fixed size, no heap.
#ifndef QV_BATCH_H
#define QV_BATCH_H

#include "engine/fileio.h"
#include "engine/handoff.h"
#include "engine/platform.h"
#include "engine/seqheader.h"

#include <atomic>
#include <stdint.h>

// Headers gathered at most; a chunk with more has them landed in parts.
constexpr uint32_t BATCH_MAX = 256;

// Up to eight bytes at their file positions: a header's, or one of its
// extensions' (a header with extensions is several writes, the last with
// ends set).
struct BatchWrite {
    uint64_t pos[SEQ_HEADER_BYTES];  // the file position of each byte
    uint8_t bytes[SEQ_HEADER_BYTES];
    uint8_t len;
    bool ends;                       // the last write of its header
    uint64_t tag;                    // the caller's, given back for a failed write
};

// Headers whose writes were waiting when a batch call began, in file order,
// and how many of them landed whole; the first write that did not failed
// with error and carried failedTag.
struct BatchResult {
    uint32_t pending;
    uint32_t landed;
    uint32_t error;
    uint64_t failedTag;
};

struct HeaderBatch {
    FileHandle file;  // the run's handle
    FileHandle twin;  // the batch's own, for every write; NO_FILE: none could be had
    bool ownTwin;     // opened by the batch (else the writer's handle, the run's)
    uint64_t size;    // the file's when the run began: no write reaches past it
    bool sameSize;    // a group meets a file of another size: none of it is written
    // Two groups: one gathered by the run, one written by the thread.
    BatchWrite writes[2][BATCH_MAX];
    uint32_t count[2];    // writes
    uint32_t headers[2];  // writes that end a header
    int gather;   // the group being gathered
    bool handed;  // the other group is with the thread

    // Shared with the thread: the handed group while it writes; landed and
    // error from it once it has. Without a thread writes are made when
    // handed.
    GroupThread writer;
    uint32_t landed;
    uint32_t error;
};

// The run's file at path, of size bytes. writer: a handle of it open for
// writing that the run never reads through, the batch's for every write;
// NO_FILE: the batch opens a twin of file for them. Before each group of
// writes the file's size is read again, and a write that would reach past
// it (or past size) fails with FILE_ERROR_SIZE_CHANGED; with sameSize any
// other size fails the group so, nothing of it written.
void BatchOpen(HeaderBatch &batch, FileHandle file, const char *path, uint64_t size,
               FileHandle writer, bool sameSize);
// Ends the thread and closes the batch's handle. Every write has landed
// (BatchLand) before.
void BatchClose(HeaderBatch &batch);

inline bool BatchFull(const HeaderBatch &batch)
{
    return batch.count[batch.gather] == BATCH_MAX;
}

// Room for writes more in the group being gathered.
inline uint32_t BatchRoom(const HeaderBatch &batch)
{
    return BATCH_MAX - batch.count[batch.gather];
}

// One header's eight bytes (or len of them, the part of a header that ends
// it or not), written at pos[i] each. Not when full.
void BatchAdd(HeaderBatch &batch, const uint8_t *bytes, const uint64_t *pos, uint64_t tag,
              uint32_t len = SEQ_HEADER_BYTES, bool ends = true);

// Hands the gathered writes to the thread and returns. While the thread
// still writes the group handed before, they stay gathered (and more may
// join them) unless the group is full: waking a thread that slept can take
// longer than a chunk. False when a write failed: nothing after it is
// written.
bool BatchHand(HeaderBatch &batch, BatchResult *result);

// Returns once every write handed or gathered has landed, in order, or one
// failed (false; none after it is written).
bool BatchLand(HeaderBatch &batch, BatchResult *result);

#endif
