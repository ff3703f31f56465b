/*
 * Backs the engine's clock, threads and bells with the tick count and kernel handles; ThreadJoin
 * and ThreadDetach both close a started thread's handle, so just one of them may be called, once.
 */
#include "engine/platform.h"

#include <windows.h>

uint64_t MonotonicMs()
{
    // GetTickCount wraps after 49 days; a wrap only brings an update forward.
    return (uint64_t)GetTickCount();
}

static DWORD WINAPI ThreadEntry(LPVOID arg)
{
    EngineThread *thread = (EngineThread *)arg;
    thread->fn(thread->arg);
    return 0;
}

bool ThreadStart(EngineThread *thread)
{
    HANDLE h = CreateThread(NULL, 0, ThreadEntry, thread, 0, NULL);
    if (!h)
        return false;
    thread->native = (intptr_t)h;
    return true;
}

void ThreadJoin(EngineThread *thread)
{
    WaitForSingleObject((HANDLE)thread->native, INFINITE);
    CloseHandle((HANDLE)thread->native);
}

void ThreadDetach(EngineThread *thread)
{
    // Closing the handle does not end the thread, which runs on until fn returns.
    CloseHandle((HANDLE)thread->native);
}

static HANDLE &BellHandle(EngineBell *bell)
{
    // The bell's first bytes hold just the handle; the semaphore itself is a kernel object.
    return *(HANDLE *)bell->opaque;
}

bool BellOpen(EngineBell *bell)
{
    // The count starts at zero, so a wait sleeps until a ring, and the high maximum lets rings add
    // up.
    BellHandle(bell) = CreateSemaphoreA(NULL, 0, 0x7FFFFFFF, NULL);
    return BellHandle(bell) != NULL;
}

void BellClose(EngineBell *bell)
{
    CloseHandle(BellHandle(bell));
}

void BellWait(EngineBell *bell)
{
    WaitForSingleObject(BellHandle(bell), INFINITE);
}

void BellRing(EngineBell *bell)
{
    ReleaseSemaphore(BellHandle(bell), 1, NULL);
}
