#include "engine/fileio.h"

#include <windows.h>

static FileHandle OpenExisting(const char *path, DWORD access)
{
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    return h == INVALID_HANDLE_VALUE ? NO_FILE : (FileHandle)h;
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

FileHandle FileOpenTwin(FileHandle, const char *path, bool write)
{
    return OpenExisting(path, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ);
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

// An OVERLAPPED on a handle opened without FILE_FLAG_OVERLAPPED gives the
// position of a call that still completes before it returns.
static OVERLAPPED At(uint64_t pos)
{
    OVERLAPPED at;
    ZeroMemory(&at, sizeof at);
    at.Offset = (DWORD)pos;
    at.OffsetHigh = (DWORD)(pos >> 32);
    return at;
}

bool FileReadAt(FileHandle file, uint64_t pos, void *buf, uint32_t len, uint32_t *got)
{
    uint32_t done = 0;
    while (done < len) {
        OVERLAPPED at = At(pos + done);
        DWORD n = 0;
        if (!ReadFile((HANDLE)file, (char *)buf + done, len - done, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    *got = done;
    return true;
}

bool FileWriteAt(FileHandle file, uint64_t pos, const void *buf, uint32_t len)
{
    OVERLAPPED at = At(pos);
    DWORD n = 0;
    if (!WriteFile((HANDLE)file, buf, len, &n, &at))
        return false;
    if (n != len) {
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

uint64_t MonotonicMs()
{
    // GetTickCount wraps after 49 days; a wrap only brings an update forward.
    return (uint64_t)GetTickCount();
}

static DWORD WINAPI ThreadEntry(LPVOID arg)
{
    EngineThread *thread = (EngineThread *)arg;
    thread->fn(thread->arg);
    return 0;
}

bool ThreadStart(EngineThread *thread)
{
    HANDLE h = CreateThread(NULL, 0, ThreadEntry, thread, 0, NULL);
    if (!h)
        return false;
    thread->native = (intptr_t)h;
    return true;
}

void ThreadJoin(EngineThread *thread)
{
    WaitForSingleObject((HANDLE)thread->native, INFINITE);
    CloseHandle((HANDLE)thread->native);
}
