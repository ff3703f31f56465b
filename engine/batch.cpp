#include "engine/batch.h"

#include <string.h>

// Writes the header bytes at their file positions, one call per contiguous run.
static bool WriteHeader(FileHandle file, const BatchWrite &write)
{
    int i = 0, n = write.len;
    while (i < n) {
        int k = i + 1;
        while (k < n && write.pos[k] == write.pos[k - 1] + 1)
            k++;
        if (!FileWriteAt(file, write.pos[i], write.bytes + i, (uint32_t)(k - i)))
            return false;
        i = k;
    }
    return true;
}

// A write that would land past the end would grow the file back with a
// hole where another program cut it.
static bool InsideFile(const BatchWrite &write, uint64_t end)
{
    for (int i = 0; i < write.len; i++)
        if (write.pos[i] >= end)
            return false;
    return true;
}

// Writes group g in order up to a failed write; returns how many landed.
// The size is read once before the group (per header it would cost the
// writer more than the write itself when headers are dense).
static uint32_t WriteGroup(HeaderBatch &batch, int g, FileHandle file, uint32_t *error)
{
    uint64_t now = 0;
    if (batch.count[g] && !FileGetSize(file, &now)) {
        *error = FileLastError();
        return 0;
    }
    if (batch.count[g] && batch.sameSize && now != batch.size) {
        *error = FILE_ERROR_SIZE_CHANGED;
        return 0;
    }
    uint64_t end = now < batch.size ? now : batch.size;
    for (uint32_t i = 0; i < batch.count[g]; i++) {
        if (!InsideFile(batch.writes[g][i], end)) {
            *error = FILE_ERROR_SIZE_CHANGED;
            return i;
        }
        if (!WriteHeader(file, batch.writes[g][i])) {
            *error = FileLastError();
            return i;
        }
    }
    return batch.count[g];
}

// The headers that the first writes of group g end: all of them when each
// header is one write.
static uint32_t HeadersIn(const HeaderBatch &batch, int g, uint32_t writes)
{
    if (batch.headers[g] == batch.count[g])
        return writes;
    uint32_t n = 0;
    for (uint32_t i = 0; i < writes; i++)
        n += batch.writes[g][i].ends;
    return n;
}

static void ClearGroup(HeaderBatch &batch, int g)
{
    batch.count[g] = 0;
    batch.headers[g] = 0;
}

// The tag of group g's write that failed after landed others.
static uint64_t FailedTag(const HeaderBatch &batch, int g, uint32_t landed)
{
    return batch.writes[g][landed].tag;
}

// The handed group, on the thread.
static void WriteHanded(void *arg)
{
    HeaderBatch &batch = *(HeaderBatch *)arg;
    batch.error = 0;
    batch.landed = WriteGroup(batch, 1 - batch.gather, batch.twin, &batch.error);
}

void BatchOpen(HeaderBatch &batch, FileHandle file, const char *path, uint64_t size,
               FileHandle writer, bool sameSize)
{
    batch.file = file;
    batch.size = size;
    batch.sameSize = sameSize;
    batch.ownTwin = writer == NO_FILE;
    batch.twin = batch.ownTwin ? FileOpenTwin(file, path, true) : writer;
    ClearGroup(batch, 0);
    ClearGroup(batch, 1);
    batch.gather = 0;
    batch.handed = false;
    batch.landed = 0;
    batch.error = 0;
    GroupThreadInit(batch.writer, WriteHanded, &batch);
}

void BatchClose(HeaderBatch &batch)
{
    GroupThreadEnd(batch.writer);
    if (batch.ownTwin)
        FileClose(batch.twin);
    batch.twin = NO_FILE;
}

void BatchAdd(HeaderBatch &batch, const uint8_t *bytes, const uint64_t *pos, uint64_t tag,
              uint32_t len, bool ends)
{
    BatchWrite &write = batch.writes[batch.gather][batch.count[batch.gather]++];
    memcpy(write.bytes, bytes, len);
    memcpy(write.pos, pos, len * sizeof pos[0]);
    write.len = (uint8_t)len;
    write.ends = ends;
    write.tag = tag;
    batch.headers[batch.gather] += ends;
}

// The thread starts with the first writes it is given: a run that writes
// nothing, or only its first header, never has one. It writes through the
// batch's own handle: none, no thread.
static bool StartThread(HeaderBatch &batch)
{
    return batch.twin != NO_FILE && GroupThreadStart(batch.writer);
}

// Waits for the handed group; false when one of its writes failed, and
// then the gathered group is dropped too.
static bool LandHanded(HeaderBatch &batch, BatchResult *result)
{
    if (!batch.handed)
        return true;
    GroupThreadWait(batch.writer);
    batch.handed = false;
    int g = 1 - batch.gather;
    result->landed += HeadersIn(batch, g, batch.landed);
    bool ok = batch.landed == batch.count[g];
    if (!ok) {
        result->error = batch.error;
        result->failedTag = FailedTag(batch, g, batch.landed);
        ClearGroup(batch, batch.gather);
    }
    ClearGroup(batch, g);
    return ok;
}

// Writes the gathered group on the caller's thread, through the batch's own
// handle where it has one: the run's may be reading ahead meanwhile.
static bool LandGathered(HeaderBatch &batch, BatchResult *result)
{
    int g = batch.gather;
    FileHandle file = batch.twin != NO_FILE ? batch.twin : batch.file;
    uint32_t landed = WriteGroup(batch, g, file, &result->error);
    result->landed += HeadersIn(batch, g, landed);
    bool ok = landed == batch.count[g];
    if (!ok)
        result->failedTag = FailedTag(batch, g, landed);
    ClearGroup(batch, g);
    return ok;
}

static void BeginResult(const HeaderBatch &batch, BatchResult *result)
{
    result->pending =
        batch.headers[batch.gather] + (batch.handed ? batch.headers[1 - batch.gather] : 0);
    result->landed = 0;
    result->error = 0;
    result->failedTag = 0;
}

bool BatchHand(HeaderBatch &batch, BatchResult *result)
{
    BeginResult(batch, result);
    if (batch.handed && !BatchFull(batch) && !GroupThreadDone(batch.writer))
        return true;
    if (!LandHanded(batch, result))
        return false;
    if (batch.count[batch.gather] == 0)
        return true;
    if (!StartThread(batch))
        return LandGathered(batch, result);
    batch.gather = 1 - batch.gather;
    batch.handed = true;
    GroupThreadHand(batch.writer);
    return true;
}

bool BatchLand(HeaderBatch &batch, BatchResult *result)
{
    BeginResult(batch, result);
    return LandHanded(batch, result) && LandGathered(batch, result);
}
