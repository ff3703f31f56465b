// The entry of qvpatch and the output helpers its commands share.
#include "cli/qvpatch.h"

#include "engine/walk.h"
#include "report/console.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

int QvpatchMain(int argc, char **argv)
{
    int status = ParseCommandLine(argc, argv);
    if (status >= 0)
        return status;
    ConsoleOpen();
    ConsoleShowLog = Options.verbose;
    ConsoleShowProgress = !Options.quiet && StderrIsTerminal();
    switch (Options.command) {
    case CMD_INFO:  return RunInfo();
    case CMD_LIST:  return RunList();
    case CMD_PATCH: return RunPatch();
    default:        return RunUndo();
    }
}

int ForEachFile(int (*handle)(const char *path))
{
    int status = EXIT_OK;
    for (int i = 0; i < Options.fileCount; i++)
        if (handle(Options.files[i]) != EXIT_OK)
            status = EXIT_FAILED;
    return status;
}

void FileError(const char *path, const char *format, ...)
{
    ConsoleEndFile();
    fflush(stdout);
    fprintf(stderr, "qvpatch: %s: ", path);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
}

void PrintJsonString(const char *text)
{
    putchar('"');
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

static const char *const KindTexts[][2] = {
    {"elementary stream", "elementary"},
    {"program stream", "program"},
    {"PES stream", "pes"},
    {"transport stream (188-byte packets)", "ts188"},
    {"transport stream (192-byte packets)", "ts192"},
    {"transport stream (204-byte packets)", "ts204"},
};

const char *KindText(int kind)
{
    return KindTexts[kind][0];
}

const char *KindName(int kind)
{
    return KindTexts[kind][1];
}

int KindFromName(const char *name)
{
    for (int kind = 0; kind < (int)(sizeof KindTexts / sizeof KindTexts[0]); kind++)
        if (strcmp(name, KindTexts[kind][1]) == 0)
            return kind;
    return -1;
}
