// What qvpatch needs of the system beyond the file layer, on POSIX.
#include "cli/qvpatch.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void SystemErrorText(uint32_t code, char *out, size_t size)
{
    snprintf(out, size, "%s", strerror((int)code));
}

bool NameOutsideCodePage(const char *)
{
    return false;  // names are the bytes given
}

bool StderrIsTerminal()
{
    return isatty(2) == 1;
}

// The folder made absolute; the name itself kept as given (a link stays a link).
bool FullPath(const char *path, char *out, size_t size)
{
    if (path[0] == '/')
        return snprintf(out, size, "%s", path) < (int)size;
    char cwd[CLI_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return false;
    return snprintf(out, size, "%s/%s", cwd, path) < (int)size;
}
