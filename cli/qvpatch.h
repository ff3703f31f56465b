// qvpatch, the console front end: the command line, the four commands and
// the few helpers they share. The engine does the reading and patching.
#ifndef QV_QVPATCH_H
#define QV_QVPATCH_H

#include "engine/seqrequest.h"

#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_STOPPED = 130 };
enum { CMD_INFO = 1, CMD_LIST, CMD_PATCH, CMD_UNDO, CMD_CHECK };

// Room for a path: PATH_MAX on Linux, far above Win32's ANSI limit.
enum { CLI_PATH_MAX = 4096 };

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

// Entry of the program, for main and the tests' build.
int QvpatchMain(int argc, char **argv);

// Fills Options. EXIT_OK with nothing else to do (--help, --version),
// EXIT_USAGE after the error was printed, or -1 to run the command.
int ParseCommandLine(int argc, char **argv);

// Each returns the exit status of the whole command over every file.
int CommandInfo();
int CommandList();
int CommandPatch();
int CommandUndo();
int CommandCheck();

// Runs handle on every file given, each whatever the others gave: EXIT_OK
// when all of them did, else EXIT_FAILED.
int ForEachFile(int (*handle)(const char *path));

// Writes text to stream (stdout or stderr), as Out and Err (console.h) do.
void WriteText(FILE *stream, const char *text, size_t length);

// "qvpatch: PATH: message" on stderr.
void FileError(const char *path, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// The system's words for an error code (strerror, FormatMessage).
void SystemErrorText(uint32_t code, char *out, size_t size);
bool StderrIsTerminal();
// POSIX: a new file's name reaches the disk with its folder's flush.
void FlushFolderOf(const char *path);
// Windows: a name given with characters the ANSI code page cannot hold,
// which the file layer's ANSI calls cannot open.
bool NameOutsideCodePage(const char *path);
// The first SIGINT or SIGTERM (Windows: the console's Ctrl-C, Ctrl-Break or
// close) sets *stop; a second one ends the process at once, exit 130.
void CatchStop(std::atomic<bool> *stop);
// Whether anything has the name (a dangling link too); error: the
// system's code for a name that exists.
bool PathExists(const char *path, uint32_t *error);
// Removes a file this run made.
void RemoveFile(const char *path);
// An absolute form of path, so that an undo record works from any folder.
bool FullPath(const char *path, char *out, size_t size);

// A JSON string literal of the bytes of text (control characters escaped).
void PrintJsonString(const char *text);
// "elementary stream", "transport stream (188-byte packets)", ...
const char *KindText(int kind);
// "elementary", "program", "pes", "ts188", "ts192", "ts204"
const char *KindName(int kind);
// The kind of a KindName; -1 for none.
int KindFromName(const char *name);

#endif
