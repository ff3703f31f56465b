// What qvpatch needs of the system beyond the file layer, on POSIX.
#include "cli/system.h"

#include "cli/errortext.h"

#include "engine/fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

void SystemErrorText(uint32_t code, char *out, size_t size)
{
    if (FileLayerErrorText(code, out, size))
        return;
    if (code == EISDIR)
        snprintf(out, size, "%s, not a regular file", strerror((int)code));
    else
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

bool StdoutIsTerminal()
{
    return isatty(1) == 1;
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

void FlushFolderOf(const char *path)
{
    char folder[CLI_PATH_MAX];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    if (!slash)
        snprintf(folder, sizeof folder, ".");
    else
        slash[slash == folder ? 1 : 0] = 0;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);  // some file systems refuse this; the record's own flush still holds
        close(fd);
    }
}

bool PathExists(const char *path, uint32_t *error)
{
    struct stat st;
    *error = EEXIST;
    return lstat(path, &st) == 0;
}

void RemoveFile(const char *path)
{
    if (unlink(path) == 0)
        FlushFolderOf(path);
}

static std::atomic<bool> *StopFlag;
static volatile sig_atomic_t StopSignalSeen;  // the first stop's signal

static void OnStopSignal(int sig)
{
    if (StopSignalSeen == 0)
        StopSignalSeen = sig;
    if (StopFlag->exchange(true))
        _exit(StopStatus());  // the second: at once; the record reverts what was written
}

const char *StopName()
{
    return StopSignalSeen == SIGTERM ? "SIGTERM" : "Ctrl-C";
}

int StopStatus()
{
    return StopSignalSeen == SIGTERM ? EXIT_TERMINATED : EXIT_STOPPED;
}

void CatchStop(std::atomic<bool> *stop)
{
    StopFlag = stop;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void WriteText(FILE *stream, const char *text, size_t length)
{
    fwrite(text, 1, length, stream);
}
