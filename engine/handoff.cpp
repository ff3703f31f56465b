#include "engine/handoff.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

static void CpuPause()
{
#if defined(__i386__) || defined(__x86_64__)
    _mm_pause();
#endif
}

bool HandoffOpen(Handoff &handoff)
{
    handoff.sleepers.store(0);
    handoff.open = BellOpen(&handoff.bell);
    return handoff.open;
}

void HandoffClose(Handoff &handoff)
{
    if (handoff.open)
        BellClose(&handoff.bell);
    handoff.open = false;
}

// A sleeper counted before a notifier looks is rung (the ring is kept if it
// comes before the sleep); one counted after it sees the stored state before
// it sleeps. Both orders are sequentially consistent.
void HandoffWait(Handoff &handoff, bool (*ready)(void *arg), void *arg, int spins)
{
    for (int i = 0; i < spins; i++) {
        if (ready(arg))
            return;
        CpuPause();
    }
    for (;;) {
        handoff.sleepers.fetch_add(1);
        bool done = ready(arg);
        if (!done)
            BellWait(&handoff.bell);
        handoff.sleepers.fetch_sub(1);
        if (done || ready(arg))
            return;
    }
}

void HandoffNotify(Handoff &handoff)
{
    if (handoff.sleepers.load() > 0)
        BellRing(&handoff.bell);
}
