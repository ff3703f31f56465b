// The patch run: rewrites, in place, the eight bytes after each sequence
// header start code of a file (the first one, or all of the first height).
#ifndef QV_PATCH_H
#define QV_PATCH_H

#include "engine/walk.h"

#include <atomic>
#include <stdint.h>

// Cleared by "Start", set by "Abort"; read by the worker before each chunk.
extern std::atomic<bool> StopRequested;

// True from the moment a run is claimed (ClaimPatchRun) until its worker has
// finished; at most one run writes a file at a time.
extern std::atomic<bool> PatchRunActive;
bool ClaimPatchRun();

// Where a run's header writes go. The program writes each patched header
// (landed by the run's writer, batch.h, before anything the run reports
// after it); the console front end may only plan them (a dry run, or an
// undo record made before anything is written).
struct PatchPlan {
    bool write;  // false: headers are counted and reported, nothing is written
    // Each header as it is patched: site as found, patched the eight bytes
    // that go to site.pos. May be null.
    void (*planned)(void *ctx, const HeaderSite &site, const uint8_t *patched);
    void *ctx;
};
extern PatchPlan RunPlan;  // writes, no observer, unless a front end sets it

enum PatchEnding {
    PATCH_SCANNED,    // read to the end of the file
    PATCH_COMPLETED,  // first-header mode: the first header was patched
    PATCH_ABORTED,    // StopRequested
    PATCH_FAILED,     // cannot open, too small, a failed read or write, a refused kind
};

struct PatchSummary {
    int ending;
    int kind;          // StreamKind, when the file could be read
    uint64_t size;     // of the file, when it could be opened
    uint64_t patched;  // headers patched (or planned)
    uint64_t skipped;  // headers of another height, left as they were
    uint32_t error;    // PATCH_FAILED: the system error code; 0 for a file too small or refused
};

// One run over the file at path in the calling thread (an entire-file run
// starts two of its own beside it, a second reading lane and the writer,
// and ends them before it returns): the scan and log lines, the display on
// ProgressWindow, every header of the first one's height (entire) or the
// first header only. No state but the summary.
void PatchFile(const char *path, bool entire, PatchSummary *summary);

// Thread entry of the run. Reports through the control surface on
// ProgressWindow (as it was when the run began) and the log; always ends by
// posting WM_PATCH_DONE to that window, releasing PatchRunActive first.
// Returns 1.
unsigned PatchWorker(const char *path);

#endif
