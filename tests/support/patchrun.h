// One patch run as the progress dialog starts it, for the engine, fault
// and container tests and the fuzz targets: a fresh headless surface, the
// panel's mode, the target, the stop flag, the run claimed, the worker on a
// thread of its own; afterwards what the run left on the surface.
#ifndef QV_PATCHRUN_H
#define QV_PATCHRUN_H

#include "report/headless.h"

#include <functional>
#include <stdint.h>
#include <string>
#include <vector>

struct RunOptions {
    bool stopFirst = false;  // StopRequested already set when the run begins
    bool ownThread = true;   // false: the worker runs on the calling thread
    // After the run's state is set, just before the worker starts.
    std::function<void()> setup;
    // On the calling thread while the worker runs (ownThread only).
    std::function<void()> meanwhile;
};

struct RunResult {
    bool claimed = false;      // ClaimPatchRun succeeded
    unsigned result = 0;       // PatchWorker's return
    int donePosts = 0;         // WM_PATCH_DONE posted to the progress dialog
    bool released = false;     // PatchRunActive clear afterwards
    bool streamValid = false;  // StreamValid afterwards
    std::vector<std::string> log;
    std::string bytesText, countText;
    HeadlessProgressState bar = {};

    // The lines after "" and "Scan [...]...".
    std::vector<std::string> Lines() const;
};

RunResult PatchRun(const std::string &path, uint64_t target, bool entire,
                   const RunOptions &options = RunOptions());

// What every ending must show: run claimed, worker returned 1, WM_PATCH_DONE
// posted once, the run released, the stream to be probed again, the log
// begun with "" and the scan line. Empty when all hold, else what did not.
std::string RunEndingFault(const RunResult &run, const std::string &path);

// PatchRun with RunEndingFault checked by GoogleTest (patchrun_gtest.cpp).
RunResult RunPatch(const std::string &path, uint64_t target, bool entire,
                   const RunOptions &options = RunOptions());

#endif
