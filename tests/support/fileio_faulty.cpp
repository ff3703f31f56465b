// The real POSIX file layer under other names, and the seam's functions
// wrapped around it with the programmed failures.
#include "fileio_faulty.h"

#include "engine/fileio.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#define FileOpenRead RealFileOpenRead
#define FileOpenReadWrite RealFileOpenReadWrite
#define FileCreateNew RealFileCreateNew
#define FileClose RealFileClose
#define FileGetSize RealFileGetSize
#define FileReadAt RealFileReadAt
#define FileWriteAt RealFileWriteAt
#define FileFlush RealFileFlush
#define FileLastError RealFileLastError
#define MonotonicMs RealMonotonicMs
#include "engine/fileio_posix.cpp"
#undef FileOpenRead
#undef FileOpenReadWrite
#undef FileCreateNew
#undef FileClose
#undef FileGetSize
#undef FileReadAt
#undef FileWriteAt
#undef FileFlush
#undef FileLastError
#undef MonotonicMs

// Only the test thread programs faults, and only between runs.
static FileFaults g_faults;
static FileCalls g_calls;

void SetFileFaults(const FileFaults &faults)
{
    g_faults = faults;
    g_calls = FileCalls();
}

void ClearFileFaults()
{
    SetFileFaults(FileFaults());
}

FileCalls FileCallCounts()
{
    return g_calls;
}

static FileHandle Opened(FileHandle file)
{
    g_calls.opens++;
    if (file != NO_FILE)
        g_calls.openFiles++;
    return file;
}

// Every open goes through here: the programmed failure, or the real call.
static FileHandle Open(FileHandle (*real)(const char *), const char *path)
{
    if (g_faults.openError) {
        g_calls.opens++;
        errno = g_faults.openError;
        return NO_FILE;
    }
    return Opened(real(path));
}

FileHandle FileOpenRead(const char *path)
{
    return Open(RealFileOpenRead, path);
}

FileHandle FileOpenReadWrite(const char *path)
{
    return Open(RealFileOpenReadWrite, path);
}

// Files made by FileCreateNew and their length at their last flush: what a
// power loss would leave of them (they only grow at their end).
enum { CREATED_MAX = 8 };
static struct {
    FileHandle file;
    uint64_t flushed;
} g_created[CREATED_MAX];
static int g_createdCount;

FileHandle FileCreateNew(const char *path)
{
    FileHandle file = Open(RealFileCreateNew, path);
    if (file != NO_FILE && g_createdCount < CREATED_MAX)
        g_created[g_createdCount++] = {file, 0};
    return file;
}

static void LosePower()
{
    for (int i = 0; i < g_createdCount; i++)
        if (ftruncate((int)g_created[i].file, (off_t)g_created[i].flushed) != 0)
            _exit(3);
    _exit(FAULT_EXIT_STATUS);
}

void FileClose(FileHandle file)
{
    if (file != NO_FILE) {
        g_calls.closes++;
        g_calls.openFiles--;
    }
    RealFileClose(file);
}

bool FileGetSize(FileHandle file, uint64_t *size)
{
    if (g_faults.sizeError) {
        errno = g_faults.sizeError;
        return false;
    }
    return RealFileGetSize(file, size);
}

bool FileReadAt(FileHandle file, uint64_t pos, void *buf, uint32_t len, uint32_t *got)
{
    g_calls.reads++;
    if (g_faults.shrinkFrom >= 0 && pos >= (uint64_t)g_faults.shrinkFrom) {
        g_faults.shrinkFrom = -1;
        // Another writer cuts the file; the handle itself may be read-only.
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", (int)file);
        if (truncate(path, (off_t)g_faults.shrinkTo) != 0)
            return false;
    }
    if (g_faults.failReadFrom >= 0 && pos >= (uint64_t)g_faults.failReadFrom) {
        g_faults.failReadFrom = -1;
        errno = g_faults.readError;
        return false;
    }
    return RealFileReadAt(file, pos, buf, len, got);
}

bool FileWriteAt(FileHandle file, uint64_t pos, const void *buf, uint32_t len)
{
    int call = ++g_calls.writes;
    if (g_faults.beforeWrite)
        g_faults.beforeWrite(call);
    if (call == g_faults.exitAtWrite && g_faults.powerLoss)
        LosePower();
    if (call == g_faults.exitAtWrite)
        _exit(FAULT_EXIT_STATUS);  // as a kill: nothing more is written or closed
    if (call == g_faults.failWrite) {
        errno = g_faults.writeError;
        return false;
    }
    return RealFileWriteAt(file, pos, buf, len);
}

bool FileFlush(FileHandle file)
{
    for (int i = 0; i < g_createdCount; i++)
        if (g_created[i].file == file)
            RealFileGetSize(file, &g_created[i].flushed);
    return RealFileFlush(file);
}

uint32_t FileLastError()
{
    return RealFileLastError();
}

uint64_t MonotonicMs()
{
    return RealMonotonicMs();
}
