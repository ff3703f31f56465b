// qvpatch info and list: what a file's first header, or every header,
// declares, and what its pictures are. Nothing is written.
#include "cli/console.h"
#include "cli/output.h"
#include "cli/pictext.h"
#include "cli/probe.h"
#include "cli/qvpatch.h"
#include "cli/seqtext.h"
#include "cli/system.h"

#include "engine/fileio.h"
#include "engine/walk.h"

#include <stdio.h>
#include <string.h>

static void PrintStreamJson(const char *path, const ProbeVerdict &probed)
{
    PrintJsonFile(path);
    int kind = probed.kind;
    Out(",\"kind\":\"%s\",\"size\":%llu", KindName(kind), (unsigned long long)probed.size);
    if (kind != KIND_ELEMENTARY)
        Out(IsTransportKind(kind) ? ",\"pid\":%u" : ",\"stream_id\":%u",
            (unsigned)probed.stream);
    if (kind != KIND_ELEMENTARY)
        Out(",\"packets_from\":%llu", (unsigned long long)probed.packets);
    if (probed.first.mpeg)
        Out(",\"mpeg\":%d", probed.first.mpeg);
    else
        Out(",\"mpeg\":null");
}

// "FILE: transport stream (188-byte packets), video PID 0x0100, MPEG-2, N bytes"
static void PrintStreamText(const char *path, const ProbeVerdict &probed)
{
    int kind = probed.kind;
    Out("%s: %s", ShownName(path), KindText(kind));
    if (kind != KIND_ELEMENTARY)
        Out(IsTransportKind(kind) ? ", video PID 0x%04X" : ", stream 0x%02X",
            (unsigned)probed.stream);
    if (probed.first.mpeg)
        Out(", MPEG-%d", probed.first.mpeg);
    Out(", %llu bytes", (unsigned long long)probed.size);
    // A container cut or damaged at its start: what comes before is never read as video.
    if (probed.packets > 0)
        Out(", packets from %llu (the %llu bytes before are skipped)",
            (unsigned long long)probed.packets, (unsigned long long)probed.packets);
}

// "FILE: transport stream (204-byte packets), N bytes; never patched: ..."
static int InfoRefusedKind(const char *path, const ProbeVerdict &probed, const char *reason)
{
    if (Options.quiet)
        return EXIT_OK;
    if (Options.json) {
        PrintJsonFile(path);
        Out(",\"kind\":\"%s\",\"size\":%llu,\"mpeg\":null,\"patchable\":false,"
            "\"reason\":",
            KindName(probed.kind), (unsigned long long)probed.size);
        PrintJsonString(reason);
        Out("}\n");
    } else
        Out("%s: %s, %llu bytes; never patched: %s\n", ShownName(path), KindText(probed.kind),
            (unsigned long long)probed.size, ParityReason);
    return EXIT_OK;
}

// A read that failed part way: told after what was read.
static int ReadFailure(const char *path, const ScanResult &result)
{
    char text[256], reason[300];
    SystemErrorText(result.error, text, sizeof text);
    snprintf(reason, sizeof reason, "cannot read: %s", text);
    FileError(path, "%s", reason);
    return EXIT_FAILED;
}

struct ReadRun {
    uint64_t size;
};

static void ReadChunk(void *ctx, uint64_t offset, const uint8_t *, uint32_t)
{
    ConsoleProgress(offset, ((ReadRun *)ctx)->size);
}

static bool SkipHeader(void *, const HeaderSite &)
{
    return true;
}

static uint8_t ReadBuffer[CHUNK_SIZE];

static int InfoFile(const char *path)
{
    ProbeVerdict probed;
    char reason[REASON_MAX];
    // The first header is the probe's; the picture layer needs the whole
    // file, read on the probe's handle, and nothing of it when quiet.
    FileHandle file = NO_FILE;
    bool usable = ProbeForCommand(path, false, &probed, reason, sizeof reason,
                                  Options.quiet ? nullptr : &file);
    // A kind that is never patched is still told: info only reads.
    if (!usable && probed.refusal == PROBE_REFUSED_KIND)
        return InfoRefusedKind(path, probed, reason);
    if (!usable)
        return ReportFailure(path, reason);
    if (Options.quiet)
        return EXIT_OK;
    ReadRun run = {probed.size};
    ScanSink sink = {nullptr, ReadChunk, SkipHeader, nullptr, &run, false, nullptr};
    ScanResult result;
    static PictureSurvey survey;
    ConsoleBeginFile(path);
    ScanPictureLayer(file, ReadBuffer, sink, survey, &result);
    FileClose(file);
    ConsoleEndFile();
    if (Options.json) {
        PrintStreamJson(path, probed);
        Out(",\"first_header\":{\"offset\":%llu", (unsigned long long)probed.start);
        PrintHeaderJson(probed.first);
        PrintExtensionJson(probed.first);
        Out("}");
        PrintPictureLayerJson(survey);
        Out("}\n");
    } else {
        char text[256];
        HeaderText(probed.first, text, sizeof text);
        PrintStreamText(path, probed);
        Out("; first header at %llu: %s\n", (unsigned long long)probed.start, text);
        PrintExtensionLines(probed.first);
        PrintPictureLayerLine(survey, Options.verbose);
    }
    if (result.status == SCAN_READ_FAILED)
        return ReadFailure(path, result);
    return EXIT_OK;
}

