#include "cli/probe.h"

#include "cli/console.h"
#include "cli/qvpatch.h"

#include <stdio.h>
#include <string.h>

static bool SystemReason(const char *what, uint32_t error, char *reason, size_t size)
{
    char text[256];
    SystemErrorText(error, text, sizeof text);
    snprintf(reason, size, "%s: %s", what, text);
    return false;
}

static bool Verdict(const char *path, bool forWrite, const ProbeVerdict *verdict, char *reason,
                    size_t size)
{
    switch (verdict->refusal) {
    case PROBE_USABLE:
        return true;
    case PROBE_OPEN_FAILED:
        if (NameOutsideCodePage(path)) {
            snprintf(reason, size,
                     "cannot open: the name has characters outside the system's ANSI code page "
                     "(shown as '?'), which qvpatch cannot open; rename the file");
            return false;
        }
        return SystemReason(forWrite ? "cannot open for writing" : "cannot open", verdict->error,
                            reason, size);
    case PROBE_SIZE_FAILED:
    case PROBE_READ_FAILED:
        return SystemReason("cannot read", verdict->error, reason, size);
    case PROBE_TOO_SMALL:
        snprintf(reason, size, "not a video stream: only %llu bytes",
                 (unsigned long long)verdict->size);
        return false;
    case PROBE_AUDIO:
        snprintf(reason, size, "an MPEG audio stream, not video");
        return false;
    case PROBE_REFUSED_KIND:
        snprintf(reason, size, "transport stream of 204-byte packets: never patched, its parity "
                               "bytes would no longer match");
        return false;
    case PROBE_SCRAMBLED:
        snprintf(reason, size, "%s, video PID 0x%04X is scrambled", KindText(verdict->kind),
                 (unsigned)verdict->scrambledPid);
        return false;
    default:
        snprintf(reason, size, "no sequence header found: not an MPEG-1 or MPEG-2 video stream");
        return false;
    }
}

bool ProbeForCommand(const char *path, bool forWrite, ProbeVerdict *verdict, char *reason,
                     size_t size, FileHandle *keep)
{
    if (!keep) {
        ProbeFile(path, forWrite, verdict);
        return Verdict(path, forWrite, verdict, reason, size);
    }
    *keep = forWrite ? FileOpenReadWrite(path) : FileOpenRead(path);
    if (*keep == NO_FILE) {
        memset(verdict, 0, sizeof *verdict);
        verdict->refusal = PROBE_OPEN_FAILED;
        verdict->error = FileLastError();
    } else
        ProbeHandle(*keep, verdict);
    bool usable = Verdict(path, forWrite, verdict, reason, size);
    if (!usable) {
        FileClose(*keep);
        *keep = NO_FILE;
    }
    return usable;
}

static const char *const Mpeg2Aspects[5] = {nullptr, "1:1", "4:3", "16:9", "2.21:1"};

void AspectText(uint32_t code, int mpeg, char *out, size_t size)
{
    if (mpeg == 2 && code >= 1 && code <= 4)
        snprintf(out, size, "%s", Mpeg2Aspects[code]);
    else
        snprintf(out, size, "code %u", (unsigned)code);
}

void HeaderText(SeqHeaderWord word, int mpeg, char *out, size_t size)
{
    uint32_t aspect = GetField(word, FIELD_ASPECT), rate = GetField(word, FIELD_FRAME_RATE);
    char aspectText[48], rateText[32];
    if (mpeg == 1)
        snprintf(aspectText, sizeof aspectText, "pel aspect %1.4f (code %u)",
                 PelAspectTable[aspect], (unsigned)aspect);
    else if (mpeg == 2 && aspect >= 1 && aspect <= 4)
        snprintf(aspectText, sizeof aspectText, "aspect %s", Mpeg2Aspects[aspect]);
    else
        snprintf(aspectText, sizeof aspectText, "aspect code %u", (unsigned)aspect);
    if (rate >= 1 && rate < FRAME_RATE_CODES)
        snprintf(rateText, sizeof rateText, "%2.3f frames/s", FrameRateTable[rate]);
    else
        snprintf(rateText, sizeof rateText, "frame rate code %u", (unsigned)rate);
    snprintf(out, size, "%ux%u, %s, %s, %d bit/s", (unsigned)GetField(word, FIELD_WIDTH),
             (unsigned)GetField(word, FIELD_HEIGHT), aspectText, rateText, BitRateOf(word));
}

void PrintHeaderJson(SeqHeaderWord word, int mpeg)
{
    uint32_t aspect = GetField(word, FIELD_ASPECT), rate = GetField(word, FIELD_FRAME_RATE);
    Out(",\"width\":%u,\"height\":%u,\"aspect\":%u", (unsigned)GetField(word, FIELD_WIDTH),
        (unsigned)GetField(word, FIELD_HEIGHT), (unsigned)aspect);
    if (mpeg == 1)
        Out(",\"pel_aspect\":%1.4f", PelAspectTable[aspect]);
    else if (mpeg == 2 && aspect >= 1 && aspect <= 4)
        Out(",\"aspect_ratio\":\"%s\"", Mpeg2Aspects[aspect]);
    Out(",\"frame_rate_code\":%u", (unsigned)rate);
    if (rate >= 1 && rate < FRAME_RATE_CODES)
        Out(",\"frame_rate\":%.3f", FrameRateTable[rate]);
    Out(",\"bit_rate\":%d", BitRateOf(word));
}
