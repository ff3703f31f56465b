// The command line: a command, then options and files in any order; "--"
// ends the options. Every usage error names the valid choices.
#include "cli/qvpatch.h"

#include "report/version.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

CliOptions Options;

static const char HelpText[] =
    "Usage: qvpatch info [--json] FILE...\n"
    "       qvpatch list [--json] FILE...\n"
    "       qvpatch patch [--aspect A] [--size WxH] [--bitrate N] [--first]\n"
    "                     [--dry-run] [--undo RECORD] FILE...\n"
    "       qvpatch undo [--force] RECORD\n"
    "       qvpatch --help | --version\n"
    "\n"
    "Rewrites the sequence headers of MPEG-1 and MPEG-2 video streams in place\n"
    "(elementary, program, PES and transport streams).\n"
    "\n"
    "  info             container kind, video stream, first header, file size\n"
    "  list             every sequence header; those unlike the first marked *\n"
    "  patch            rewrite headers; fields not given stay as they are\n"
    "  undo RECORD      put back the bytes an undo record holds\n"
    "\n"
    "  --json           info and list: one JSON object per file, one per line\n"
    "  --aspect A       4:3, 16:9, 1:1, 2.21:1, or for MPEG-1 a code 1 to 14\n"
    "  --size WxH       width and height, 1 to 4095 each\n"
    "  --bitrate N      bit/s, with k or M: 8M, 8000k, 8000000 (rounded down to\n"
    "                   400 bit/s, then 400 to 104857200)\n"
    "  --first          the first header only (default: every header of the\n"
    "                   first one's height)\n"
    "  --dry-run        report what would change; write nothing\n"
    "  --undo RECORD    write every change to RECORD (a new file) before\n"
    "                   making it\n"
    "  --force          undo: restore the ranges of a file that changed since\n"
    "                   elsewhere (they must still lie in its headers)\n"
    "  -v, --verbose    the engine's log lines\n"
    "  -q, --quiet      nothing but errors\n"
    "\n"
    "Exit status: 0 every file handled, 1 a file failed, 2 usage error.\n";

static int UsageError(const char *format, const char *a, const char *b = "")
{
    fputs("qvpatch: ", stderr);
    fprintf(stderr, format, a, b);
    fputs("\nTry 'qvpatch --help'.\n", stderr);
    return EXIT_USAGE;
}

// A decimal number of at most nine digits, all of text.
static bool ParseCount(const char *text, const char *end, uint32_t *value)
{
    if (text == end || end - text > 9)
        return false;
    uint32_t v = 0;
    for (const char *p = text; p < end; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (uint32_t)(*p - '0');
    }
    *value = v;
    return true;
}

static bool ParseAspect(const char *text, uint32_t *code)
{
    static const struct { const char *name; uint32_t code; } names[] = {
        {"1:1", 1}, {"4:3", 2}, {"16:9", 3}, {"2.21:1", 4}};
    for (const auto &n : names)
        if (strcmp(text, n.name) == 0) {
            *code = n.code;
            return true;
        }
    return ParseCount(text, text + strlen(text), code) && *code >= 1 && *code <= 14;
}

static bool ParseSize(const char *text, uint32_t *width, uint32_t *height)
{
    const char *x = strpbrk(text, "xX");
    return x && ParseCount(text, x, width) && ParseCount(x + 1, x + strlen(x), height) &&
           *width >= 1 && *width <= 4095 && *height >= 1 && *height <= 4095;
}

// N, N.F with k or M, either case (decimal: k = 1000). Rounded down to
// whole bit/s.
static bool ParseBitRate(const char *text, uint32_t *bitsPerSecond)
{
    const char *end = text + strlen(text);
    uint64_t scale = 1;
    if (end > text && (end[-1] == 'k' || end[-1] == 'K'))
        scale = 1000, end--;
    else if (end > text && (end[-1] == 'm' || end[-1] == 'M'))
        scale = 1000000, end--;
    const char *dot = (const char *)memchr(text, '.', (size_t)(end - text));
    uint32_t whole = 0, part = 0;
    if (!ParseCount(text, dot ? dot : end, &whole))
        return false;
    uint64_t value = (uint64_t)whole * scale;
    if (dot) {
        if (scale == 1 || !ParseCount(dot + 1, end, &part))
            return false;
        uint64_t unit = 1;
        for (const char *p = dot + 1; p < end; p++)
            unit *= 10;  // nine digits at most: no overflow
        value += (uint64_t)part * scale / unit;
    }
    if (value > 0xFFFFFFFFull)
        value = 0xFFFFFFFFull;
    *bitsPerSecond = (uint32_t)value;
    return true;
}

