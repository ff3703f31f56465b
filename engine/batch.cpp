#include "engine/batch.h"

#include <string.h>
#include <thread>
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

enum { BATCH_IDLE, BATCH_WRITING, BATCH_LANDED, BATCH_QUIT };

// Waits are spun first: a chunk's writes and the next chunk's read take
// tens of microseconds, less than a sleep and a wake-up. These are rounds
// of a pause instruction, about 25 to 50 ns each.
constexpr int RUN_SPINS = 20000;    // the run, for writes to land
constexpr int THREAD_SPINS = 4000;  // the thread, for the next chunk's writes

static void CpuPause()
{
#if defined(__i386__) || defined(__x86_64__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

static bool Wanted(int state, int want, int alsoWant)
{
    return state == want || state == alsoWant;
}

static int WaitFor(HeaderBatch &batch, int want, int alsoWant, int spins)
{
    for (int i = 0; i < spins; i++) {
        int state = batch.state.load(std::memory_order_acquire);
        if (Wanted(state, want, alsoWant))
            return state;
        CpuPause();
    }
    std::unique_lock<std::mutex> hold(batch.lock);
    batch.sleepers.fetch_add(1);
    int state;
    while (!Wanted(state = batch.state.load(), want, alsoWant))
        batch.wake.wait(hold);
    batch.sleepers.fetch_sub(1);
    return state;
}

// A sleeper counted after the store sees the new state before it sleeps;
// one counted before is woken under the lock.
static void SetState(HeaderBatch &batch, int state)
{
    batch.state.store(state);
    if (batch.sleepers.load() > 0) {
        std::lock_guard<std::mutex> hold(batch.lock);
        batch.wake.notify_all();
    }
}

// Writes the header bytes at their file positions, one call per contiguous run.
static bool WriteHeader(FileHandle file, const BatchWrite &write)
{
    int i = 0;
    while (i < SEQ_HEADER_BYTES) {
        int k = i + 1;
        while (k < SEQ_HEADER_BYTES && write.pos[k] == write.pos[k - 1] + 1)
            k++;
        if (!FileWriteAt(file, write.pos[i], write.bytes + i, (uint32_t)(k - i)))
            return false;
        i = k;
    }
    return true;
}

static void WriteAll(HeaderBatch &batch, FileHandle file)
{
    batch.landed = 0;
    batch.error = 0;
    for (uint32_t i = 0; i < batch.count; i++) {
        if (!WriteHeader(file, batch.writes[i])) {
            batch.error = FileLastError();
            return;
        }
        batch.landed++;
    }
}

static void WriterThread(void *arg)
{
    HeaderBatch &batch = *(HeaderBatch *)arg;
    while (WaitFor(batch, BATCH_WRITING, BATCH_QUIT, THREAD_SPINS) == BATCH_WRITING) {
        WriteAll(batch, batch.twin);
        SetState(batch, BATCH_LANDED);
    }
}

void BatchOpen(HeaderBatch &batch, FileHandle file, const char *path)
{
    batch.file = file;
    batch.twin = NO_FILE;
    batch.path = path;
    batch.count = 0;
    batch.handed = false;
    batch.state.store(BATCH_IDLE);
    batch.sleepers.store(0);
    batch.landed = 0;
    batch.error = 0;
    batch.started = false;
    batch.unstartable = false;
}

void BatchClose(HeaderBatch &batch)
{
    if (!batch.started)
        return;
    SetState(batch, BATCH_QUIT);
    ThreadJoin(&batch.thread);
    FileClose(batch.twin);
    batch.twin = NO_FILE;
    batch.started = false;
}

void BatchAdd(HeaderBatch &batch, const uint8_t *bytes, const uint64_t *pos)
{
    BatchWrite &write = batch.writes[batch.count++];
    memcpy(write.bytes, bytes, SEQ_HEADER_BYTES);
    memcpy(write.pos, pos, sizeof write.pos);
}

// The thread starts with the first writes it is given: a run that writes
// nothing, or only its first header, never has one.
void BatchStart(HeaderBatch &batch)
{
    if (batch.count == 0 || batch.handed || batch.unstartable)
        return;
    if (!batch.started) {
        batch.twin = FileOpenTwin(batch.file, batch.path, true);
        batch.thread.fn = WriterThread;
        batch.thread.arg = &batch;
        batch.started = batch.twin != NO_FILE && ThreadStart(&batch.thread);
        if (!batch.started) {
            FileClose(batch.twin);
            batch.twin = NO_FILE;
            batch.unstartable = true;
            return;
        }
    }
    batch.handed = true;
    SetState(batch, BATCH_WRITING);
}

bool BatchLand(HeaderBatch &batch, uint32_t *landed, uint32_t *error)
{
    if (batch.handed) {
        WaitFor(batch, BATCH_LANDED, BATCH_LANDED, RUN_SPINS);
        batch.state.store(BATCH_IDLE);
        batch.handed = false;
    } else
        WriteAll(batch, batch.file);
    *landed = batch.landed;
    *error = batch.error;
    bool ok = batch.landed == batch.count;
    batch.count = 0;
    return ok;
}
