// The file layer: the handful of calls the probe and the patch run make on a
// stream file. Win32 (CreateFile and friends) or POSIX, chosen at build time.
// Positions and sizes are 64-bit everywhere.
#ifndef QV_FILEIO_H
#define QV_FILEIO_H

#include <stdint.h>

typedef intptr_t FileHandle;
constexpr FileHandle NO_FILE = -1;  // INVALID_HANDLE_VALUE on Win32

// Existing file, shared for reading and writing with others.
FileHandle FileOpenRead(const char *path);
FileHandle FileOpenReadWrite(const char *path);
// A new file for reading and writing; fails when the name exists, so an
// older file of that name is never overwritten.
FileHandle FileCreateNew(const char *path);
void FileClose(FileHandle file);

bool FileGetSize(FileHandle file, uint64_t *size);
// Reads up to len bytes at pos; *got is less than len only at the end of the file.
bool FileReadAt(FileHandle file, uint64_t pos, void *buf, uint32_t len, uint32_t *got);
// Writes all len bytes at pos.
bool FileWriteAt(FileHandle file, uint64_t pos, const void *buf, uint32_t len);

// Writes the file's changed data through to the disk before it returns.
bool FileFlush(FileHandle file);

// The system error code of the last failed call (GetLastError, errno).
uint32_t FileLastError();

// Milliseconds from a steady clock, for pacing progress updates.
uint64_t MonotonicMs();

#endif
