#include "engine/changes.h"

#include <string.h>

// The changes from changes[i] on that are one cluster: near the first and
// not before it. *lo and *hi bound their positions.
static uint32_t ClusterEnd(const ByteChange *changes, uint32_t i, uint32_t n, uint64_t *lo,
                           uint64_t *hi)
{
    *lo = *hi = changes[i].pos;
    uint32_t k = i + 1;
    while (k < n && changes[k].pos >= *lo && changes[k].pos < *lo + SPAN_BYTES) {
        if (changes[k].pos > *hi)
            *hi = changes[k].pos;
        k++;
    }
    return k;
}

// Reads the span [lo, hi] into bytes; false (with *error) when it cannot be
// had whole.
static bool ReadSpan(FileHandle file, uint64_t size, uint64_t lo, uint64_t hi, uint8_t *bytes,
                     uint32_t *error)
{
    uint32_t span = (uint32_t)(hi + 1 - lo), got = 0;
    if (hi >= size) {
        *error = FILE_ERROR_SIZE_CHANGED;
        return false;
    }
    if (!FileReadAt(file, lo, bytes, span, &got)) {
        *error = FileLastError();
        return false;
    }
    if (got != span) {
        *error = FILE_ERROR_SIZE_CHANGED;  // cut since it was read
        return false;
    }
    return true;
}

uint32_t WriteChanges(FileHandle file, uint64_t size, const ByteChange *changes, uint32_t n,
                      uint32_t *error)
{
    uint8_t bytes[SPAN_BYTES];
    for (uint32_t i = 0; i < n;) {
        uint64_t lo, hi;
        uint32_t end = ClusterEnd(changes, i, n, &lo, &hi);
        if (!ReadSpan(file, size, lo, hi, bytes, error))
            return i;
        for (uint32_t j = i; j < end; j++) {
            uint8_t &b = bytes[changes[j].pos - lo];
            if (b != changes[j].was) {
                *error = FILE_ERROR_BYTES_CHANGED;
                return i;
            }
            b = changes[j].now;
        }
        if (!FileWriteAt(file, lo, bytes, (uint32_t)(hi + 1 - lo))) {
            *error = FileLastError();
            return i;
        }
        i = end;
    }
    return n;
}

uint32_t PutBackChanges(FileHandle file, uint64_t size, const ByteChange *changes, uint32_t n,
                        uint32_t *error)
{
    uint8_t bytes[SPAN_BYTES];
    uint32_t done = 0;
    while (done < n) {
        // A change at or past the end went with the bytes cut off.
        if (changes[n - 1 - done].pos >= size) {
            done++;
            continue;
        }
        // The cluster that ends the changes not yet put back, read backwards.
        uint32_t last = n - 1 - done, first = last;
        uint64_t lo = changes[last].pos, hi = lo;
        while (first > 0 && changes[first - 1].pos <= hi &&
               changes[first - 1].pos + SPAN_BYTES > hi) {
            first--;
            if (changes[first].pos < lo)
                lo = changes[first].pos;
        }
        if (!ReadSpan(file, size, lo, hi, bytes, error))
            return done;
        bool any = false;
        for (uint32_t j = last + 1; j-- > first;) {
            uint8_t &b = bytes[changes[j].pos - lo];
            if (b == changes[j].now) {
                b = changes[j].was;
                any = true;
            } else if (b != changes[j].was) {
                *error = FILE_ERROR_BYTES_CHANGED;
                return done;
            }
        }
        if (any && !FileWriteAt(file, lo, bytes, (uint32_t)(hi + 1 - lo))) {
            *error = FileLastError();
            return done;
        }
        done = n - first;
    }
    return n;
}

