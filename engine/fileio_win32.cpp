#include "engine/fileio.h"

#include <windows.h>

// Files on a disk only: a named pipe or a device (CON, COM1) is refused. A
// writer shares the file with readers only: a second writer, ours or
// another program's, meets a sharing violation.
static FileHandle OpenExisting(const char *path, DWORD access)
{
    DWORD share = (access & GENERIC_WRITE) ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = CreateFileA(path, access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION && (access & GENERIC_WRITE))
            SetLastError(FILE_ERROR_BUSY);
        return NO_FILE;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(FILE_ERROR_NOT_REGULAR);
        return NO_FILE;
    }
    return (FileHandle)h;
}

FileHandle FileOpenRead(const char *path)
{
    return OpenExisting(path, GENERIC_READ);
}

FileHandle FileOpenReadWrite(const char *path)
{
    return OpenExisting(path, GENERIC_READ | GENERIC_WRITE);
}

FileHandle FileCreateNew(const char *path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    return h == INVALID_HANDLE_VALUE ? NO_FILE : (FileHandle)h;
}

// A writer's twin is a reader: the writer's share mode lets no second
// writer in, this process's neither.
FileHandle FileOpenTwin(FileHandle, const char *path, bool write)
{
    return write ? NO_FILE : OpenExisting(path, GENERIC_READ);
}

void FileClose(FileHandle file)
{
    if (file != NO_FILE)
        CloseHandle((HANDLE)file);
}

bool FileGetSize(FileHandle file, uint64_t *size)
{
    LARGE_INTEGER li;
    if (!GetFileSizeEx((HANDLE)file, &li))
        return false;
    *size = (uint64_t)li.QuadPart;
    return true;
}

static bool SeekTo(FileHandle file, uint64_t pos)
{
    LARGE_INTEGER li;
    li.QuadPart = (LONGLONG)pos;
    return SetFilePointerEx((HANDLE)file, li, NULL, FILE_BEGIN) != 0;
}

bool FileReadAt(FileHandle file, uint64_t pos, void *buf, uint32_t len, uint32_t *got)
{
    if (!SeekTo(file, pos))
        return false;
    uint32_t done = 0;
    while (done < len) {
        DWORD n = 0;
        // ReadFile advances the file pointer, so a further round goes on where the last stopped
        // without a new seek.
        if (!ReadFile((HANDLE)file, (char *)buf + done, len - done, &n, NULL))
            return false;
        if (n == 0)
            break;
        done += n;
    }
    *got = done;
    return true;
}

bool FileWriteAt(FileHandle file, uint64_t pos, const void *buf, uint32_t len)
{
    if (!SeekTo(file, pos))
        return false;
    DWORD n = 0;
    if (!WriteFile((HANDLE)file, buf, len, &n, NULL))
        return false;
    if (n != len) {
        // WriteFile reported success here, so it left no error code to explain the short count.
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

bool FileFlush(FileHandle file)
{
    return FlushFileBuffers((HANDLE)file) != 0;
}

uint32_t FileLastError()
{
    return (uint32_t)GetLastError();
}
