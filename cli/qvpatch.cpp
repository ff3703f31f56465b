// The entry of qvpatch: the command line read, then one command run.
#include "cli/console.h"
#include "cli/qvpatch.h"

int QvpatchMain(int argc, char **argv)
{
    int status = ParseCommandLine(argc, argv);
    if (status >= 0)
        return status;
    ConsoleShowLog = Options.verbose;
    ConsoleShowProgress = !Options.quiet && StderrIsTerminal();
    switch (Options.command) {
    case CMD_INFO:  return CommandInfo();
    case CMD_LIST:  return CommandList();
    case CMD_PATCH: return CommandPatch();
    case CMD_CHECK: return CommandCheck();
    case CMD_PULLDOWN: return CommandPulldown();
    default:        return CommandUndo();
    }
}
