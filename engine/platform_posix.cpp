/*
 * Backs the engine's clock, threads and bells with CLOCK_MONOTONIC, pthreads and unnamed
 * semaphores; a started thread goes to either ThreadJoin or ThreadDetach, once, as each gives up
 * its id.
 */
#include "engine/platform.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

uint64_t MonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 345678901 ns give 2345.
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static void *ThreadEntry(void *arg)
{
    EngineThread *thread = (EngineThread *)arg;
    thread->fn(thread->arg);
    return nullptr;
}

bool ThreadStart(EngineThread *thread)
{
    pthread_t id;
    if (pthread_create(&id, nullptr, ThreadEntry, thread) != 0)
        return false;
    thread->native = (intptr_t)id;
    return true;
}

void ThreadJoin(EngineThread *thread)
{
    pthread_join((pthread_t)thread->native, nullptr);
}

void ThreadDetach(EngineThread *thread)
{
    pthread_detach((pthread_t)thread->native);
}

// The sem_t is built in place in the bell's bytes, so an open bell must not be copied or moved.
static_assert(sizeof(sem_t) <= sizeof(EngineBell::opaque), "a semaphore fits a bell");

bool BellOpen(EngineBell *bell)
{
    return sem_init((sem_t *)bell->opaque, 0, 0) == 0;
}

void BellClose(EngineBell *bell)
{
    sem_destroy((sem_t *)bell->opaque);
}

void BellWait(EngineBell *bell)
{
    // A signal handler can interrupt sem_wait before it takes a ring; the wait then starts again.
    while (sem_wait((sem_t *)bell->opaque) != 0 && errno == EINTR) {
    }
}

void BellRing(EngineBell *bell)
{
    sem_post((sem_t *)bell->opaque);
}
