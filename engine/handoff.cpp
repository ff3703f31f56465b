/*
 * Passes control between two threads through an atomic state and a bell, rung only when a waiter
 * is counted as sleeping. A group goes from IDLE to WORKING when handed over, to DONE when its
 * work returns, and back to IDLE once the caller has waited for it. toThread wakes the thread and
 * toRun the caller. A group is handed only after a successful start.
 */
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
        // A ring kept from an earlier wait can end the sleep too soon, so the state decides, not
        // the bell.
        if (done || ready(arg))
            return;
    }
}

void HandoffNotify(Handoff &handoff)
{
    if (handoff.sleepers.load() > 0)
        BellRing(&handoff.bell);
}

enum { GROUP_IDLE, GROUP_WORKING, GROUP_DONE, GROUP_QUIT };

// QUIT counts too, or an idle thread would sleep through its ending.
static bool HasGroup(void *arg)
{
    int state = ((GroupThread *)arg)->state.load();
    return state == GROUP_WORKING || state == GROUP_QUIT;
}

static bool GroupEnded(void *arg)
{
    return ((GroupThread *)arg)->state.load() == GROUP_DONE;
}

static void SetGroupState(GroupThread &group, int state)
{
    group.state.store(state);
    HandoffNotify(state == GROUP_DONE ? group.toRun : group.toThread);
}

static void GroupLoop(void *arg)
{
    GroupThread &group = *(GroupThread *)arg;
    for (;;) {
        HandoffWait(group.toThread, HasGroup, &group, SPINS_WRITER);
        if (group.state.load() == GROUP_QUIT)
            return;
        group.work(group.ctx);
        SetGroupState(group, GROUP_DONE);
    }
}

void GroupThreadInit(GroupThread &group, void (*work)(void *ctx), void *ctx)
{
    group.work = work;
    group.ctx = ctx;
    group.state.store(GROUP_IDLE);
    group.started = false;
    group.unstartable = false;
}

bool GroupThreadStart(GroupThread &group)
{
    if (group.started || group.unstartable)
        return group.started;
    // Set before the attempts, so each early return below leaves it set and later calls fail at
    // once.
    group.unstartable = true;
    group.thread.fn = GroupLoop;
    group.thread.arg = &group;
    if (!HandoffOpen(group.toThread))
        return false;
    if (!HandoffOpen(group.toRun)) {
        HandoffClose(group.toThread);
        return false;
    }
    // Both bells are open first, since the new thread waits on toThread straight away.
    if (!ThreadStart(&group.thread)) {
        HandoffClose(group.toThread);
        HandoffClose(group.toRun);
        return false;
    }
    group.started = true;
    group.unstartable = false;
    return true;
}

void GroupThreadHand(GroupThread &group)
{
    SetGroupState(group, GROUP_WORKING);
}

bool GroupThreadDone(const GroupThread &group)
{
    return group.state.load() == GROUP_DONE;
}

void GroupThreadWait(GroupThread &group)
{
    HandoffWait(group.toRun, GroupEnded, &group, SPINS_LAND);
    // Otherwise GroupThreadDone would stay true for a group already waited for.
    group.state.store(GROUP_IDLE);
}

void GroupThreadEnd(GroupThread &group)
{
    if (!group.started)
        return;
    // Needs an idle thread: a group still in work would store DONE over QUIT, and the join would
    // never return.
    SetGroupState(group, GROUP_QUIT);
    ThreadJoin(&group.thread);
    group.started = false;
    // Closed only after the join, as the thread may still be ringing toRun after its DONE is seen.
    HandoffClose(group.toThread);
    HandoffClose(group.toRun);
}