int CommandInfo()
{
    return ForEachFile(InfoFile);
}

// The fields in which a header differs from the first, as named in the output.
static const struct {
    SeqField field;
    const char *name;
} ListedFields[] = {{FIELD_WIDTH, "width"},        {FIELD_HEIGHT, "height"},
                    {FIELD_ASPECT, "aspect"},      {FIELD_FRAME_RATE, "frame rate"},
                    {FIELD_BIT_RATE, "bit rate"}};

struct ListRun {
    uint64_t size;
    uint64_t count, differing;
    SeqDescription first;
};

enum { DIFFERENCES_MAX = 24 };

// The names of the values in which a header differs from the first.
static int Differences(const ListRun &run, const SeqDescription &d, const char **names)
{
    int n = 0;
    for (const auto &f : ListedFields)
        if (GetField(d.values.word, f.field) != GetField(run.first.values.word, f.field))
            names[n++] = f.name;
    return n + ExtensionDifferences(run.first, d, names + n, DIFFERENCES_MAX - n);
}

static void ListChunk(void *ctx, uint64_t offset, const uint8_t *, uint32_t)
{
    ConsoleProgress(offset, ((ListRun *)ctx)->size);
}

static bool ListHeader(void *ctx, const HeaderSite &site)
{
    ListRun &run = *(ListRun *)ctx;
    SeqDescription d;
    DescribeSite(site, &d);
    if (run.count++ == 0)
        run.first = d;
    const char *names[DIFFERENCES_MAX];
    int differences = Differences(run, d, names);
    run.differing += differences > 0;
    if (Options.quiet)
        return true;
    ConsoleEndFile();
    if (Options.json) {
        Out("%s{\"offset\":%llu", run.count > 1 ? "," : "", (unsigned long long)site.start);
        PrintHeaderJson(d);
        PrintExtensionJson(d);
        Out(",\"differs\":[");
        for (int i = 0; i < differences; i++)
            Out("%s\"%s\"", i ? "," : "", names[i]);
        Out("]}");
        return true;
    }
    char text[256], ext[160];
    HeaderText(d, text, sizeof text);
    ExtensionText(d, ext, sizeof ext);
    Out("%c %12llu  %s%s", differences ? '*' : ' ', (unsigned long long)site.start, text, ext);
    // "(height differs)", "(width and aspect differ)", "(a, b and c differ)"
    for (int i = 0; i < differences; i++)
        Out("%s%s", i == 0 ? "  (" : i == differences - 1 ? " and " : ", ", names[i]);
    Out("%s\n", differences == 0 ? "" : differences == 1 ? " differs)" : " differ)");
    return true;
}

static int ListFile(const char *path)
{
    ProbeVerdict probed;
    char reason[REASON_MAX];
    FileHandle file = NO_FILE;  // the probe's, for the list too
    if (!ProbeForCommand(path, false, &probed, reason, sizeof reason, &file))
        return ReportFailure(path, reason);
    if (!Options.quiet) {
        if (Options.json) {
            PrintStreamJson(path, probed);
            Out(",\"headers\":[");
        } else {
            PrintStreamText(path, probed);
            Out("\n");
        }
    }
    static ListRun run;
    memset(&run, 0, sizeof run);
    run.size = probed.size;
    ConsoleBeginFile(path);
    ScanSink sink = {nullptr, ListChunk, ListHeader, nullptr, &run, true, nullptr};
    ScanResult result;
    // The picture layer in the same read.
    static PictureSurvey survey;
    ScanPictureLayer(file, ReadBuffer, sink, survey, &result);
    FileClose(file);
    ConsoleEndFile();
    if (!Options.quiet) {
        if (Options.json) {
            Out("]");
            PrintPictureLayerJson(survey);
            Out(",\"count\":%llu,\"differing\":%llu}\n", (unsigned long long)run.count,
                (unsigned long long)run.differing);
        } else {
            Out("  %llu sequence headers, %llu unlike the first\n",
                (unsigned long long)run.count, (unsigned long long)run.differing);
            PrintPictureLayerLine(survey, Options.verbose);
        }
    }
    if (result.status == SCAN_READ_FAILED)
        return ReadFailure(path, result);
    return EXIT_OK;
}

int CommandList()
{
    return ForEachFile(ListFile);
}
