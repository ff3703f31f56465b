// qvpatch check: what in the sequence layer keeps a stream from a DVD, SVCD
// or DVB format. Every header is read; each finding is told once, at the
// first header that has it, with the number of headers that do. The
// figures and where they come from are in the README. Nothing is written.
#include "cli/console.h"
#include "cli/output.h"
#include "cli/probe.h"
#include "cli/qvpatch.h"
#include "cli/seqtext.h"
#include "cli/system.h"

#include "engine/fileio.h"
#include "engine/picsurvey.h"
#include "engine/walk.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// A coded picture size a format accepts. SizeOf needs both numbers to match exactly, so there are
// no ranges here.
struct FormatSize {
    uint32_t width, height;
};

// One format's limits. CheckHeader works from these values alone, so a limit is changed in the
// Formats table. The GOP limit is the exception: CheckGops holds it and applies it by key.
struct FormatRules {
    // name goes into the findings' text; key is the JSON "format" value and is what CheckGops
    // compares with "dvd", so renaming the DVD key would turn the GOP limit off.
    const char *name, *key;
    const FormatSize *sizes;
    int sizeCount;
    // Film allowed as well at 525 lines: 23.976 coded, shown at 29.97.
    bool film525;
    // Codes 2 and 3 give 4 + 8 = 12. Bit 4 (16) also selects the wording that mentions 2.21:1.
    uint32_t aspects;        // bit per aspect_ratio_information code
    uint32_t wideWidthMin;   // 16:9 only at this width or more (0 any)
    uint64_t maxBitRate;     // bit/s, as the header declares it
    uint32_t maxVbv;         // 16,384-bit units
    bool mpeg1Small;         // MPEG-1 allowed at 352x288 and 352x240
    // Looked at only when mpeg1Small is set, so the 0 in the other rows is not a limit.
    uint64_t maxMpeg1BitRate;
};

// DVD-Video: MPEG-2 MP@ML (MPEG-1 at 352x288/240 up to 1.856 Mbit/s).
static const FormatSize DvdSizes[] = {
    {720, 576}, {704, 576}, {352, 576}, {352, 288}, {720, 480}, {704, 480}, {352, 480}, {352, 240},
};
// Super Video CD (IEC 62107).
static const FormatSize SvcdSizes[] = {{480, 576}, {480, 480}};
// DVB MPEG-2 SDTV (ETSI TS 101 154): the 25 Hz and the 30 Hz sizes.
static const FormatSize DvbSizes[] = {
    {720, 576}, {704, 576}, {544, 576}, {480, 576}, {352, 576}, {352, 288}, {720, 480},
    {704, 480}, {640, 480}, {544, 480}, {480, 480}, {352, 480}, {352, 240},
};

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

// CommandCheck picks rows by index: 0 DVD, 1 SVCD, 2 DVB. The initializers are positional, so a
// new field in FormatRules has to be added to each row in the same place.
static const FormatRules Formats[] = {
    {"DVD", "dvd", DvdSizes, COUNT_OF(DvdSizes), false, 1u << 2 | 1u << 3, 704, 9800000, 112,
     true, 1856000},
    {"SVCD", "svcd", SvcdSizes, COUNT_OF(SvcdSizes), false, 1u << 2 | 1u << 3, 0, 2600000, 112,
     false, 0},
    {"DVB", "dvb", DvbSizes, COUNT_OF(DvbSizes), true, 1u << 2 | 1u << 3 | 1u << 4, 0, 15000000,
     112, false, 0},
};

// Index into both CheckRun::findings and RuleFields, and the order in which findings are printed.
// RULE_COUNT sizes both arrays and has to stay last.
enum {
    RULE_MPEG,
    RULE_SIZE,
    RULE_FRAME_RATE,
    RULE_ASPECT,
    RULE_BIT_RATE,
    RULE_VBV,
    RULE_PROFILE,
    RULE_CHROMA,
    RULE_SIZE_EXT,
    RULE_RATE_EXT,
    RULE_GOP_FIELDS,
    RULE_COUNT
};

