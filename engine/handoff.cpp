#include "engine/handoff.h"

#include <thread>
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

static void CpuPause()
{
#if defined(__i386__) || defined(__x86_64__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// A sleeper counted before a notifier looks is woken under the lock; one
// counted after it sees the stored state before it sleeps (both orders are
// sequentially consistent).
void HandoffWait(Handoff &handoff, bool (*ready)(void *arg), void *arg, int spins)
{
    for (int i = 0; i < spins; i++) {
        if (ready(arg))
            return;
        CpuPause();
    }
    std::unique_lock<std::mutex> hold(handoff.lock);
    handoff.sleepers.fetch_add(1);
    while (!ready(arg))
        handoff.wake.wait(hold);
    handoff.sleepers.fetch_sub(1);
}

void HandoffNotify(Handoff &handoff)
{
    if (handoff.sleepers.load() > 0) {
        std::lock_guard<std::mutex> hold(handoff.lock);
        handoff.wake.notify_all();
    }
}
