/*
 * Finds the first sequence header of a chosen file and shows its fields in the log and the panel.
 * SelectStream calls ProbeStream, which opens and measures the file and has FindFirstHeader run
 * ScanFile; the three callbacks here limit that scan and fill one FirstHeader through its context
 * pointer. StreamValid is false from the start of a probe until a header is accepted. A failed
 * probe leaves ProbedHeader as it was, so that word counts only while StreamValid is true.
 */
#include "engine/stream.h"

#include "engine/fileio.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/log.h"

#include <stdio.h>
#include <string.h>

char StreamPath[STREAM_PATH_MAX];
std::atomic<bool> StreamValid;
SeqHeaderWord ProbedHeader;
uint64_t StreamFileSize;

// The probe runs on the UI thread only; the patch run has a buffer of its own.
static uint8_t ProbeBuffer[CHUNK_SIZE];

// MPEG audio frame sync at offset 0 (ISO/IEC 11172-3 2.4.2.3).
static bool IsAudioSync(const uint8_t *chunk, uint32_t n)
{
    // The sync is twelve set bits, so the low half of the second byte is ignored: FF FB passes, FF
    // E3 does not.
    return n >= 2 && chunk[0] == 0xFF && (chunk[1] & 0xF0) == 0xF0;
}

void LogRefusedKind(int kind)
{
    LogPrintf(LogWindow,
              "Transport stream (%u-byte packets): cannot be patched, its parity bytes would "
              "no longer match",
              (unsigned)TsPitch(kind));
}

// A recording usually begins mid-GOP: in a transport or PES stream the
// first header can lie this far in (a half-second GOP at 8 Mbit/s is 500 KB).
constexpr uint64_t PROBE_READ_MAX = 16ull << 20;

// Elementary and program streams are probed in their first chunk only.
static bool ProbeBeforeRead(void *, int kind, uint64_t offset)
{
    // The first read must pass whatever the kind, which is not known before it. A stop here is no
    // read error: it leaves found false, and the probe reports a missing header.
    return offset == 0 || ((kind == KIND_PES || IsTransportKind(kind)) && offset < PROBE_READ_MAX);
}

static void ProbeChunkRead(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    // Later chunks must not touch the flag, since payload bytes at their start can look like a
    // sync by chance.
    if (offset == 0)
        ((FirstHeader *)ctx)->audio = IsAudioSync(buf, n);
}

static bool KeepFirstHeader(void *ctx, const HeaderSite &site)
{
    FirstHeader &first = *(FirstHeader *)ctx;
    // The header is kept as a value, so the result does not depend on the scan buffer afterwards.
    first.word = ReadSeqWord(site.bytes);
    first.start = site.start;
    first.stream = site.stream;
    first.found = true;
    // Ending the scan here keeps a later header from overwriting the first.
    return false;
}

void FindFirstHeader(FileHandle file, FirstHeader *first)
{
    // The caller's struct arrives uninitialised, and found is written only when a header turns up,
    // so it has to start out false.
    memset(first, 0, sizeof *first);
    ScanSink sink = {ProbeBeforeRead, ProbeChunkRead, KeepFirstHeader, nullptr, first};
    ScanFile(file, ProbeBuffer, sink, &first->scan);
}

static void ShowHeader(SeqHeaderWord word)
{
    char text[64];
    int width = (int)GetField(word, FIELD_WIDTH), height = (int)GetField(word, FIELD_HEIGHT);
    LogPrintf(LogWindow, "Size: %dx%d", width, height);
    snprintf(text, sizeof text, "%dx%d", width, height);
    CtlSetText(PanelWindow, IDC_INFO_SIZE, text);

    int aspect = (int)GetField(word, FIELD_ASPECT);
    if (aspect == 2) {
        LogPrintf(LogWindow, "AspectRatio: 4:3");
        CtlSetText(PanelWindow, IDC_INFO_ASPECT, "4:3");
    } else if (aspect == 3) {
        LogPrintf(LogWindow, "AspectRatio: 16:9");
        CtlSetText(PanelWindow, IDC_INFO_ASPECT, "16:9");
    } else {
        // The field has four bits, so the index 0 to 15 stays within the table; code 1 shows as "1
        // = 1.0000".
        LogPrintf(LogWindow, "Aspect ratio:\t%d = %1.4f", aspect, PelAspectTable[aspect]);
        snprintf(text, sizeof text, "%d = %1.4f", aspect, PelAspectTable[aspect]);
        CtlSetText(PanelWindow, IDC_INFO_ASPECT, text);
    }

    uint32_t rate = GetField(word, FIELD_FRAME_RATE);
    // Codes 9 to 15 fit the field but lie past the table's end. Code 3 shows 25.000, code 9 a
    // question mark.
    if (rate < FRAME_RATE_CODES) {
        LogPrintf(LogWindow, "Framerate: %2.3f frames/sec", FrameRateTable[rate]);
        snprintf(text, sizeof text, "%2.3f", FrameRateTable[rate]);
        CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, text);
    } else {
        LogPrintf(LogWindow, "PictureRate: invalid!");
        CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, "?");
    }

    // A field value of 15000 shows as 6000000; even the largest, 104857200, fits an int.
    LogPrintf(LogWindow, "Bitrate: %d", BitRateOf(word));
    snprintf(text, sizeof text, "%d", BitRateOf(word));
    CtlSetText(PanelWindow, IDC_INFO_BITRATE, text);
}

