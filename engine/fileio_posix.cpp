#include "engine/fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Regular files only: a FIFO, a device or a socket is refused without
// waiting for it (O_NONBLOCK until the check, then cleared).
static FileHandle OpenExisting(const char *path, int flags)
{
    int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO); say what it is.
        int saved = errno;
        struct stat st;
        // A folder opened for writing keeps its saved EISDIR; only other non-regular kinds get the
        // special code.
        errno = stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)
                    ? (int)FILE_ERROR_NOT_REGULAR
                    : saved;
        return NO_FILE;
    }
    struct stat st;
    int failed = fstat(fd, &st) != 0 ? errno : 0;
    // CreateFile on a folder fails; so does this.
    if (!failed && S_ISDIR(st.st_mode))
        failed = EISDIR;
    else if (!failed && !S_ISREG(st.st_mode))
        failed = (int)FILE_ERROR_NOT_REGULAR;
    if (!failed && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        failed = errno;
    if (failed) {
        close(fd);
        // close may change errno, so the reason is put back after it.
        errno = failed;
        return NO_FILE;
    }
    return fd;
}

FileHandle FileOpenRead(const char *path)
{
    return OpenExisting(path, O_RDONLY);
}

// flock rather than fcntl's locks: it belongs to the open file, so a second
// open in this process (two names of one file) is kept out too, and the
// twins (dup) share it.
FileHandle FileOpenReadWrite(const char *path)
{
    FileHandle fd = OpenExisting(path, O_RDWR);
    if (fd != NO_FILE && flock((int)fd, LOCK_EX | LOCK_NB) != 0) {
        int failed = errno == EWOULDBLOCK ? (int)FILE_ERROR_BUSY : errno;
        close((int)fd);
        errno = failed;
        return NO_FILE;
    }
    return fd;
}

FileHandle FileCreateNew(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? NO_FILE : fd;
}

FileHandle FileOpenTwin(FileHandle file, const char *, bool)
{
    // The duplicate shares offset and access mode with file, so the path and the write flag go
    // unused.
    int fd = fcntl((int)file, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? NO_FILE : fd;
}

void FileClose(FileHandle file)
{
    if (file != NO_FILE)
        close((int)file);
}

bool FileGetSize(FileHandle file, uint64_t *size)
{
    struct stat st;
    if (fstat((int)file, &st) != 0)
        return false;
    *size = (uint64_t)st.st_size;
    return true;
}

bool FileReadAt(FileHandle file, uint64_t pos, void *buf, uint32_t len, uint32_t *got)
{
    uint32_t done = 0;
    while (done < len) {
        // A read may come back short: with len 100 and 60 bytes got, the next asks for 40 at pos +
        // 60.
        ssize_t n = pread((int)file, (char *)buf + done, len - done, (off_t)(pos + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        done += (uint32_t)n;
    }
    *got = done;
    return true;
}

bool FileWriteAt(FileHandle file, uint64_t pos, const void *buf, uint32_t len)
{
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = pwrite((int)file, (const char *)buf + done, len - done, (off_t)(pos + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // pwrite sets no errno when it returns zero, and trying again could loop forever.
            errno = EIO;
            return false;
        }
        done += (uint32_t)n;
    }
    return true;
}

bool FileFlush(FileHandle file)
{
    return fsync((int)file) == 0;
}

uint32_t FileLastError()
{
    return (uint32_t)errno;
}
