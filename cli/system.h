// What qvpatch asks of the system beyond the engine's file layer: error
// words, the terminal, names and signals. POSIX (platform_posix.cpp) or
// Win32 (platform_win32.cpp).
#ifndef QV_CLI_SYSTEM_H
#define QV_CLI_SYSTEM_H

#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The process's exit statuses.
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_STOPPED = 130, EXIT_TERMINATED = 143 };

// Room for a path: PATH_MAX on Linux, far above Win32's ANSI limit.
enum { CLI_PATH_MAX = 4096 };

// Writes text to stream (stdout or stderr), as Out and Err (console.h) do.
void WriteText(FILE *stream, const char *text, size_t length);
// The system's words for an error code (strerror, FormatMessage).
void SystemErrorText(uint32_t code, char *out, size_t size);
bool StderrIsTerminal();
bool StdoutIsTerminal();
// POSIX: a new file's name reaches the disk with its folder's flush.
void FlushFolderOf(const char *path);
// Windows: a name given with characters the ANSI code page cannot hold,
// which the file layer's ANSI calls cannot open.
bool NameOutsideCodePage(const char *path);
// The first SIGINT or SIGTERM (Windows: the console's Ctrl-C, Ctrl-Break or
// close) sets *stop; a second one ends the process at once, with the exit
// status of the one that stopped it.
void CatchStop(std::atomic<bool> *stop);
// What stopped the run, once *stop is set: "Ctrl-C" (SIGINT, and every
// console stop on Windows) or "SIGTERM"; and the exit status that goes
// with it, 130 or 143 (128 and the signal's number, as a shell gives).
const char *StopName();
int StopStatus();
// Whether anything has the name (a dangling link too); error: the
// system's code for a name that exists.
bool PathExists(const char *path, uint32_t *error);
// Removes a file this run made.
void RemoveFile(const char *path);
// An absolute form of path, so that an undo record works from any folder.
bool FullPath(const char *path, char *out, size_t size);

#endif
