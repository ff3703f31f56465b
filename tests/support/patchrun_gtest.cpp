/*
 * Wraps PatchRun so that a badly ended run fails the test but still returns its result.
 */
#include "patchrun.h"

#include <gtest/gtest.h>

RunResult RunPatch(const std::string &path, uint64_t target, bool entire,
                   const RunOptions &options)
{
    RunResult run = PatchRun(path, target, entire, options);
    EXPECT_EQ(RunEndingFault(run, path), "") << path;
    return run;
}
