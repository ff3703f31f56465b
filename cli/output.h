// The words qvpatch's commands share: errors, JSON strings, stream kinds.
#ifndef QV_CLI_OUTPUT_H
#define QV_CLI_OUTPUT_H

// Runs handle on every file given (options.h), each whatever the others
// gave: EXIT_OK when all of them did, else EXIT_FAILED.
int ForEachFile(int (*handle)(const char *path));

// "qvpatch: PATH: message" on stderr.
void FileError(const char *path, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// A name as a line on stdout shows it: on a terminal its control
// characters as \xHH (FileError does the same on stderr); into a pipe or
// a file as it is. The text lives until the next call.
const char *ShownName(const char *path);

// A JSON string literal of text (control characters escaped, a byte that
// is no UTF-8 as U+FFFD).
void PrintJsonString(const char *text);
// "{"file":NAME" opening a file's object, with "file_bytes" (the name's
// bytes in hex) beside it when the name is not UTF-8.
void PrintJsonFile(const char *path);
// A file that failed: the reason on stderr as FileError, and with --json
// its object {"file", "error"} on stdout. EXIT_FAILED.
int ReportFailure(const char *path, const char *reason);
// "elementary stream", "transport stream (188-byte packets)", ...
const char *KindText(int kind);
// "elementary", "program", "pes", "ts188", "ts192", "ts204"
const char *KindName(int kind);
// The kind of a KindName; -1 for none.
int KindFromName(const char *name);

#endif
