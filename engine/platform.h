// The platform layer: the clock, the engine's threads and what they sleep
// on. Win32 (platform_win32.cpp) or POSIX (platform_posix.cpp), chosen at
// build time, beside the file layer (fileio.h).
#ifndef QV_PLATFORM_H
#define QV_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// Milliseconds from a steady clock, for pacing progress updates.
uint64_t MonotonicMs();

// A thread of the engine's own beside the caller's. The caller fills fn and
// arg and keeps the struct until ThreadJoin; false when no thread can be had.
struct EngineThread {
    void (*fn)(void *arg);
    void *arg;
    intptr_t native;
};
bool ThreadStart(EngineThread *thread);
void ThreadJoin(EngineThread *thread);
// Lets a started thread end on its own, never joined. The struct is still
// kept until the thread has called its fn.
void ThreadDetach(EngineThread *thread);

// What a thread of the engine sleeps on until another rings it: a count of
// rings (a semaphore), so a ring before the sleep is not lost.
struct EngineBell {
    alignas(16) unsigned char opaque[64];
};
bool BellOpen(EngineBell *bell);
void BellClose(EngineBell *bell);
void BellWait(EngineBell *bell);
void BellRing(EngineBell *bell);

#endif
