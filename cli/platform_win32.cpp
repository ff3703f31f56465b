// What qvpatch needs of the system beyond the file layer, on Windows.
#include "cli/system.h"

#include "report/text.h"

#include "cli/errortext.h"

#include "engine/fileio.h"

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

// cmd.exe hands wildcards over as they are: the runtime expands them in
// argv, as a POSIX shell would (qvpatch patch --aspect 16:9 *.vob).
extern "C" {
int _dowildcard = -1;
}

bool NameOutsideCodePage(const char *path)
{
    // '?' is never part of a Windows file name; the arguments have it for
    // each character the code page lacks (NameFromWide).
    return strchr(path, '?') != NULL;
}

void SystemErrorText(uint32_t code, char *out, size_t size)
{
    if (FileLayerErrorText(code, out, size))
        return;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             code, 0, out, (DWORD)size, NULL);
    // The text ends with ".\r\n"; a line of stderr has its own end.
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == '.'))
        out[--n] = 0;
    if (n == 0)
        snprintf(out, size, "error %u", (unsigned)code);
}

// A console shows bytes in its own code page, seldom the program's: text for
// one goes as the characters it holds. A pipe or a file takes the bytes.
void WriteText(FILE *stream, const char *text, size_t length)
{
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(stream));
    DWORD mode;
    if (length == 0 || length > 0x7FFFFFFF || !GetConsoleMode(h, &mode)) {
        fwrite(text, 1, length, stream);
        return;
    }
    fflush(stream);
    wchar_t line[2048];
    wchar_t *wide = line;
    int n = MultiByteToWideChar(CP_ACP, 0, text, (int)length, NULL, 0);
    if (n > (int)(sizeof line / sizeof line[0]))
        wide = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
    DWORD written;
    if (n > 0 && wide && MultiByteToWideChar(CP_ACP, 0, text, (int)length, wide, n) == n)
        WriteConsoleW(h, wide, (DWORD)n, &written, NULL);
    else
        fwrite(text, 1, length, stream);
    if (wide != line)
        free(wide);
}

bool StderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool StdoutIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

bool FullPath(const char *path, char *out, size_t size)
{
    DWORD n = GetFullPathNameA(path, (DWORD)size, out, NULL);
    return n > 0 && n < size;
}

void FlushFolderOf(const char *)
{
    // NTFS journals the new name itself.
}

bool PathExists(const char *path, uint32_t *error)
{
    *error = ERROR_FILE_EXISTS;
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFile(const char *path)
{
    DeleteFileA(path);
}

static std::atomic<bool> *StopFlag;

const char *StopName()
{
    return "Ctrl-C";
}

int StopStatus()
{
    return EXIT_STOPPED;
}

// Runs on a thread of its own that the console starts.
static BOOL WINAPI OnConsoleStop(DWORD)
{
    if (StopFlag->exchange(true))
        ExitProcess(EXIT_STOPPED);  // the second: at once; the record reverts what was written
    return TRUE;
}

void CatchStop(std::atomic<bool> *stop)
{
    StopFlag = stop;
    SetConsoleCtrlHandler(OnConsoleStop, TRUE);
}