// The "field" values of the JSON output, in the order of the enum. A rule added there without a
// name here would leave a null pointer or shift the names.
static const char *const RuleFields[RULE_COUNT] = {
    "mpeg",      "size",       "frame_rate",  "aspect",         "bit_rate",
    "vbv",       "profile_and_level", "chroma_format", "size_extension", "frame_rate_extension",
    "gop_fields",
};

// What one rule found in a file. headers at 0 means the rule was kept, and the other two fields
// then hold nothing of use.
struct Finding {
    uint64_t offset;   // the first header that has it
    uint64_t headers;  // how many have it
    char text[240];
};

// State of one file's check, handed to the scan callbacks as their ctx. All zero is its valid
// starting state.
struct CheckRun {
    const FormatRules *format;
    FileHandle file;
    uint64_t size;
    uint64_t count;
    uint64_t unread;  // headers whose next bytes do not tell MPEG-1 or MPEG-2 (damage, file end)
    uint64_t gops;    // counted by the picture walk, for the GOP finding
    Finding findings[RULE_COUNT];
};

// Code 0 is answered before the table is consulted; a code whose table entry has no display text
// is called reserved.
static const char *AspectName(uint32_t code)
{
    return code == 0 ? "forbidden" : AspectTable[code].display ? AspectTable[code].display
                                                              : "reserved";
}

// The rates that go with a line count: 25 frames/s with 576 or 288 lines,
// 29.97 with 480 or 240.
static uint32_t RateOfLines(int family)
{
    // 0 stands for a line count of neither family, and CheckHeader then demands no frame rate.
    return family == LINES_625 ? FrameRateCodeOf(25, 1)
           : family == LINES_525 ? FrameRateCodeOf(30000, 1001)
                                 : 0;
}

static void SizesText(const FormatRules &f, char *out, size_t size)
{
    // snprintf returns the length it wanted, which can exceed the room left. Testing n against
    // size before each turn keeps size - n from wrapping round. The longest list, DVB's 13 sizes,
    // takes 13 * 7 + 12 * 2 = 115 characters of the caller's 200.
    int n = 0;
    for (int i = 0; i < f.sizeCount && n >= 0 && (size_t)n < size; i++)
        n += snprintf(out + n, size - (size_t)n, "%s%ux%u", i ? ", " : "",
                      (unsigned)f.sizes[i].width, (unsigned)f.sizes[i].height);
}

