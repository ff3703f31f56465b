// The command line: a command, then options and files in any order; "--"
// ends the options. Every usage error names the valid choices.
#include "cli/console.h"
#include "cli/options.h"
#include "cli/system.h"
#include "cli/words.h"

#include "report/version.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns argv into the global Options, which the commands then read. ParseCommandLine hands a
// pulldown line to its own parser, answers help and version in a first pass, and in a second gives
// each argument to TakeOption, SetCommand or the file list. TakeOption finds the option in
// OptionTable and either sets a flag in Options or passes the text to TakeValue, whose parsers
// fill Options.request. The steps share one convention: -1 means carry on, while zero or more is
// an exit status that ends the parse. CheckCommand comes last, because what a command needs can
// only be judged once the whole line is read.
CliOptions Options;

// The limits told here are told again in the usage errors below, so a change to a range has to be
// made in both.
static const char HelpText[] =
    "Usage: qvpatch info [--json] FILE...\n"
    "       qvpatch list [--json] FILE...\n"
    "       qvpatch patch [--aspect A] [--size WxH] [--bitrate N] [--framerate R]\n"
    "                     [--vbv N] [--display WxH] [--colour P/T/M]\n"
    "                     [--video-format F] [--first] [--dry-run] [--undo RECORD]\n"
    "                     FILE...\n"
    "       qvpatch undo [--force] [--dry-run] RECORD\n"
    "       qvpatch check --dvd | --svcd | --dvb [--json] FILE...\n"
    "       qvpatch pulldown [--remove] ... FILE...   (qvpatch pulldown --help)\n"
    "       qvpatch --help | --version\n"
    "\n"
    "Rewrites the sequence headers of MPEG-1 and MPEG-2 video streams in place\n"
    "(elementary, program, PES and transport streams).\n"
    "\n"
    "  info             container, video stream, first header, picture layer, size\n"
    "  list             every sequence header; those unlike the first marked *\n"
    "  patch            rewrite headers; fields not given stay as they are\n"
    "  undo RECORD      put back the bytes an undo record holds\n"
    "  check            what in the sequence layer keeps a stream from a format\n"
    "  pulldown         add or remove soft pulldown (flags, time codes, time stamps)\n"
    "\n"
    "  --json           info, list and check: one JSON object per file, one per line\n"
    "  --dvd, --svcd, --dvb   check: the format\n"
    "  --aspect A       4:3, 16:9, 1:1, 2.21:1, or a code 1 to 4 (MPEG-1: 1 to\n"
    "                   14, and the names map to pel aspect codes by line count)\n"
    "  --size WxH       width and height, 1 to 4095 each\n"
    "  --bitrate N      bit/s, with k or M: 8M, 8000k, 8000000 (rounded down to\n"
    "                   400 bit/s, then 400 to 429496729200; MPEG-1 to 104857200)\n"
    "  --framerate R    23.976, 24, 25, 29.97, 30, 50, 59.94, 60 (or 24000/1001,\n"
    "                   ...) or a code 1 to 8; MPEG-2's frame_rate_extension is\n"
    "                   set to 0\n"
    "  --vbv N          vbv_buffer_size in 16,384-bit units (DVD: at most 112);\n"
    "                   1 to 1023, in MPEG-2 up to 262143\n"
    "  --display WxH    display size in the sequence display extension, 1 to\n"
    "                   16383 each\n"
    "  --colour P/T/M   colour primaries, transfer characteristics and matrix\n"
    "                   coefficients, 1 to 255 each (e.g. 1/1/1 for BT.709)\n"
    "  --video-format F component, PAL, NTSC, SECAM, MAC, unspecified or 0 to 5\n"
    "                   (the display extension values are written only where\n"
    "                   the file has one; one is never added)\n"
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
    "Exit status: 0 every file handled, 1 a file failed, 2 usage error, 130 stopped by\n"
    "Ctrl-C, 143 by SIGTERM.\n";

// Prints the error and returns EXIT_USAGE, so that a caller can report and stop in one return
// statement. Text from the command line goes in as a or b, never as part of format, where a '%' in
// it would be read as a conversion.
static int UsageError(const char *format, const char *a, const char *b = "")
{
    Err("qvpatch: ");
    Err(format, a, b);
    Err("\nTry 'qvpatch --help'.\n");
    return EXIT_USAGE;
}

