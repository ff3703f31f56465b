// Waiting for another of the run's threads: a short spin, then sleep. The
// run's steps take tens of microseconds, about a sleep and a wake-up, so a
// wait on the run's way is spun first; a long one (a disk read) sleeps.
// One Handoff per waiting side: only one thread at a time waits on it.
#ifndef QV_HANDOFF_H
#define QV_HANDOFF_H

#include "engine/platform.h"

#include <atomic>

struct Handoff {
    std::atomic<int> sleepers;
    EngineBell bell;
    bool open;
};

// Rounds of a pause instruction (about 25 to 50 ns each) before a wait
// sleeps. A lane waiting for its turn: a couple of microseconds, for the
// turn handed on just as the wait begins. A chunk's walk takes less than
// its read, so a lane that finds the other still walking waits for about
// the difference, often ten microseconds or more: spun, that was a few
// percent of the run's processor time; slept, it costs a wake-up. Under
// Wine a wake-up is a round trip to its server, longer than the wait:
// there the window's run took a tenth longer slept than spun, so the
// Windows build spins about a chunk's read, as before.
#ifdef _WIN32
constexpr int SPINS_TURN = 1000;
#else
constexpr int SPINS_TURN = 50;
#endif
// The writer thread waiting for its next group: its waking is on no one's
// way, so it sleeps almost at once rather than burn a core between groups.
constexpr int SPINS_WRITER = 100;
// The run waiting for a group to land (a full batch, or the last): a few
// writes.
constexpr int SPINS_LAND = 1000;

// False when no bell can be had: then no thread may wait on it.
bool HandoffOpen(Handoff &handoff);
void HandoffClose(Handoff &handoff);

// Returns once ready(arg) is true. ready reads atomics that other threads
// store before they call HandoffNotify.
void HandoffWait(Handoff &handoff, bool (*ready)(void *arg), void *arg, int spins);

// After a store that the waiting side may be waiting for.
void HandoffNotify(Handoff &handoff);

#endif
