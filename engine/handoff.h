// Waiting for another of the run's threads: a short spin, then sleep. The
// run's steps take tens of microseconds, less than a sleep and a wake-up,
// so a wait is spun first; a long one (a disk read) sleeps.
#ifndef QV_HANDOFF_H
#define QV_HANDOFF_H

#include <atomic>
#include <condition_variable>
#include <mutex>

struct Handoff {
    std::atomic<int> sleepers{0};
    std::mutex lock;
    std::condition_variable wake;
};

// Rounds of a pause instruction (about 25 to 50 ns each) before a wait sleeps.
constexpr int SPINS_SHORT = 4000;
constexpr int SPINS_LONG = 20000;

// Returns once ready(arg) is true. ready reads what other threads store
// before they call HandoffNotify.
void HandoffWait(Handoff &handoff, bool (*ready)(void *arg), void *arg, int spins);

// After a store that a waiting thread may be waiting for.
void HandoffNotify(Handoff &handoff);

#endif
