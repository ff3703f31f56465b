// What qvpatch's commands share: the loop over the files and the words of
// errors, JSON strings and stream kinds.
#include "cli/console.h"
#include "cli/qvpatch.h"

#include "engine/walk.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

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

static_assert(sizeof KindTexts / sizeof KindTexts[0] == KIND_TS204 + 1,
              "a text for every stream kind");

static const char *const *KindWords(int kind)
{
    static const char *const unknown[2] = {"stream of unknown kind", "unknown"};
    return kind >= 0 && kind <= KIND_TS204 ? KindTexts[kind] : unknown;
}

const char *KindText(int kind)
{
    return KindWords(kind)[0];
}

const char *KindName(int kind)
{
    return KindWords(kind)[1];
}

int KindFromName(const char *name)
{
    for (int kind = 0; kind <= KIND_TS204; kind++)
        if (strcmp(name, KindTexts[kind][1]) == 0)
            return kind;
    return -1;
}
