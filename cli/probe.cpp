#include "cli/probe.h"

#include "cli/qvpatch.h"
#include "engine/fileio.h"

#include <stdio.h>
#include <string.h>

// The sequence header's extension start code follows it in MPEG-2 only
// (ISO/IEC 13818-2 6.2.2.3), after any quantiser matrices and zero
// stuffing. Known only where those bytes follow the header in the file.
static int MpegVersionAt(FileHandle file, uint64_t start)
{
    uint8_t buf[12 + 128 + 64];
    uint32_t got = 0;
    if (!FileReadAt(file, start, buf, sizeof buf, &got) || got < 12 || !IsSeqStartCode(buf))
        return 0;
    const uint8_t *h = buf + 4;
    uint32_t at = 8;
    bool intra = (h[7] & 2) != 0;
    bool nonIntra = intra ? got >= 4 + 72 && (h[71] & 1) : (h[7] & 1);
    at += (intra ? 64 : 0) + (nonIntra ? 64 : 0);
    while (4 + at + 3 <= got && h[at] == 0 && h[at + 1] == 0 && h[at + 2] == 0)
        at++;  // zero stuffing before the next start code
    if (4 + at + 5 > got || h[at] != 0 || h[at + 1] != 0 || h[at + 2] != 1)
        return 0;
    return h[at + 3] == 0xB5 && (h[at + 4] >> 4) == 1 ? 2 : 1;
}

static bool Fail(ProbedFile *probed, const char *what, uint32_t error)
{
    char text[256];
    SystemErrorText(error, text, sizeof text);
    snprintf(probed->reason, sizeof probed->reason, "%s: %s", what, text);
    return false;
}

static bool Classify(ProbedFile *probed)
{
    const FirstHeader &first = probed->first;
    if (first.scan.status == SCAN_READ_FAILED)
        return Fail(probed, "cannot read", first.scan.error);
    const char *reason = nullptr;
    if (first.audio)
        reason = "an MPEG audio stream, not video";
    else if (first.scan.status == SCAN_REFUSED)
        reason = "transport stream of 204-byte packets: never patched, its parity bytes would "
                 "no longer match";
    else if (!first.found && first.scan.scrambled) {
        snprintf(probed->reason, sizeof probed->reason, "%s, video PID 0x%04X is scrambled",
                 KindText(first.scan.kind), (unsigned)first.scan.scrambledPid);
        return false;
    } else if (!first.found)
        reason = "no sequence header found: not an MPEG-1 or MPEG-2 video stream";
    if (reason) {
        snprintf(probed->reason, sizeof probed->reason, "%s", reason);
        return false;
    }
    return true;
}

bool ProbeFile(const char *path, bool forWrite, ProbedFile *probed)
{
    memset(probed, 0, sizeof *probed);
    FileHandle file = forWrite ? FileOpenReadWrite(path) : FileOpenRead(path);
    if (file == NO_FILE && NameOutsideCodePage(path)) {
        snprintf(probed->reason, sizeof probed->reason,
                 "cannot open: the name has characters outside the system's ANSI code page "
                 "(shown as '?'), which qvpatch cannot open; rename the file");
        return false;
    }
    if (file == NO_FILE)
        return Fail(probed, forWrite ? "cannot open for writing" : "cannot open", FileLastError());
    bool ok = FileGetSize(file, &probed->size);
    if (!ok)
        Fail(probed, "cannot read", FileLastError());
    else if (probed->size < SEQ_HEADER_BYTES) {
        snprintf(probed->reason, sizeof probed->reason,
                 "not a video stream: only %llu bytes", (unsigned long long)probed->size);
        ok = false;
    } else {
        FindFirstHeader(file, &probed->first);
        ok = Classify(probed);
        if (ok)
            probed->mpeg = MpegVersionAt(file, probed->first.start);
    }
    FileClose(file);
    return ok;
}

static const char *const Mpeg2Aspects[5] = {nullptr, "1:1", "4:3", "16:9", "2.21:1"};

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
    printf(",\"width\":%u,\"height\":%u,\"aspect\":%u", (unsigned)GetField(word, FIELD_WIDTH),
           (unsigned)GetField(word, FIELD_HEIGHT), (unsigned)aspect);
    if (mpeg == 1)
        printf(",\"pel_aspect\":%1.4f", PelAspectTable[aspect]);
    else if (mpeg == 2 && aspect >= 1 && aspect <= 4)
        printf(",\"aspect_ratio\":\"%s\"", Mpeg2Aspects[aspect]);
    printf(",\"frame_rate_code\":%u", (unsigned)rate);
    if (rate >= 1 && rate < FRAME_RATE_CODES)
        printf(",\"frame_rate\":%.3f", FrameRateTable[rate]);
    printf(",\"bit_rate\":%d", BitRateOf(word));
}
