/*
 * Turns the engine's probe verdict and sequence header values into the sentences and JSON members
 * that qvpatch shows. ProbeForCommand runs the probe, either by path or through a handle it opens
 * itself, and passes the verdict to one switch that accepts the file or writes the reason for
 * refusing it. The header printers work from an already decoded SeqDescription and fall back to
 * bare code numbers where the tables give no meaning.
 */
#include "cli/probe.h"

#include "cli/console.h"
#include "cli/output.h"
#include "cli/system.h"

#include <stdio.h>
#include <string.h>

const char ParityReason[] = "its parity bytes would no longer match";

// Returns false in every case, so a refusal can fill the reason and return in one statement.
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
        // Tested before the system's error is worded, since that error would not tell the user
        // that the name itself is the cause. On POSIX the test is false for every name, so the
        // system's text is used there.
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
        snprintf(reason, size, "transport stream of 204-byte packets: never patched, %s",
                 ParityReason);
        return false;
    // The PID is padded to four hex digits: 224 shows as 0x00E0.
    case PROBE_SCRAMBLED:
        snprintf(reason, size, "%s, video PID 0x%04X is scrambled", KindText(verdict->kind),
                 (unsigned)verdict->scrambledPid);
        return false;
    // Any refusal without a case of its own ends here, so a new one gets this wording until it has
    // its own case.
    default:
        snprintf(reason, size, "no sequence header found: not an MPEG-1 or MPEG-2 video stream");
        return false;
    }
}

static uint8_t ProbeBuffer[CHUNK_SIZE];  // qvpatch probes one file at a time

bool ProbeForCommand(const char *path, bool forWrite, ProbeVerdict *verdict, char *reason,
                     size_t size, FileHandle *keep)
{
    if (!keep) {
        ProbeFile(path, forWrite, ProbeBuffer, verdict);
        return Verdict(path, forWrite, verdict, reason, size);
    }
    *keep = forWrite ? FileOpenReadWrite(path) : FileOpenRead(path);
    if (*keep == NO_FILE) {
        // ProbeHandle does not run on this path, so the verdict is zeroed first; otherwise the
        // caller would see fields left from an earlier file.
        memset(verdict, 0, sizeof *verdict);
        verdict->refusal = PROBE_OPEN_FAILED;
        verdict->error = FileLastError();
    } else
        ProbeHandle(*keep, ProbeBuffer, verdict);
    bool usable = Verdict(path, forWrite, verdict, reason, size);
    // A refused file leaves no handle with the caller, who has to close *keep only after a true
    // return.
    if (!usable) {
        FileClose(*keep);
        *keep = NO_FILE;
    }
    return usable;
}

void AspectText(uint32_t code, int mpeg, char *out, size_t size)
{
    // The table's display text is read only once the code is known to have one.
    if (AspectMeaningOf(code, mpeg) == ASPECT_DISPLAY)
        snprintf(out, size, "%s", AspectTable[code].display);
    else
        snprintf(out, size, "code %u", (unsigned)code);
}

void HeaderText(const SeqDescription &d, char *out, size_t size)
{
    uint32_t aspect = d.aspectCode, rate = d.frameRateCode;
    char aspectText[48], rateText[32];
    if (d.aspect == ASPECT_PEL)
        snprintf(aspectText, sizeof aspectText, "pel aspect %1.4f (code %u)",
                 AspectTable[aspect].pel, (unsigned)aspect);
    else if (d.aspect == ASPECT_DISPLAY)
        snprintf(aspectText, sizeof aspectText, "aspect %s", AspectTable[aspect].display);
    else
        snprintf(aspectText, sizeof aspectText, "aspect code %u", (unsigned)aspect);
    // A rate code without a name in the table is shown as its number, not as a rate.
    if (FrameRateTable[rate].name)
        snprintf(rateText, sizeof rateText, "%2.3f frames/s", FrameRateValue(rate));
    else
        snprintf(rateText, sizeof rateText, "frame rate code %u", (unsigned)rate);
    SeqHeaderWord word = d.values.word;
    snprintf(out, size, "%ux%u, %s, %s, %d bit/s", (unsigned)GetField(word, FIELD_WIDTH),
             (unsigned)GetField(word, FIELD_HEIGHT), aspectText, rateText, BitRateOf(word));
}

void PrintHeaderJson(const SeqDescription &d)
{
    uint32_t aspect = d.aspectCode, rate = d.frameRateCode;
    SeqHeaderWord word = d.values.word;
    Out(",\"width\":%u,\"height\":%u,\"aspect\":%u", (unsigned)GetField(word, FIELD_WIDTH),
        (unsigned)GetField(word, FIELD_HEIGHT), (unsigned)aspect);
    // The numeric code is printed in either case; a code with neither meaning adds no second
    // member, so readers must treat both as optional.
    if (d.aspect == ASPECT_PEL)
        Out(",\"pel_aspect\":%1.4f", AspectTable[aspect].pel);
    else if (d.aspect == ASPECT_DISPLAY)
        Out(",\"aspect_ratio\":\"%s\"", AspectTable[aspect].display);
    Out(",\"frame_rate_code\":%u", (unsigned)rate);
    // frame_rate is likewise left out for a code the table does not name.
    if (FrameRateTable[rate].name)
        Out(",\"frame_rate\":%.3f", FrameRateValue(rate));
    Out(",\"bit_rate\":%d", BitRateOf(word));
}