// Writes items[0..n) in order; false at the first that fails. The size is
// read again first: a write past the end of a file another program cut
// would grow it back with a hole, so a file of another size gets none.
static bool WriteItems(FileHandle file, uint64_t size, const ChangeItem *items, uint32_t n,
                       uint32_t *error)
{
    uint64_t now = 0;
    if (n && !FileGetSize(file, &now)) {
        *error = FileLastError();
        return false;
    }
    if (n && now != size) {
        *error = FILE_ERROR_SIZE_CHANGED;
        return false;
    }
    for (uint32_t i = 0; i < n; i++) {
        const ChangeItem &item = items[i];
        if (item.len == 0) {
            if (WriteChanges(file, size, &item.change, 1, error) != 1)
                return false;
            continue;
        }
        if (item.pos + item.len > size) {
            *error = FILE_ERROR_SIZE_CHANGED;
            return false;
        }
        if (!FileWriteAt(file, item.pos, item.bytes, item.len)) {
            *error = FileLastError();
            return false;
        }
    }
    return true;
}

// The handed group, on the thread.
static void WriteHanded(void *arg)
{
    ChangeWriter &w = *(ChangeWriter *)arg;
    int g = 1 - w.gather;
    w.threadError = 0;
    w.threadOk = WriteItems(w.file, w.size, w.group[g], w.count[g], &w.threadError);
}

void ChangeWriterOpen(ChangeWriter &w, FileHandle file, uint64_t size)
{
    w.file = file;
    w.size = size;
    w.count[0] = w.count[1] = 0;
    w.gather = 0;
    w.handed = false;
    w.failed = false;
    w.error = 0;
    w.threadOk = true;
    w.threadError = 0;
    GroupThreadInit(w.thread, WriteHanded, &w);
}

// Waits for the group with the thread; a failed write stops every later one.
static void LandHanded(ChangeWriter &w)
{
    if (!w.handed)
        return;
    GroupThreadWait(w.thread);
    w.handed = false;
    int g = 1 - w.gather;
    if (!w.threadOk) {
        w.failed = true;
        w.error = w.threadError;
    }
    w.count[g] = 0;
}

// The gathered group on the caller's thread.
static void WriteGathered(ChangeWriter &w)
{
    int g = w.gather;
    uint32_t error = 0;
    if (!WriteItems(w.file, w.size, w.group[g], w.count[g], &error)) {
        w.failed = true;
        w.error = error;
    }
    w.count[g] = 0;
}

static void Hand(ChangeWriter &w, bool wait)
{
    if (w.failed) {
        w.count[w.gather] = 0;
        return;
    }
    if (w.count[w.gather] == 0)
        return;
    if (w.handed) {
        if (!wait && !GroupThreadDone(w.thread))
            return;
        LandHanded(w);
        if (w.failed) {
            w.count[w.gather] = 0;
            return;
        }
    }
    if (!GroupThreadStart(w.thread)) {
        WriteGathered(w);
        return;
    }
    w.gather = 1 - w.gather;
    w.handed = true;
    GroupThreadHand(w.thread);
}

// The next item of the group gathered, or null once a write failed.
static ChangeItem *NextItem(ChangeWriter &w)
{
    if (w.count[w.gather] == CHANGE_ITEMS_MAX)
        Hand(w, true);
    return w.failed ? nullptr : &w.group[w.gather][w.count[w.gather]++];
}

void ChangeWriterSpan(ChangeWriter &w, uint64_t pos, const uint8_t *bytes, uint32_t len)
{
    ChangeItem *item = NextItem(w);
    if (!item)
        return;
    item->pos = pos;
    item->len = len;
    memcpy(item->bytes, bytes, len);
}

void ChangeWriterChange(ChangeWriter &w, const ByteChange &change)
{
    ChangeItem *item = NextItem(w);
    if (!item)
        return;
    item->pos = change.pos;
    item->len = 0;
    item->change = change;
}

void ChangeWriterHand(ChangeWriter &w)
{
    Hand(w, false);
}

bool ChangeWriterLand(ChangeWriter &w)
{
    LandHanded(w);
    if (!w.failed && w.count[w.gather])
        WriteGathered(w);
    return !w.failed;
}

void ChangeWriterClose(ChangeWriter &w)
{
    GroupThreadEnd(w.thread);
}
