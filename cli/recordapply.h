// Shared by the record's applying and undo's check: the words of a refusal
// (held back while HoldUndoErrors) and the passes over a section's ranges.
#ifndef QV_RECORDAPPLY_H
#define QV_RECORDAPPLY_H

#include "cli/recordread.h"

// "PATH: text", printed or held.
void Tell(const char *path, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// Forgets the refusal held, before another section's check.
void ClearHeldError();
// "PATH: what: the system's words for the last error".
void ReportSystemError(const char *path, const char *what);

// One pass over the section's ranges in the record from body on (Reader):
// checking only (write false), or writing where the check allows, the
// stop flag and the bar looked at before each range. APPLY_PATCH: each
// range must hold its old bytes; APPLY_UNDO: its old or its new ones.
// False when the file cannot be moved (told).
bool ApplyPass(FileHandle file, uint64_t body, int mode, bool write, const char *path,
               const ApplyWatch *watch, ApplyResult *result);
// The section's file line at Reader: its size and path; false when damaged
// (told).
bool ReadFileLine(uint64_t offset, uint64_t *size, char *path, int pathSize);
// False, told, when the file's size is not size.
bool SizeIs(FileHandle file, uint64_t size, const char *name);
// The file flushed when anything was written to it; false (told) when that fails.
bool FlushWritten(FileHandle file, const ApplyResult &result, const char *name);

#endif