// A decimal number of at most nine digits, all of text.
static bool ParseCount(const char *text, const char *end, uint32_t *value)
{
    // Nine digits give at most 999999999, which fits 32 bits, so the sum below cannot wrap. Empty
    // text is refused here, and that is how the callers catch a missing part, as in "720x".
    if (text == end || end - text > 9)
        return false;
    uint32_t v = 0;
    for (const char *p = text; p < end; p++) {
        // Signs and spaces are refused too, since only digits pass.
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (uint32_t)(*p - '0');
    }
    *value = v;
    return true;
}

// A display ratio by MPEG-2's name ("4:3"), or a code.
static bool ParseAspect(const char *text, uint32_t *code)
{
    // Names are tried before codes: "4:3" matches the table and gives 2, while "2" matches no name
    // and is read as a number. Entries with no display name are passed over before strcmp could be
    // given a null.
    for (uint32_t c = 1; c < 16; c++)
        if (AspectTable[c].display && strcmp(text, AspectTable[c].display) == 0) {
            *code = c;
            return true;
        }
    return ParseCount(text, text + strlen(text), code) && InRange(*code, RANGE_ASPECT);
}

// Splits at the first x: "720x576" gives 720 and 576, and in "720x576x2" the second x fails as a
// digit. Width may already be written when height proves bad, so the results count only when this
// returns true.
static bool ParseSize(const char *text, uint32_t *width, uint32_t *height)
{
    const char *x = strpbrk(text, "xX");
    return x && ParseCount(text, x, width) && ParseCount(x + 1, x + strlen(x), height) &&
           InRange(*width, RANGE_SIZE) && InRange(*height, RANGE_SIZE);
}

// N, N.F with k or M, either case (decimal: k = 1000). Rounded down to
// whole bit/s.
static bool ParseBitRate(const char *text, uint64_t *bitsPerSecond)
{
    const char *end = text + strlen(text);
    uint64_t scale = 1;
    // The unit letter is cut off by moving end back, so that what follows sees only digits and a
    // dot. With no letter the scale stays 1.
    if (end > text && (end[-1] == 'k' || end[-1] == 'K'))
        scale = 1000, end--;
    else if (end > text && (end[-1] == 'm' || end[-1] == 'M'))
        scale = 1000000, end--;
    const char *dot = (const char *)memchr(text, '.', (size_t)(end - text));
    const char *wholeEnd = dot ? dot : end;
    // Something must stand before the dot: ".5M" is refused. Fifteen digits keep the sum below
    // 10^15, far inside 64 bits, until the range is tested.
    if (wholeEnd == text || wholeEnd - text > 15)
        return false;
    uint64_t whole = 0;
    for (const char *p = text; p < wholeEnd; p++) {
        if (*p < '0' || *p > '9')
            return false;
        whole = whole * 10 + (uint64_t)(*p - '0');
    }
    // A whole part past the largest rate is out of range whatever its unit;
    // below it, times 10^6, it stays far from 2^64 and nothing wraps.
    if (whole > RANGE_BIT_RATE.most)
        return false;
    uint64_t value = whole * scale;
    if (dot) {
        uint32_t part = 0;
        // A fraction needs a unit, so "1.5" alone is refused, and so is a dot with no digits after
        // it, as in "8.M".
        if (scale == 1 || !ParseCount(dot + 1, end, &part))
            return false;
        uint64_t unit = 1;
        for (const char *p = dot + 1; p < end; p++)
            unit *= 10;  // nine digits at most: no overflow
        // For "1.5M" the whole part gives 1000000, part is 5 and unit is 10, so 5 * 1000000 / 10
        // adds 500000, making 1500000. Multiplying before dividing keeps the digits that an early
        // division would drop; the product stays below 10^15.
        value += (uint64_t)part * scale / unit;
    }
    *bitsPerSecond = value;
    return true;
}

// Three numbers 1 to 255 as P/T/M.
static bool ParseColour(const char *text, uint32_t *p, uint32_t *t, uint32_t *m)
{
    // Only the first two slashes split the text. A third one falls into the last number and fails
    // there as a digit, so "1/1/1/1" is refused.
    const char *a = strchr(text, '/');
    const char *b = a ? strchr(a + 1, '/') : nullptr;
    return b && ParseCount(text, a, p) && ParseCount(a + 1, b, t) &&
           ParseCount(b + 1, b + strlen(b), m) && InRange(*p, RANGE_COLOUR) &&
           InRange(*t, RANGE_COLOUR) && InRange(*m, RANGE_COLOUR);
}

