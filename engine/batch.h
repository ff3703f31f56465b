// A chunk's header writes, gathered while the run walks the chunk and
// landed by a thread of the run's own while it reads the next one. A
// buffered write of eight bytes costs the kernel microseconds (Linux ext4
// walks every buffer of the page-cache folio it lands in: about 12 us in a
// 2 MiB folio), as much as reading a chunk when headers are dense; side by
// side the two cost what the longer one does. The next chunk's bytes lie
// past every position a chunk's headers have, so its read never meets them.
// The run waits for a chunk's writes before it walks the next chunk, so
// each write lands before the run moves on. Without a thread the writes are
// made where the run waits. Fixed size, no heap.
#ifndef QV_BATCH_H
#define QV_BATCH_H

#include "engine/fileio.h"
#include "engine/seqheader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdint.h>

// Headers gathered at most; a chunk with more has them landed in parts.
constexpr uint32_t BATCH_MAX = 256;

struct BatchWrite {
    uint64_t pos[SEQ_HEADER_BYTES];  // the file position of each byte
    uint8_t bytes[SEQ_HEADER_BYTES];
};

struct HeaderBatch {
    FileHandle file;  // the run's handle
    FileHandle twin;  // the thread's, while it runs
    const char *path;
    BatchWrite writes[BATCH_MAX];
    uint32_t count;  // gathered and not yet landed
    bool handed;     // the thread is writing them

    // Shared with the thread: writes, count and file while it writes;
    // landed and error from it once it has.
    std::atomic<int> state;
    std::atomic<int> sleepers;
    std::mutex lock;
    std::condition_variable wake;
    uint32_t landed;
    uint32_t error;
    EngineThread thread;
    bool started;   // the thread runs
    bool unstartable;  // no thread could be had: writes are made at BatchLand
};

// The run's file, open for writing at path.
void BatchOpen(HeaderBatch &batch, FileHandle file, const char *path);
// Ends the thread and closes its handle. Every write has landed (BatchLand) before.
void BatchClose(HeaderBatch &batch);

inline bool BatchFull(const HeaderBatch &batch)
{
    return batch.count == BATCH_MAX;
}

// One header's eight bytes, written at pos[i] each. Not when full.
void BatchAdd(HeaderBatch &batch, const uint8_t *bytes, const uint64_t *pos);

// Hands what was gathered to the thread and returns at once.
void BatchStart(HeaderBatch &batch);

// Returns once every gathered write has landed or one failed; writes in
// order and none after a failed one. *landed counts the writes that landed,
// *error is the system error code of a failed one. False when one failed.
bool BatchLand(HeaderBatch &batch, uint32_t *landed, uint32_t *error);

#endif
