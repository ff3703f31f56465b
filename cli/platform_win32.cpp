// What qvpatch needs of the system beyond the file layer, on Windows.
#include "cli/qvpatch.h"

#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

void SystemErrorText(uint32_t code, char *out, size_t size)
{
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             code, 0, out, (DWORD)size, NULL);
    // The text ends with ".\r\n"; a line of stderr has its own end.
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == '.'))
        out[--n] = 0;
    if (n == 0)
        snprintf(out, size, "error %u", (unsigned)code);
}

bool StderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool FullPath(const char *path, char *out, size_t size)
{
    DWORD n = GetFullPathNameA(path, (DWORD)size, out, NULL);
    return n > 0 && n < size;
}
