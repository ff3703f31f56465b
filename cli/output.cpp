// What qvpatch's commands share: the loop over the files and the words of
// errors, JSON strings and stream kinds.
#include "cli/output.h"

#include "cli/console.h"
#include "cli/options.h"
#include "cli/system.h"

#include "engine/walk.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Calls handle on the files in turn and goes on after a failure. A result other than EXIT_OK comes
// back as EXIT_FAILED, whatever its value; an empty list gives EXIT_OK.
int ForEachFile(int (*handle)(const char *path))
{
    int status = EXIT_OK;
    for (int i = 0; i < Options.fileCount; i++)
        if (handle(Options.files[i]) != EXIT_OK)
            status = EXIT_FAILED;
    return status;
}

// A name as a terminal shows it: control characters (an escape sequence
// in a name would move the cursor or recolour the screen) as \xHH.
static const char *TerminalName(const char *path)
{
    static char shown[4 * CLI_PATH_MAX + 1];
    size_t at = 0;
    for (const unsigned char *p = (const unsigned char *)path; *p && at + 5 < sizeof shown; p++)
        if (*p < 0x20 || *p == 0x7F)
            at += (size_t)snprintf(shown + at, sizeof shown - at, "\\x%02x", *p);
        else
            shown[at++] = (char)*p;
    shown[at] = 0;
    return shown;
}

const char *ShownName(const char *path)
{
    return StdoutIsTerminal() ? TerminalName(path) : path;
}

void FileError(const char *path, const char *format, ...)
{
    ConsoleEndFile();
    fflush(stdout);
    Err("qvpatch: %s: ", StderrIsTerminal() ? TerminalName(path) : path);
    va_list args;
    va_start(args, format);
    ErrV(format, args);
    va_end(args);
    Err("\n");
    fflush(stderr);
}

// The length of the well-formed UTF-8 character at p (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF); 0 for none.
static int Utf8Length(const unsigned char *p)
{
    if (p[0] < 0x80)
        return 1;
    int n = p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                                         : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : 0;
    for (int i = 1; i < n; i++)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] > 0x9F) ||
        (p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] > 0x8F))
        return 0;
    return n;
}

static bool IsUtf8(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p;) {
        int n = Utf8Length(p);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

void PrintJsonString(const char *text)
{
    // Runs of plain bytes go out whole: a character of several bytes is
    // never split between writes. A byte that begins no UTF-8 character
    // becomes U+FFFD, so that the JSON stays valid.
    Out("\"");
    const char *run = text;
    for (const unsigned char *p = (const unsigned char *)text;;) {
        int n = *p ? Utf8Length(p) : 0;
        bool plain = n > 1 || (n == 1 && *p >= 0x20 && *p != '"' && *p != '\\');
        if (plain) {
            p += n;
            continue;
        }
        if ((const char *)p > run)
            Out("%.*s", (int)((const char *)p - run), run);
        if (*p == 0)
            break;
        if (n == 0)
            Out("\\ufffd");
        else if (*p == '"' || *p == '\\')
            Out("\\%c", *p);
        else
            Out("\\u%04x", *p);
        p++;
        run = (const char *)p;
    }
    Out("\"");
}

void PrintJsonFile(const char *path)
{
    Out("{\"file\":");
    PrintJsonString(path);
    if (IsUtf8(path))
        return;
    Out(",\"file_bytes\":\"");
    for (const unsigned char *p = (const unsigned char *)path; *p; p++)
        Out("%02x", *p);
    Out("\"");
}

// Indexed by kind, so the rows must keep the order of the KIND_ values; the assert below checks
// only their number.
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

// The match is exact and case-sensitive. "unknown" is not in the table, so it gives -1.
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
        PrintJsonFile(path);
        Out(",\"error\":");
        PrintJsonString(reason);
        Out("}\n");
    }
    return EXIT_FAILED;
}
