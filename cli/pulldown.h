// qvpatch pulldown: its command line (read apart from the others') and the
// command.
#ifndef QV_CLI_PULLDOWN_H
#define QV_CLI_PULLDOWN_H

enum { CMD_PULLDOWN = 16 };

// Whether the command word of the line is "pulldown".
bool IsPulldownLine(int argc, char **argv);
// Fills Options (and the pulldown's own request): EXIT_OK after --help,
// EXIT_USAGE after the error was printed, or -1 to run the command.
int ParsePulldownLine(int argc, char **argv);
int CommandPulldown();

#endif
