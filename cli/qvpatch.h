// qvpatch, the console front end: its commands, each run over the files
// of the command line (options.h). The engine does the reading and patching.
#ifndef QV_QVPATCH_H
#define QV_QVPATCH_H

#include "cli/options.h"
#include "cli/system.h"

// Entry of the program, for main and the tests' build.
int QvpatchMain(int argc, char **argv);

// Each returns the exit status of the whole command over every file.
int CommandInfo();
int CommandList();
int CommandPatch();
int CommandUndo();
int CommandCheck();
int CommandPulldown();

#endif
