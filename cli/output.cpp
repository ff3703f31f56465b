// What qvpatch's commands share: the loop over the files and the words of
// errors, JSON strings and stream kinds.
#include "cli/output.h"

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
    Err("qvpatch: %s: ", path);
    va_list args;
    va_start(args, format);
    ErrV(format, args);
    va_end(args);
    Err("\n");
    fflush(stderr);
}

void PrintJsonString(const char *text)
{
    // Runs of plain bytes go out whole: a character of several bytes is
    // never split between writes.
    Out("\"");
    const char *run = text;
    for (const unsigned char *p = (const unsigned char *)text;; p++) {
        bool plain = *p >= 0x20 && *p != '"' && *p != '\\';
        if (plain)
            continue;
        if ((const char *)p > run)
            Out("%.*s", (int)((const char *)p - run), run);
        if (*p == 0)
            break;
        if (*p == '"' || *p == '\\')
            Out("\\%c", *p);
        else
            Out("\\u%04x", *p);
        run = (const char *)p + 1;
    }
    Out("\"");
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

int ReportFailure(const char *path, const char *reason)
{
    FileError(path, "%s", reason);
    if (Options.json && !Options.quiet) {
        Out("{\"file\":");
        PrintJsonString(path);
        Out(",\"error\":");
        PrintJsonString(reason);
        Out("}\n");
    }
    return EXIT_FAILED;
}