static int TakeValue(const char *option, const char *value)
{
    uint32_t a = 0, b = 0;
    if (strcmp(option, "--aspect") == 0) {
        if (!ParseAspect(value, &a))
            return UsageError("--aspect: '%s' is not an aspect ratio (4:3, 16:9, 1:1, 2.21:1 or a "
                              "code 1 to 14)",
                              value);
        Options.target = SetField(Options.target, FIELD_ASPECT, a);
        Options.fields |= PATCH_ASPECT;
    } else if (strcmp(option, "--size") == 0) {
        if (!ParseSize(value, &a, &b))
            return UsageError("--size: '%s' is not WIDTHxHEIGHT with each 1 to 4095 (e.g. 720x576)",
                              value);
        Options.target = SetField(SetField(Options.target, FIELD_WIDTH, a), FIELD_HEIGHT, b);
        Options.fields |= PATCH_WIDTH | PATCH_HEIGHT;
    } else if (strcmp(option, "--bitrate") == 0) {
        // Rounded down to 400 bit/s first, as the header holds it.
        if (!ParseBitRate(value, &a) || a / 400u * 400u > BIT_RATE_MAX || a < 400u)
            return UsageError("--bitrate: '%s' is not a bit rate from 400 to 104857200 bit/s "
                              "(e.g. 8M, 8000k, 8000000)",
                              value);
        Options.target = SetField(Options.target, FIELD_BIT_RATE, a / 400u);
        Options.fields |= PATCH_BIT_RATE;
    } else {
        // A name that begins with '-' is an option given too soon (or
        // standard input, which cannot hold a record): ./-name is a file.
        if (value[0] == 0 || value[0] == '-')
            return UsageError("--undo needs the name of a new undo record, not '%s'", value);
        Options.undoPath = value;
    }
    return -1;
}

static int SetCommand(const char *name)
{
    static const struct { const char *name; int command; } commands[] = {
        {"info", CMD_INFO}, {"list", CMD_LIST}, {"patch", CMD_PATCH}, {"undo", CMD_UNDO}};
    for (const auto &c : commands)
        if (strcmp(name, c.name) == 0) {
            Options.command = c.command;
            return -1;
        }
    return UsageError("'%s' is not a command (info, list, patch, undo)", name);
}

// The command that takes an option: 0 every command, -1 info and list.
// A switch sets its flag; an option with a value goes to TakeValue.
static const struct {
    const char *name;
    bool *flag;
    int command;
} OptionTable[] = {
    {"--json", &Options.json, -1},       {"--aspect", nullptr, CMD_PATCH},
    {"--size", nullptr, CMD_PATCH},      {"--bitrate", nullptr, CMD_PATCH},
    {"--first", &Options.first, CMD_PATCH}, {"--dry-run", &Options.dryRun, CMD_PATCH},
    {"--undo", nullptr, CMD_PATCH},      {"--force", &Options.force, CMD_UNDO},
    {"--verbose", &Options.verbose, 0},  {"--quiet", &Options.quiet, 0},
};

static int TakeOption(const char *arg, int *i, int argc, char **argv)
{
    if (strcmp(arg, "-v") == 0)
        arg = "--verbose";
    else if (strcmp(arg, "-q") == 0)
        arg = "--quiet";
    const char *eq = strchr(arg, '=');
    size_t len = eq ? (size_t)(eq - arg) : strlen(arg);
    for (const auto &o : OptionTable) {
        if (strlen(o.name) != len || strncmp(arg, o.name, len) != 0)
            continue;
        bool allowed = o.command == 0 || o.command == Options.command ||
                       (o.command < 0 && (Options.command == CMD_INFO ||
                                          Options.command == CMD_LIST));
        if (!allowed && Options.command == 0)
            return UsageError("%s comes after the command (info, list, patch, undo)", o.name);
        if (!allowed)
            return UsageError("%s is not an option of this command", o.name);
        if (o.flag) {
            if (eq)
                return UsageError("%s takes no value", o.name);
            *o.flag = true;
            return -1;
        }
        if (eq)
            return TakeValue(o.name, eq + 1);
        if (*i + 1 >= argc)
            return UsageError("%s needs a value", o.name);
        return TakeValue(o.name, argv[++*i]);
    }
    return UsageError("unknown option '%s'", arg);
}

// After the whole line: what each command needs.
static int CheckCommand()
{
    if (Options.command == 0)
        return UsageError("no command given (info, list, patch, undo)%s", "");
    if (Options.verbose && Options.quiet)
        return UsageError("-v and -q exclude each other%s", "");
    if (Options.command == CMD_UNDO) {
        if (Options.fileCount != 1)
            return UsageError("undo takes one undo record%s", "");
        Options.undoPath = Options.files[0];
        if (Options.undoPath[0] == 0 || strcmp(Options.undoPath, "-") == 0)
            return UsageError("undo needs the name of an undo record, not '%s'",
                              Options.undoPath);
        return -1;
    }
    if (Options.fileCount == 0)
        return UsageError("no FILE given%s", "");
    if (Options.command == CMD_PATCH && Options.fields == 0)
        return UsageError("patch needs --aspect, --size or --bitrate%s", "");
    if (Options.dryRun && Options.undoPath)
        return UsageError("--dry-run writes nothing: --undo has nothing to record%s", "");
    return -1;
}

int ParseCommandLine(int argc, char **argv)
{
    memset(&Options, 0, sizeof Options);
    // The files are collected in place, at the front of argv.
    Options.files = argv + 1;
    bool optionsEnd = false;
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
        const char *arg = argv[i];
        if ((strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)) {
            fputs(HelpText, stdout);
            return EXIT_OK;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("qvpatch (%s)\n", QV_APP_TITLE);
            return EXIT_OK;
        }
    }
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        int status = -1;
        if (!optionsEnd && strcmp(arg, "--") == 0)
            optionsEnd = true;
        else if (!optionsEnd && arg[0] == '-' && arg[1] != 0)
            status = TakeOption(arg, &i, argc, argv);
        else if (Options.command == 0)
            status = SetCommand(arg);
        else
            Options.files[Options.fileCount++] = arg;
        if (status >= 0)
            return status;
    }
    return CheckCommand();
}
