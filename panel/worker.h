// The window's patch run: the worker thread's entry, the stop flag "Abort"
// sets, and the run's display on the progress dialog and in the log.
#ifndef QV_PANEL_WORKER_H
#define QV_PANEL_WORKER_H

#include "engine/run.h"

#include <atomic>

// Cleared by "Start", set by "Abort"; read by the run before each chunk.
extern std::atomic<bool> StopRequested;

// True from the moment a run is claimed (ClaimPatchRun) until its worker has
// finished; at most one run writes a file at a time.
extern std::atomic<bool> PatchRunActive;
bool ClaimPatchRun();

// One run of TargetHeader (all five fields) over the file at path in the
// calling thread, worded into the log and ProgressWindow's controls: every
// header of the first one's height (entire) or the first header only.
void PatchFile(const char *path, bool entire, PatchSummary *summary);

// Thread entry of the run. Takes the progress dialog and the panel's mode
// once, at its start; reports on that dialog and the log; always ends by
// posting WM_PATCH_DONE to it, releasing PatchRunActive first. Returns 1.
unsigned PatchWorker(const char *path);

#endif
