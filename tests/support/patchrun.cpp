/*
 * Stages one patch run on the headless surface and gathers its traces. PatchRun sets the shared
 * panel state the worker reads, claims the run, calls PatchWorker, and once that has returned
 * copies the flags, log and control texts into a RunResult. RunEndingFault then turns that record
 * into a text naming each broken ending rule.
 */
#include "patchrun.h"

#include "panel/worker.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "report/controls.h"
#include "testutil.h"

#include <thread>

std::vector<std::string> RunResult::Lines() const
{
    // A log of two lines or fewer gives an empty list, so begin() + 2 never passes the end.
    return log.size() > 2 ? std::vector<std::string>(log.begin() + 2, log.end())
                          : std::vector<std::string>();
}

RunResult PatchRun(const std::string &path, uint64_t target, bool entire,
                   const RunOptions &options)
{
    HeadlessReset();
    CtlSetCheck(PanelWindow, IDC_MODE_ENTIRE, entire);
    TargetHeader = target;
    StreamValid = true;
    StopRequested = options.stopFirst;
    RunResult run;
    // A refused claim is only recorded: the worker still starts, and RunEndingFault reports it.
    run.claimed = ClaimPatchRun();
    if (options.setup)
        options.setup();
    if (options.ownThread) {
        std::thread worker([&] { run.result = PatchWorker(path.c_str()); });
        if (options.meanwhile)
            options.meanwhile();
        // The join must come before anything below is read, since the worker thread writes
        // run.result.
        worker.join();
    } else {
        run.result = PatchWorker(path.c_str());
    }
    run.donePosts = HeadlessPostCount(HeadlessProgress, WM_PATCH_DONE);
    run.released = !PatchRunActive.load();
    run.streamValid = StreamValid.load();
    run.log = LogLines();
    run.bytesText = ControlText(HeadlessProgress, IDC_BYTES);
    run.countText = ControlText(HeadlessProgress, IDC_SEQ_COUNT);
    run.bar = HeadlessGetProgress(HeadlessProgress, IDC_PROGRESS);
    return run;
}

std::string RunEndingFault(const RunResult &run, const std::string &path)
{
    std::string fault;
    auto add = [&fault](bool ok, const std::string &what) {
        if (!ok)
            fault += (fault.empty() ? "" : "; ") + what;
    };
    add(run.claimed, "the run could not be claimed");
    add(run.result == 1, Format("PatchWorker returned %u", run.result));
    add(run.donePosts == 1, Format("WM_PATCH_DONE posted %d times", run.donePosts));
    add(run.released, "the run was not released");
    add(!run.streamValid, "StreamValid still set after a run");
    add(run.log.size() >= 2, Format("%d log lines", (int)run.log.size()));
    // Guards the indexing; a shorter log is already reported above.
    if (run.log.size() >= 2) {
        add(run.log[0] == "", "first log line \"" + run.log[0] + "\"");
        add(run.log[1] == "Scan [" + path + "]...", "second log line \"" + run.log[1] + "\"");
    }
    return fault;
}
