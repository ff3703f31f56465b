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

// A thread of the run's own that does one handed group of work at a time
// (a writer's): handed one, it calls work(ctx) once and says it is done,
// then sleeps until the next. It starts with the first group; where no
// thread can be had the caller does the work where it would hand it.
struct GroupThread {
    void (*work)(void *ctx);
    void *ctx;
    std::atomic<int> state;
    Handoff toThread, toRun;  // the thread waits for a group, the caller for its end
    EngineThread thread;
    bool started;      // the thread runs
    bool unstartable;  // none could be had
};

void GroupThreadInit(GroupThread &group, void (*work)(void *ctx), void *ctx);
// True once the thread runs (started now if not before); false when none
// can be had, then and ever after.
bool GroupThreadStart(GroupThread &group);
// The group is the thread's until it is done. The thread is idle before.
void GroupThreadHand(GroupThread &group);
// Whether the group handed is done, without waiting.
bool GroupThreadDone(const GroupThread &group);
// Returns once the group handed is done; the thread is idle after.
void GroupThreadWait(GroupThread &group);
// Ends and joins the thread (idle), if it ran.
void GroupThreadEnd(GroupThread &group);

#endif
