// The file layer: the handful of calls the probe and the patch run make on a
// stream file. Win32 (CreateFile and friends) or POSIX, chosen at build time.
// Positions and sizes are 64-bit everywhere.
#ifndef QV_FILEIO_H
#define QV_FILEIO_H


#include <stdint.h>

typedef intptr_t FileHandle;
constexpr FileHandle NO_FILE = -1;  // INVALID_HANDLE_VALUE on Win32

// The error of an open of anything but a regular file (a FIFO, a device, a
// socket; a folder is EISDIR on POSIX): no system code says it. The
// customer bit of Win32 codes, far above any errno.
constexpr uint32_t FILE_ERROR_NOT_REGULAR = 0x20000001u;
// Another writer of ours has the file (POSIX: its lock; Windows: its share
// mode, which keeps any writer out).
constexpr uint32_t FILE_ERROR_BUSY = 0x20000002u;
// The file's size is no longer the one read when it was opened: another
// program cut or extended it. No write is made then.
constexpr uint32_t FILE_ERROR_SIZE_CHANGED = 0x20000003u;
// Bytes about to be written no longer hold what was read there: another
// program wrote them. Nothing is written over them.
constexpr uint32_t FILE_ERROR_BYTES_CHANGED = 0x20000004u;

// Existing regular file, checked without blocking. Read: shared with
// readers and writers. ReadWrite: the writer's handle, which has the file
// to itself among writers while it is open (an advisory flock on POSIX,
// which its twins share; on Windows a share mode that lets readers only in,
// so the writer's twins are readers); FILE_ERROR_BUSY when another has it.
FileHandle FileOpenRead(const char *path);
FileHandle FileOpenReadWrite(const char *path);
// A new file for reading and writing; fails when the name exists, so an
// older file of that name is never overwritten.
FileHandle FileCreateNew(const char *path);
// A second handle on file, opened at path, for another thread's calls (and
// Windows runs the calls on one synchronous handle one at a time). On
// Win32 the path is opened again (the first handle keeps the file from
// being renamed or deleted meanwhile), for reading only when file is a
// writer's: its share mode keeps every other writer out; on POSIX the
// descriptor is duplicated, as a path may name another file by now.
// Closed with FileClose.
FileHandle FileOpenTwin(FileHandle file, const char *path, bool write);
void FileClose(FileHandle file);

bool FileGetSize(FileHandle file, uint64_t *size);
// A handle is used by one thread at a time: on Win32 a call at a position
// moves the handle's file pointer there first (an OVERLAPPED position costs
// Wine a trip to its server). Threads of one run each have their own.
// Reads up to len bytes at pos; *got is less than len only at the end of the file.
bool FileReadAt(FileHandle file, uint64_t pos, void *buf, uint32_t len, uint32_t *got);
// Writes all len bytes at pos.
bool FileWriteAt(FileHandle file, uint64_t pos, const void *buf, uint32_t len);

// Writes the file's changed data through to the disk before it returns.
bool FileFlush(FileHandle file);

// The system error code of the last failed call (GetLastError, errno).
uint32_t FileLastError();

#endif