// video_format by name or number (ISO/IEC 13818-2 table 6-6).
static bool ParseVideoFormat(const char *text, uint32_t *format)
{
    // The order is the encoding: a name's index is the value stored, so component is 0, PAL 1 and
    // unspecified 5. Each row holds the two spellings accepted; "Pal" matches neither.
    static const char *const names[][2] = {{"component", "component"}, {"PAL", "pal"},
                                           {"NTSC", "ntsc"}, {"SECAM", "secam"}, {"MAC", "mac"},
                                           {"unspecified", "unspecified"}};
    for (uint32_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (strcmp(text, names[i][0]) == 0 || strcmp(text, names[i][1]) == 0) {
            *format = i;
            return true;
        }
    return ParseCount(text, text + strlen(text), format) && InRange(*format, RANGE_VIDEO_FORMAT);
}

// The values of the extensions, and the frame rate (whose extension is
// cleared with it).
static int TakeExtensionValue(const char *option, const char *value)
{
    // The values are parsed into locals, since a parser may write some of its results and then
    // fail. The request is changed only after the whole value has passed.
    uint32_t a = 0, b = 0, c = 0;
    SeqRequest &r = Options.request;
    if (strcmp(option, "--framerate") == 0) {
        // A rate is tried first, and 0 means that the text names none. Only then is it read as a
        // code, so "25" is the rate and "3" is the code.
        a = FrameRateCodeFor(value);
        if (a == 0 && !(ParseCount(value, value + strlen(value), &a) &&
                        InRange(a, RANGE_FRAME_RATE)))
            return UsageError("--framerate: '%s' is not a frame rate (23.976, 24, 25, 29.97, 30, "
                              "50, 59.94, 60, as 24000/1001 and so on, or a code 1 to 8)",
                              value);
        r.frameRate = a;
        // The bits of set tell which values were given. An option given twice overwrites its value
        // and leaves the bit as it is, so the last one wins.
        r.set |= SET_FRAME_RATE;
    } else if (strcmp(option, "--vbv") == 0) {
        if (!ParseCount(value, value + strlen(value), &a) || !InRange(a, RANGE_VBV))
            return UsageError("--vbv: '%s' is not a VBV size from 1 to 262143 units of 16,384 "
                              "bits (a DVD's limit is 112)",
                              value);
        r.vbv = a;
        r.set |= SET_VBV;
    } else if (strcmp(option, "--display") == 0) {
        const char *x = strpbrk(value, "xX");
        if (!x || !ParseCount(value, x, &a) || !ParseCount(x + 1, x + strlen(x), &b) ||
            !InRange(a, RANGE_DISPLAY) || !InRange(b, RANGE_DISPLAY))
            return UsageError("--display: '%s' is not WIDTHxHEIGHT with each 1 to 16383 (e.g. "
                              "720x576)",
                              value);
        r.displayWidth = a;
        r.displayHeight = b;
        r.set |= SET_DISPLAY;
    } else if (strcmp(option, "--colour") == 0) {
        if (!ParseColour(value, &a, &b, &c))
            return UsageError("--colour: '%s' is not PRIMARIES/TRANSFER/MATRIX with each 1 to 255 "
                              "(e.g. 1/1/1 for BT.709, 5/5/5 for BT.601 625-line)",
                              value);
        r.primaries = a;
        r.transfer = b;
        r.matrix = c;
        r.set |= SET_COLOUR;
    } else {
        // The last branch tests no name: it relies on TakeValue sending only the five options of
        // its list here. Another option added to that list needs its own branch above.
        if (!ParseVideoFormat(value, &a))
            return UsageError("--video-format: '%s' is not a video format (component, PAL, NTSC, "
                              "SECAM, MAC, unspecified or 0 to 5)",
                              value);
        r.videoFormat = a;
        r.set |= SET_VIDEO_FORMAT;
    }
    return -1;
}

// Stores the value of an option that takes one, and returns -1 or the status of a usage error. The
// final else is --undo, so a new option with a value in OptionTable also needs a branch here, or
// its value would become the undo path.
static int TakeValue(const char *option, const char *value)
{
    uint32_t a = 0, b = 0;
    if (strcmp(option, "--framerate") == 0 || strcmp(option, "--vbv") == 0 ||
        strcmp(option, "--display") == 0 || strcmp(option, "--colour") == 0 ||
        strcmp(option, "--video-format") == 0)
        return TakeExtensionValue(option, value);
    if (strcmp(option, "--aspect") == 0) {
        if (!ParseAspect(value, &a))
            return UsageError("--aspect: '%s' is not an aspect ratio (4:3, 16:9, 1:1, 2.21:1 or a "
                              "code 1 to 14)",
                              value);
        // "4:3" and "2" both arrive here as 2. The search for a colon below tells them apart, so
        // that only the ratio is marked as one and a bare code is kept as a code.
        Options.request.aspect = a;
        Options.request.set |= SET_ASPECT;
        // 4:3 and 16:9 name a pel aspect code in MPEG-1 by line count.
        Options.request.aspectByRatio = (a == 2 || a == 3) && strchr(value, ':');
    } else if (strcmp(option, "--size") == 0) {
        if (!ParseSize(value, &a, &b))
            return UsageError("--size: '%s' is not WIDTHxHEIGHT with each 1 to 4095 (e.g. 720x576)",
                              value);
        Options.request.width = a;
        Options.request.height = b;
        Options.request.set |= SET_WIDTH | SET_HEIGHT;
    } else if (strcmp(option, "--bitrate") == 0) {
        // Rounded down to 400 bit/s first, as the header holds it.
        uint64_t rate = 0;
        // Only the test uses the rounded rate: 399 becomes 0 and is refused, 1500 is tested as
        // 1200. The request keeps the rate as it was parsed.
        if (!ParseBitRate(value, &rate) || !InRange(rate / 400u * 400u, RANGE_BIT_RATE))
            return UsageError("--bitrate: '%s' is not a bit rate from 400 to 429496729200 bit/s "
                              "(MPEG-1: to 104857200; e.g. 8M, 8000k, 8000000)",
                              value);
        Options.request.bitRate = rate;
        Options.request.set |= SET_BIT_RATE;
    } else {
        // A name that begins with '-' is an option given too soon (or
        // standard input, which cannot hold a record): ./-name is a file.
        if (value[0] == 0 || value[0] == '-')
            return UsageError("--undo needs the name of a new undo record, not '%s'", value);
        Options.undoPath = value;
    }
    return -1;
}

// Takes the first argument that is not an option. The word "pulldown" is not in the table because
// ParseCommandLine sends such a line elsewhere before it gets here.
static int SetCommand(const char *name)
{
    static const struct { const char *name; int command; } commands[] = {
        {"info", CMD_INFO}, {"list", CMD_LIST}, {"patch", CMD_PATCH}, {"undo", CMD_UNDO},
        {"check", CMD_CHECK}};
    for (const auto &c : commands)
        if (strcmp(name, c.name) == 0) {
            Options.command = c.command;
            return -1;
        }
    return UsageError("'%s' is not a command (info, list, patch, undo), nor check", name);
}

// The command that takes an option: 0 every command, -1 info, list and check,
// -2 patch and undo.
// A switch sets its flag; an option with a value goes to TakeValue.
static const struct {
    const char *name;
    // Null marks an option that takes a value. The others point straight into Options, which is
    // cleared in place, so the pointers hold for the whole run.
    bool *flag;
    int command;
} OptionTable[] = {
    {"--json", &Options.json, -1},       {"--aspect", nullptr, CMD_PATCH},
    {"--size", nullptr, CMD_PATCH},      {"--bitrate", nullptr, CMD_PATCH},
    {"--first", &Options.first, CMD_PATCH}, {"--dry-run", &Options.dryRun, -2},
    {"--undo", nullptr, CMD_PATCH},      {"--force", &Options.force, CMD_UNDO},
    {"--verbose", &Options.verbose, 0},  {"--quiet", &Options.quiet, 0},
    {"--dvd", &Options.checkDvd, CMD_CHECK}, {"--svcd", &Options.checkSvcd, CMD_CHECK},
    {"--dvb", &Options.checkDvb, CMD_CHECK},
    {"--framerate", nullptr, CMD_PATCH}, {"--vbv", nullptr, CMD_PATCH},
    {"--display", nullptr, CMD_PATCH},   {"--colour", nullptr, CMD_PATCH},
    {"--video-format", nullptr, CMD_PATCH},
};

// Handles one option, written as "--size=720x576" or as two arguments. In the second form it moves
// the caller's index past the value, so that the value is not read again as a file or an option.
static int TakeOption(const char *arg, int *i, int argc, char **argv)
{
    if (strcmp(arg, "-v") == 0)
        arg = "--verbose";
    else if (strcmp(arg, "-q") == 0)
        arg = "--quiet";
    const char *eq = strchr(arg, '=');
    // The length up to '=' must equal the whole name, so a shortened form such as "--asp" is
    // unknown and not a match for --aspect.
    size_t len = eq ? (size_t)(eq - arg) : strlen(arg);
    for (const auto &o : OptionTable) {
        if (strlen(o.name) != len || strncmp(arg, o.name, len) != 0)
            continue;
        bool allowed = o.command == 0 || o.command == Options.command ||
                       (o.command == -1 && (Options.command == CMD_INFO ||
                                            Options.command == CMD_LIST ||
                                            Options.command == CMD_CHECK)) ||
                       (o.command == -2 && (Options.command == CMD_PATCH ||
                                            Options.command == CMD_UNDO));
        // Before the command is known only the options open to every command pass, so "-q info
        // FILE" works and "--json info FILE" stops here. This test has to come before the next
        // one, whose message speaks of a command already given.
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
        // The next argument is taken as the value even if it begins with '-'; refusing it is left
        // to the parser of that option.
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
    // Undo's single file is the record, so it moves to undoPath. The return at the end of this
    // branch matters: the last test below refuses --dry-run together with an undoPath, which for
    // undo is a valid pair.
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
    // The three flags add up as 0 or 1 each, so both no format and two formats at once are
    // refused.
    if (Options.command == CMD_CHECK &&
        Options.checkDvd + Options.checkSvcd + Options.checkDvb != 1)
        return UsageError("check needs one format: --dvd, --svcd or --dvb%s", "");
    // An empty set means that no value was given; --first, --dry-run or --undo alone leave nothing
    // to patch.
    if (Options.command == CMD_PATCH && Options.request.set == 0)
        return UsageError("patch needs --aspect, --size or --bitrate, or one of --framerate, "
                          "--vbv, --display, --colour, --video-format%s", "");
    if (Options.dryRun && Options.undoPath)
        return UsageError("--dry-run writes nothing: --undo has nothing to record%s", "");
    return -1;
}

int ParseCommandLine(int argc, char **argv)
{
    // This comes before anything is cleared or scanned, since the pulldown parser fills Options
    // itself and has its own help.
    if (IsPulldownLine(argc, argv))
        return ParsePulldownLine(argc, argv);
    // Zero is the starting state the rest relies on: command 0 is no command yet, as the commands
    // count from 1, and a null undoPath is no record asked for.
    memset(&Options, 0, sizeof Options);
    // The files are collected in place, at the front of argv.
    Options.files = argv + 1;
    bool optionsEnd = false;
    // A pass of its own, so that help and version are answered even when an earlier argument is
    // wrong, as in "patch --bogus --help". It stops at "--", after which "--help" can be a file's
    // name.
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
        const char *arg = argv[i];
        if ((strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)) {
            Out("%s", HelpText);
            return EXIT_OK;
        }
        if (strcmp(arg, "--version") == 0) {
            Out("qvpatch (%s)\n", QV_APP_TITLE);
            return EXIT_OK;
        }
    }
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        int status = -1;
        // Only the first "--" ends the options; a later one is an ordinary argument. A lone "-" is
        // not treated as an option either. The command word may still follow "--". Storing files
        // at the front is sound because the command has used up one argument, so the slot written
        // always lies before the one being read.
        if (!optionsEnd && strcmp(arg, "--") == 0)
            optionsEnd = true;
        else if (!optionsEnd && arg[0] == '-' && arg[1] != 0)
            status = TakeOption(arg, &i, argc, argv);
        else if (Options.command == 0)
            status = SetCommand(arg);
        else
            Options.files[Options.fileCount++] = arg;
        // The first error ends the parse, so one message is printed and not a run of them.
        if (status >= 0)
            return status;
    }
    return CheckCommand();
}
