// The real POSIX file and platform layers under other names, and the
// seam's functions wrapped around them with the programmed failures.
#include "fileio_faulty.h"

#include "engine/fileio.h"

#include <errno.h>
#include <mutex>
#include <stdio.h>
#include <unistd.h>

#define FileOpenRead RealFileOpenRead
#define FileOpenReadWrite RealFileOpenReadWrite
#define FileCreateNew RealFileCreateNew
#define FileOpenTwin RealFileOpenTwin
#define FileClose RealFileClose
#define FileGetSize RealFileGetSize
#define FileReadAt RealFileReadAt
#define FileWriteAt RealFileWriteAt
#define FileFlush RealFileFlush
#define FileLastError RealFileLastError
#define MonotonicMs RealMonotonicMs
#define ThreadStart RealThreadStart
#include "engine/fileio_posix.cpp"
#include "engine/platform_posix.cpp"
#undef FileOpenRead
#undef FileOpenReadWrite
#undef FileCreateNew
#undef FileOpenTwin
#undef FileClose
#undef FileGetSize
#undef FileReadAt
#undef FileWriteAt
#undef FileFlush
#undef FileLastError
#undef MonotonicMs
#undef ThreadStart

// Only the test thread programs faults, and only between runs. The run's
// threads (a second reading lane, the writer) call in at once: what they
// count and check is taken under a lock.
static FileFaults Faults;
static FileCalls Calls;
static std::mutex Books;

void SetFileFaults(const FileFaults &faults)
{
    std::lock_guard<std::mutex> hold(Books);
    Faults = faults;
    Calls = FileCalls();
}

void ClearFileFaults()
{
    SetFileFaults(FileFaults());
}

FileCalls FileCallCounts()
{
    std::lock_guard<std::mutex> hold(Books);
    return Calls;
}

static FileHandle Opened(FileHandle file)
{
    std::lock_guard<std::mutex> hold(Books);
    Calls.opens++;
    if (file != NO_FILE)
        Calls.openFiles++;
    return file;
}

// Every open goes through here: the programmed failure, or the real call.
static FileHandle Open(FileHandle (*real)(const char *), const char *path)
{
    if (Faults.openError) {
        std::lock_guard<std::mutex> hold(Books);
        Calls.opens++;
        errno = Faults.openError;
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

FileHandle FileOpenTwin(FileHandle file, const char *path, bool write)
{
    if (Faults.openError) {
        std::lock_guard<std::mutex> hold(Books);
        Calls.opens++;
        errno = Faults.openError;
        return NO_FILE;
    }
    return Opened(RealFileOpenTwin(file, path, write));
}

// Files made by FileCreateNew and their length at their last flush: what a
// power loss would leave of them (they only grow at their end).
enum { CREATED_MAX = 8 };
static struct {
    FileHandle file;
    uint64_t flushed;
} Created[CREATED_MAX];
static int CreatedCount;

FileHandle FileCreateNew(const char *path)
{
    FileHandle file = Open(RealFileCreateNew, path);
    if (file != NO_FILE && CreatedCount < CREATED_MAX)
        Created[CreatedCount++] = {file, 0};
    return file;
}

static void LosePower()
{
    for (int i = 0; i < CreatedCount; i++)
        if (ftruncate((int)Created[i].file, (off_t)Created[i].flushed) != 0)
            _exit(3);
    _exit(FAULT_EXIT_STATUS);
}

void FileClose(FileHandle file)
{
    if (file != NO_FILE) {
        std::lock_guard<std::mutex> hold(Books);
        Calls.closes++;
        Calls.openFiles--;
    }
    RealFileClose(file);
}

bool FileGetSize(FileHandle file, uint64_t *size)
{
    if (Faults.sizeError) {
        errno = Faults.sizeError;
        return false;
    }
    return RealFileGetSize(file, size);
}

// A failed read stays failed from its position on, as a bad region of a
// disk does: a run that reads the same bytes again meets it again.
bool FileReadAt(FileHandle file, uint64_t pos, void *buf, uint32_t len, uint32_t *got)
{
    {
        std::lock_guard<std::mutex> hold(Books);
        Calls.reads++;
        if (Faults.shrinkFrom >= 0 && pos >= (uint64_t)Faults.shrinkFrom) {
            Faults.shrinkFrom = -1;
            // Another writer cuts the file; the handle itself may be read-only.
            char path[64];
            snprintf(path, sizeof path, "/proc/self/fd/%d", (int)file);
            if (truncate(path, (off_t)Faults.shrinkTo) != 0)
                return false;
        }
        if (Faults.failReadFrom >= 0 && pos >= (uint64_t)Faults.failReadFrom) {
            errno = Faults.readError;
            return false;
        }
    }
    return RealFileReadAt(file, pos, buf, len, got);
}

bool FileWriteAt(FileHandle file, uint64_t pos, const void *buf, uint32_t len)
{
    int call;
    {
        std::lock_guard<std::mutex> hold(Books);
        call = ++Calls.writes;
    }
    if (Faults.beforeWrite)
        Faults.beforeWrite(call);
    if (call == Faults.exitAtWrite && Faults.powerLoss)
        LosePower();
    if (call == Faults.exitAtWrite)
        _exit(FAULT_EXIT_STATUS);  // as a kill: nothing more is written or closed
    if (call == Faults.failWrite) {
        errno = Faults.writeError;
        return false;
    }
    return RealFileWriteAt(file, pos, buf, len);
}

bool FileFlush(FileHandle file)
{
    for (int i = 0; i < CreatedCount; i++)
        if (Created[i].file == file)
            RealFileGetSize(file, &Created[i].flushed);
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

bool ThreadStart(EngineThread *thread)
{
    {
        std::lock_guard<std::mutex> hold(Books);
        if (Faults.noThread)
            return false;
        Calls.threads++;
    }
    return RealThreadStart(thread);
}
