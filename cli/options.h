// qvpatch's command line, as read.
#ifndef QV_CLI_OPTIONS_H
#define QV_CLI_OPTIONS_H

#include "engine/seqrequest.h"

#include <stdint.h>

enum { CMD_INFO = 1, CMD_LIST, CMD_PATCH, CMD_UNDO, CMD_CHECK, CMD_PULLDOWN };

struct CliOptions {
    int command;
    bool json, first, dryRun, verbose, quiet;
    bool checkDvd, checkSvcd, checkDvb;  // check: the format
    bool force;            // undo: past a whole-file hash that differs
    const char *undoPath;  // patch --undo FILE; undo's FILE
    SeqRequest request;    // patch: the values given
    int fileCount;
    char **files;
};
extern CliOptions Options;

// Fills Options. EXIT_OK with nothing else to do (--help, --version),
// EXIT_USAGE after the error was printed, or -1 to run the command.
int ParseCommandLine(int argc, char **argv);

// The pulldown command's line is read apart from the others' (pulldown.cpp).
// Whether the command word of the line is "pulldown".
bool IsPulldownLine(int argc, char **argv);
// Fills Options (and the pulldown's own request), as ParseCommandLine does.
int ParsePulldownLine(int argc, char **argv);

#endif
