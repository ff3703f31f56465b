// The patch run: rewrites, in place, the eight bytes after each sequence
// header start code of a file (the first one, or all of the first height).
#ifndef QV_PATCH_H
#define QV_PATCH_H

#include "walk.h"

#include <atomic>
#include <stdint.h>

// Cleared by "Start", set by "Abort"; read by the worker before each chunk.
extern std::atomic<bool> StopRequested;

// True from the moment a run is claimed (ClaimPatchRun) until its worker has
// finished; at most one run writes a file at a time.
extern std::atomic<bool> PatchRunActive;
bool ClaimPatchRun();

// Thread entry of the run. Reports through the control surface on
// ProgressWindow (as it was when the run began) and the log; always ends by
// posting WM_PATCH_DONE to that window, releasing PatchRunActive first.
// Returns 1.
unsigned PatchWorker(const char *path);

#endif