bool ProbeStream(const char *path)
{
    // Cleared before the first step that can fail, so each early return leaves the stream invalid.
    StreamValid = false;
    LogPrintf(LogWindow, "");
    LogPrintf(LogWindow, "Scan [%s]...", path);

    FileHandle file = FileOpenRead(path);
    if (file == NO_FILE) {
        LogPrintf(LogWindow, "Unable to open file [%s] for reading.", path);
        return false;
    }
    uint64_t size = 0;
    if (!FileGetSize(file, &size)) {
        LogPrintf(LogWindow, "Read from File %s failed (error %d)", path, (int)FileLastError());
        FileClose(file);
        return false;
    }
    StreamFileSize = size;
    char text[32];
    LogPrintf(LogWindow, "Filesize: %llu", (unsigned long long)size);
    snprintf(text, sizeof text, "%llu", (unsigned long long)size);
    CtlSetText(PanelWindow, IDC_INFO_FILESIZE, text);

    if (size < SEQ_HEADER_BYTES) {
        LogPrintf(LogWindow, "File %s is not a valid MPEG2 File!", path);
        FileClose(file);
        return false;
    }
    FirstHeader first;
    FindFirstHeader(file, &first);
    FileClose(file);
    const ScanResult &result = first.scan;
    if (result.status == SCAN_READ_FAILED) {
        LogPrintf(LogWindow, "Read from File %s failed (error %d)", path, (int)result.error);
        return false;
    }
    // This comes before the test for a header, so a file that opens with an audio sync is turned
    // down even if video was found further in.
    if (first.audio && !IsTransportKind(result.kind)) {
        LogPrintf(LogWindow, "this file is an audiostream!");
        ShowMessageBox("Please select an MPEG2 video- or an\nmultiplexed audio/videostream.",
                       "This file is an audiostream!", MB_OK | MB_ICONINFORMATION);
        return false;
    }
    if (result.status == SCAN_REFUSED) {
        LogRefusedKind(result.kind);
        return false;
    }
    unsigned pitch = TsPitch(result.kind);
    if (!first.found) {
        // Scrambling is reported only when no header was found; one readable video PID is enough
        // for success.
        if (IsTransportKind(result.kind) && result.scrambled)
            LogPrintf(LogWindow, "Transport stream (%u-byte packets), video PID 0x%04X is scrambled",
                      pitch, (unsigned)result.scrambledPid);
        else
            LogPrintf(LogWindow, "no Sequenceheader found!");
        return false;
    }
    if (IsTransportKind(result.kind))
        LogPrintf(LogWindow, "Transport stream (%u-byte packets), video PID 0x%04X", pitch,
                  (unsigned)first.stream);
    StreamValid = true;
    LogPrintf(LogWindow, "Sequenceheader found");
    ProbedHeader = first.word;
    ShowHeader(ProbedHeader);
    return true;
}

void SelectStream(const char *path)
{
    if (path[0] == 0)
        return;
    CtlSetText(PanelWindow, IDC_PATH, path);
    if (!ProbeStream(path)) {
        // These replace the values of the stream shown before. The file size is left alone, as the
        // probe may have just set it.
        CtlSetText(PanelWindow, IDC_INFO_BITRATE, "?");
        CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, "?");
        CtlSetText(PanelWindow, IDC_INFO_ASPECT, "?");
        CtlSetText(PanelWindow, IDC_INFO_SIZE, "?");
    }
}
