#include "engine/changes.h"

#include <string.h>

enum { WRITER_IDLE, WRITER_WRITING, WRITER_LANDED, WRITER_QUIT };

// The changes from changes[i] on that are one cluster: near the first and
// not before it. *lo and *hi bound their positions.
static uint32_t ClusterEnd(const ByteChange *changes, uint32_t i, uint32_t n, uint64_t *lo,
                           uint64_t *hi)
{
    *lo = *hi = changes[i].pos;
    uint32_t k = i + 1;
    while (k < n && changes[k].pos >= *lo && changes[k].pos < *lo + CHANGE_SPAN) {
        if (changes[k].pos > *hi)
            *hi = changes[k].pos;
        k++;
    }
    return k;
}

uint32_t WriteChanges(FileHandle file, uint64_t size, const ByteChange *changes, uint32_t n,
                      bool back, uint32_t *error)
{
    uint8_t bytes[CHANGE_SPAN];
    for (uint32_t i = 0; i < n;) {
        uint64_t lo, hi;
        uint32_t end = ClusterEnd(changes, i, n, &lo, &hi);
        uint32_t span = (uint32_t)(hi + 1 - lo), got = 0;
        if (hi >= size) {
            *error = FILE_ERROR_SIZE_CHANGED;
            return i;
        }
        if (!FileReadAt(file, lo, bytes, span, &got)) {
            *error = FileLastError();
            return i;
        }
        if (got != span) {
            *error = FILE_ERROR_SIZE_CHANGED;  // cut since it was read
            return i;
        }
        // Forward in the order given, back in the reverse one: the same byte
        // twice then checks what the one before left.
        for (uint32_t j = 0; j < end - i; j++) {
            const ByteChange &c = changes[back ? end - 1 - j : i + j];
            uint8_t &b = bytes[c.pos - lo];
            if (b != (back ? c.now : c.was)) {
                *error = FILE_ERROR_BYTES_CHANGED;
                return i;
            }
            b = back ? c.was : c.now;
        }
        if (!FileWriteAt(file, lo, bytes, span)) {
            *error = FileLastError();
            return i;
        }
        i = end;
    }
    return n;
}

static bool ThreadHasWork(void *arg)
{
    int state = ((ChangeWriter *)arg)->state.load();
    return state == WRITER_WRITING || state == WRITER_QUIT;
}

static bool GroupLanded(void *arg)
{
    return ((ChangeWriter *)arg)->state.load() == WRITER_LANDED;
}

static void SetState(ChangeWriter &w, int state)
{
    w.state.store(state);
    HandoffNotify(state == WRITER_LANDED ? w.toRun : w.toThread);
}

static void WriterThread(void *arg)
{
    ChangeWriter &w = *(ChangeWriter *)arg;
    for (;;) {
        HandoffWait(w.toThread, ThreadHasWork, &w, SPINS_WRITER);
        if (w.state.load() == WRITER_QUIT)
            return;
        int g = 1 - w.gather;
        w.threadError = 0;
        w.threadLanded = WriteChanges(w.file, w.size, w.group[g], w.count[g], false,
                                      &w.threadError);
        SetState(w, WRITER_LANDED);
    }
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
    w.landed = 0;
    w.state.store(WRITER_IDLE);
    w.threadLanded = w.threadError = 0;
    w.started = w.unstartable = false;
}

static bool StartThread(ChangeWriter &w)
{
    if (w.started || w.unstartable)
        return w.started;
    w.unstartable = true;
    w.thread.fn = WriterThread;
    w.thread.arg = &w;
    if (!HandoffOpen(w.toThread))
        return false;
    if (!HandoffOpen(w.toRun)) {
        HandoffClose(w.toThread);
        return false;
    }
    if (!ThreadStart(&w.thread)) {
        HandoffClose(w.toThread);
        HandoffClose(w.toRun);
        return false;
    }
    w.started = true;
    w.unstartable = false;
    return true;
}

// Waits for the group with the thread; a failed write stops every later one.
static void LandHanded(ChangeWriter &w)
{
    if (!w.handed)
        return;
    HandoffWait(w.toRun, GroupLanded, &w, SPINS_LAND);
    w.state.store(WRITER_IDLE);
    w.handed = false;
    int g = 1 - w.gather;
    w.landed += w.threadLanded;
    if (w.threadLanded != w.count[g]) {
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
    uint32_t landed = WriteChanges(w.file, w.size, w.group[g], w.count[g], false, &error);
    w.landed += landed;
    if (landed != w.count[g]) {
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
        if (!wait)
            return;
        LandHanded(w);
        if (w.failed) {
            w.count[w.gather] = 0;
            return;
        }
    }
    if (!StartThread(w)) {
        WriteGathered(w);
        return;
    }
    w.gather = 1 - w.gather;
    w.handed = true;
    SetState(w, WRITER_WRITING);
}

void ChangeWriterAdd(ChangeWriter &w, const ByteChange &change)
{
    if (w.count[w.gather] == CHANGES_MAX)
        Hand(w, true);
    if (!w.failed)
        w.group[w.gather][w.count[w.gather]++] = change;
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
    if (!w.started)
        return;
    SetState(w, WRITER_QUIT);
    ThreadJoin(&w.thread);
    w.started = false;
    HandoffClose(w.toThread);
    HandoffClose(w.toRun);
}