// Declared apart from its definition because GCC does not accept the attribute there. 4 is the
// format's position, 5 that of the first argument it formats.
static void Note(CheckRun &run, int rule, uint64_t offset, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
static void Note(CheckRun &run, int rule, uint64_t offset, const char *format, ...)
{
    Finding &f = run.findings[rule];
    // Each call counts, but only the first writes offset and text: three headers with different
    // excessive bit rates give headers = 3 and the first one's figure. A rule must therefore be
    // noted at most once per header, or the count would exceed the headers read.
    if (f.headers++ > 0)
        return;
    f.offset = offset;
    va_list args;
    va_start(args, format);
    vsnprintf(f.text, sizeof f.text, format, args);
    va_end(args);
}

static const FormatSize *SizeOf(const FormatRules &f, uint32_t width, uint32_t height)
{
    for (int i = 0; i < f.sizeCount; i++)
        if (f.sizes[i].width == width && f.sizes[i].height == height)
            return &f.sizes[i];
    return nullptr;
}

// Holds one header against the format, noting each broken rule independently, so one header can
// add to several findings. A header of unknown kind (mpeg 0) is counted as unread and still goes
// through the MPEG-2 aspect and bit rate limits.
static void CheckHeader(CheckRun &run, uint64_t offset, const SeqDescription &d)
{
    const FormatRules &f = *run.format;
    uint32_t width = d.width, height = d.height;
    uint32_t rate = d.frameRateCode, aspect = d.aspectCode;
    int mpeg = d.mpeg;
    if (mpeg == 0)
        run.unread++;
    bool mpeg1 = mpeg == 1;
    // For DVD, MPEG-1 at 352x240 passes and at 352x480 is noted, though 352x480 is in the size
    // list.
    if (mpeg1 && !(f.mpeg1Small && width == 352 && (height == 288 || height == 240)))
        Note(run, RULE_MPEG, offset, "MPEG-1: %s needs MPEG-2%s", f.name,
             f.mpeg1Small ? " (MPEG-1 only at 352x288 and 352x240)" : "");
    const FormatSize *size = SizeOf(f, width, height);
    char sizes[200];
    if (!size) {
        SizesText(f, sizes, sizeof sizes);
        Note(run, RULE_SIZE, offset, "size %ux%u: %s allows %s", (unsigned)width,
             (unsigned)height, f.name, sizes);
    }
    int family = LineFamily(height);
    uint32_t wanted = RateOfLines(family);
    // 0 when the format or line count allows no film rate. The test below checks film before
    // comparing, so a header with rate code 0 does not match it.
    uint32_t film = family == LINES_525 && f.film525 ? FrameRateCodeOf(24000, 1001) : 0;
    // At 480 lines DVB accepts both 30000/1001 and 24000/1001; DVD accepts only the first, and for
    // film its finding adds the hint about pulldown.
    if (wanted && rate != wanted && !(film && rate == film)) {
        char rateText[32], filmText[32] = "";
        // A code without a name in the table is shown as its number.
        const char *name = FrameRateTable[rate].name;
        if (name)
            snprintf(rateText, sizeof rateText, "frame rate %s", name);
        else
            snprintf(rateText, sizeof rateText, "frame rate code %u", (unsigned)rate);
        if (film)
            snprintf(filmText, sizeof filmText, " or %s", FrameRateTable[film].name);
        // Film coded at 23.976 goes on a DVD shown at 29.97 through soft pulldown.
        const char *soft = !f.film525 && family == LINES_525 && rate == FrameRateCodeOf(24000, 1001)
                               ? " (or 23.976 shown at 29.97 by soft pulldown: qvpatch pulldown)"
                               : "";
        Note(run, RULE_FRAME_RATE, offset, "%s at %u lines: %s needs %s%s%s", rateText,
             (unsigned)height, f.name, FrameRateTable[wanted].name, filmText, soft);
    }
    if (mpeg1) {
        // The MPEG-1 code is a pel aspect ratio: any is the picture's own.
        if (f.mpeg1Small && d.bitRate > f.maxMpeg1BitRate)
            Note(run, RULE_BIT_RATE, offset, "bit rate %llu bit/s: %s allows MPEG-1 video up to "
                 "%llu bit/s", (unsigned long long)d.bitRate, f.name,
                 (unsigned long long)f.maxMpeg1BitRate);
    } else {
        // With DVD's mask of 12, code 1 gives 12 & 2 = 0 and is noted. Code 3 gives 8 and goes on
        // to the width test, where 352 is below 704 and is noted there. The else keeps it to one
        // aspect finding per header.
        if (!(f.aspects & (1u << aspect)))
            Note(run, RULE_ASPECT, offset, "aspect %s (code %u): %s allows %s", AspectName(aspect),
                 (unsigned)aspect, f.name, (f.aspects & 16) ? "4:3, 16:9 or 2.21:1" : "4:3 or 16:9");
        else if (aspect == 3 && f.wideWidthMin && width < f.wideWidthMin)
            Note(run, RULE_ASPECT, offset, "aspect 16:9 at width %u: %s allows 16:9 only at 720 "
                 "or 704", (unsigned)width, f.name);
        // The limit itself is allowed: 9,800,000 bit/s passes for DVD, and anything above is
        // noted.
        if (d.bitRate > f.maxBitRate)
            Note(run, RULE_BIT_RATE, offset, "bit rate %llu bit/s: %s allows at most %llu bit/s",
                 (unsigned long long)d.bitRate, f.name, (unsigned long long)f.maxBitRate);
    }
    // Applies to MPEG-1 headers too, being outside the branch above. 112 units are 112 * 16,384 =
    // 1,835,008 bits.
    if (d.vbv > f.maxVbv)
        Note(run, RULE_VBV, offset, "vbv_buffer_size %u (%llu bits): %s allows at most %u "
             "(%llu bits)", (unsigned)d.vbv, (unsigned long long)d.vbvBits,
             f.name, (unsigned)f.maxVbv, (unsigned long long)f.maxVbv * VBV_UNIT_BITS);
    // The rules from here on concern the sequence extension, which MPEG-1 does not have, so a
    // header without one is done.
    if (!d.seqExt)
        return;
    uint32_t profile = d.profileLevel;
    // An exact match: a stream of a lower level is noted just as one of a higher level is.
    if (profile != 0x48) {
        char text[64];
        ProfileLevelText(profile, text, sizeof text);
        Note(run, RULE_PROFILE, offset, "%s: %s needs Main profile @ Main level", text, f.name);
    }
    uint32_t chroma = d.chroma;
    if (chroma != 1)
        Note(run, RULE_CHROMA, offset, "chroma format %s: %s needs 4:2:0", ChromaText(chroma),
             f.name);
    if (d.widthExt || d.heightExt)
        Note(run, RULE_SIZE_EXT, offset, "size extension %u/%u: %s needs 0/0",
             (unsigned)d.widthExt, (unsigned)d.heightExt, f.name);
    // The extension scales the coded rate by (n + 1) / (d + 1), so 0/0 leaves it alone, while 1/0
    // would double it.
    if (d.frameRateExtN || d.frameRateExtD)
        Note(run, RULE_RATE_EXT, offset, "frame_rate_extension %u/%u: %s needs 0/0 (the frame "
             "rate code's own rate)", (unsigned)d.frameRateExtN, (unsigned)d.frameRateExtD,
             f.name);
}

// The scan's chunk callback, used only to move the progress bar; the bytes are ignored.
static void CheckChunk(void *ctx, uint64_t offset, const uint8_t *, uint32_t)
{
    ConsoleProgress(offset, ((CheckRun *)ctx)->size);
}

// The scan's callback for each sequence header. It returns true whether or not the header broke a
// rule, so findings gather over the whole file.
static bool CheckSite(void *ctx, const HeaderSite &site)
{
    CheckRun &run = *(CheckRun *)ctx;
    SeqDescription d;
    DescribeSite(site, &d);
    run.count++;
    CheckHeader(run, site.start, d);
    return true;
}

// Counts broken rules, not headers: five headers that all break the same two rules give 2.
static int FindingCount(const CheckRun &run)
{
    int n = 0;
    for (const Finding &f : run.findings)
        n += f.headers > 0;
    return n;
}

// Prints either one JSON object on a line of its own or plain text lines. Rules without a finding
// are skipped in both.
static void PrintFindings(const char *path, const CheckRun &run)
{
    int found = FindingCount(run);
    if (Options.json) {
        PrintJsonFile(path);
        Out(",\"format\":\"%s\",\"headers\":%llu,\"unread\":%llu,\"findings\":[",
            run.format->key, (unsigned long long)run.count, (unsigned long long)run.unread);
        // Stays empty until a finding has been printed, so skipped rules leave no stray comma.
        const char *comma = "";
        for (int r = 0; r < RULE_COUNT; r++) {
            const Finding &f = run.findings[r];
            if (!f.headers)
                continue;
            Out("%s{\"offset\":%llu,\"field\":\"%s\",\"headers\":%llu,\"text\":", comma,
                (unsigned long long)f.offset, RuleFields[r], (unsigned long long)f.headers);
            PrintJsonString(f.text);
            Out("}");
            comma = ",";
        }
        Out("]}\n");
        return;
    }
    for (int r = 0; r < RULE_COUNT; r++) {
        const Finding &f = run.findings[r];
        // CheckGops notes this rule at most once per file, so its headers value is 1 and a "1 of N
        // headers" ending would say nothing; the GOP count is shown instead.
        if (f.headers && r == RULE_GOP_FIELDS)  // told of one GOP, not of headers
            Out("%s: %llu: %s (the longest of %llu GOP%s)\n", ShownName(path),
                (unsigned long long)f.offset, f.text, (unsigned long long)run.gops,
                run.gops == 1 ? "" : "s");
        else if (f.headers)
            Out("%s: %llu: %s (%llu of %llu header%s)\n", ShownName(path),
                (unsigned long long)f.offset,
                f.text, (unsigned long long)f.headers, (unsigned long long)run.count,
                run.count == 1 ? "" : "s");
    }
    // Told beside any findings, and also before the line that says nothing was found.
    if (run.unread)
        Out("%s: the bytes after %llu header%s tell neither MPEG-1 nor MPEG-2: their "
            "extensions are not checked\n",
            ShownName(path), (unsigned long long)run.unread, run.unread == 1 ? "" : "s");
    if (!found)
        Out("%s: nothing in the sequence layer keeps it from %s (%llu header%s)\n", ShownName(path),
            run.format->name, (unsigned long long)run.count, run.count == 1 ? "" : "s");
}

// A DVD GOP shows at most 36 fields at 29.97 frames/s (18 frames, or 14 or
// 15 film frames with soft pulldown) and 30 at 25; the repeated fields count.
static void CheckGops(CheckRun &run, const PictureSurvey &survey)
{
    // A mostGopFields of 0 leaves nothing to measure.
    if (strcmp(run.format->key, "dvd") != 0 || !survey.mostGopFields)
        return;
    Rational rate = FrameRateOf(survey.frameRateCode);
    // Only exactly 25/1 gets 30 fields, which is 15 frames without repeats; 31 fields would be
    // noted. Every other rate gets 36.
    uint64_t most = rate.num == 25 && rate.den == 1 ? 30 : 36;
    run.gops = survey.gops;
    if (survey.mostGopFields > most)
        Note(run, RULE_GOP_FIELDS, survey.mostGopAt, "a GOP shows %llu fields: DVD allows at "
             "most %llu", (unsigned long long)survey.mostGopFields, (unsigned long long)most);
}

// One buffer for the whole process, so files have to be checked one after another.
static uint8_t CheckBuffer[CHUNK_SIZE];
// Set by CommandCheck before ForEachFile, whose callback receives only a path.
static const FormatRules *CheckFormat;

// Probes the file, scans it once for headers and pictures together, then reports. Findings give
// EXIT_FAILED, the same code whether or not they are printed.
static int CheckFile(const char *path)
{
    ProbeVerdict probed;
    char reason[REASON_MAX];
    FileHandle file = NO_FILE;  // the probe's, for the check too
    if (!ProbeForCommand(path, false, &probed, reason, sizeof reason, &file))
        return ReportFailure(path, reason);
    // Static, so it outlives the call: without the memset, the counts and findings of one file
    // would show up in the next.
    static CheckRun run;
    memset(&run, 0, sizeof run);
    run.format = CheckFormat;
    run.size = probed.size;
    run.file = file;
    ConsoleBeginFile(path);
    ScanSink sink = {nullptr, CheckChunk, CheckSite, nullptr, &run, true, nullptr};
    ScanResult result;
    static PictureSurvey survey;  // the pictures in the same read, for the GOP limit
    static PicReader reader;
    SurveyInit(survey);
    PicReaderInit(reader, SurveyUnit, &survey);
    // One read feeds both checks: the sink gets the sequence headers, the hook passes the data to
    // the picture reader, which hands its units to SurveyUnit.
    ScanFileVideo(run.file, CheckBuffer, sink, PicReaderHook(reader), &result);
    // The reader is finished first because it feeds the survey, and CheckGops needs the survey's
    // final figures.
    PicReaderFinish(reader);
    SurveyFinish(survey);
    CheckGops(run, survey);
    // Closed before the status is looked at, so a failed read releases the handle as well.
    FileClose(run.file);
    ConsoleEndFile();
    // A failed read reports only the failure; findings from the part already read are dropped.
    if (result.status == SCAN_READ_FAILED) {
        char text[256], failed[300];
        SystemErrorText(result.error, text, sizeof text);
        snprintf(failed, sizeof failed, "cannot read: %s", text);
        return ReportFailure(path, failed);
    }
    if (!Options.quiet)
        PrintFindings(path, run);
    return FindingCount(run) ? EXIT_FAILED : EXIT_OK;
}

int CommandCheck()
{
    // DVD is taken before SVCD if both are set, and DVB when neither is.
    CheckFormat = Options.checkDvd ? &Formats[0] : Options.checkSvcd ? &Formats[1] : &Formats[2];
    return ForEachFile(CheckFile);
}
