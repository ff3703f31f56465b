#include "stream.h"

#include "fileio.h"
#include "psscan.h"
#include "scan.h"
#include "../report/controls.h"
#include "../report/log.h"

#include <stdio.h>
#include <string.h>

char StreamPath[STREAM_PATH_MAX];
std::atomic<bool> StreamValid;
SeqHeaderWord ProbedHeader;
uint64_t StreamFileSize;

// The probe runs on the UI thread only; the patch run has a buffer of its own.
static uint8_t ProbeBuffer[CHUNK_SIZE];

bool FindFirstSeqHeader(const uint8_t *chunk, uint32_t n, uint32_t *start)
{
    if (n < 4)
        return false;
    // Only the first start code counts, even when its header bytes were cut off.
    uint32_t p = FindSeqStart(chunk, 0, n - 3);
    if (p == n - 3 || p + SEQ_SITE_BYTES > n)
        return false;
    *start = p;
    return true;
}

// The eight bytes of the first header the probe finds: in the raw bytes of
// an elementary stream, in the video payload of a program stream. One of
// PS_FIRST_FOUND, PS_FIRST_NONE, PS_FIRST_READ_FAILED (with *readError).
static int FindProbedHeader(FileHandle file, uint32_t n, uint8_t *bytes, uint32_t *readError)
{
    if (IsProgramStream(ProbeBuffer, n))
        return PsFindFirstSeqHeader(file, ProbeBuffer, n, n < CHUNK_SIZE, bytes, readError);
    uint32_t start;
    if (!FindFirstSeqHeader(ProbeBuffer, n, &start))
        return PS_FIRST_NONE;
    memcpy(bytes, ProbeBuffer + start + 4, SEQ_HEADER_BYTES);
    return PS_FIRST_FOUND;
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
        LogPrintf(LogWindow, "Aspect ratio:\t%d = %1.4f", aspect, PelAspectTable[aspect]);
        snprintf(text, sizeof text, "%d = %1.4f", aspect, PelAspectTable[aspect]);
        CtlSetText(PanelWindow, IDC_INFO_ASPECT, text);
    }

    uint32_t rate = GetField(word, FIELD_FRAME_RATE);
    if (rate < FRAME_RATE_CODES) {
        LogPrintf(LogWindow, "Framerate: %2.3f frames/sec", FrameRateTable[rate]);
        snprintf(text, sizeof text, "%2.3f", FrameRateTable[rate]);
        CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, text);
    } else {
        LogPrintf(LogWindow, "PictureRate: invalid!");
        CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, "?");
    }

    LogPrintf(LogWindow, "Bitrate: %d", BitRateOf(word));
    snprintf(text, sizeof text, "%d", BitRateOf(word));
    CtlSetText(PanelWindow, IDC_INFO_BITRATE, text);
}

// MPEG audio frame sync at offset 0 (ISO/IEC 11172-3 2.4.2.3).
static bool IsAudioSync(const uint8_t *chunk, uint32_t n)
{
    return n >= 2 && chunk[0] == 0xFF && (chunk[1] & 0xF0) == 0xF0;
}

bool ProbeStream(const char *path)
{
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
    uint32_t n = 0;
    if (!FileReadAt(file, 0, ProbeBuffer, CHUNK_SIZE, &n)) {
        LogPrintf(LogWindow, "Read from File %s failed (error %d)", path, (int)FileLastError());
        FileClose(file);
        return false;
    }
    uint8_t header[SEQ_HEADER_BYTES];
    uint32_t readError = 0;
    int found = FindProbedHeader(file, n, header, &readError);
    FileClose(file);
    if (found == PS_FIRST_READ_FAILED) {
        LogPrintf(LogWindow, "Read from File %s failed (error %d)", path, (int)readError);
        return false;
    }

    if (IsAudioSync(ProbeBuffer, n)) {
        LogPrintf(LogWindow, "this file is an audiostream!");
        ShowMessageBox("Please select an MPEG2 video- or an\nmultiplexed audio/videostream.",
                       "This file is an audiostream!", MB_OK | MB_ICONINFORMATION);
        return false;
    }
    if (found != PS_FIRST_FOUND) {
        LogPrintf(LogWindow, "no Sequenceheader found!");
        return false;
    }
    StreamValid = true;
    LogPrintf(LogWindow, "Sequenceheader found");
    ProbedHeader = ReadSeqWord(header);
    ShowHeader(ProbedHeader);
    return true;
}

void SelectStream(const char *path)
{
    if (path[0] == 0)
        return;
    CtlSetText(PanelWindow, IDC_PATH, path);
    if (!ProbeStream(path)) {
        CtlSetText(PanelWindow, IDC_INFO_BITRATE, "?");
        CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, "?");
        CtlSetText(PanelWindow, IDC_INFO_ASPECT, "?");
        CtlSetText(PanelWindow, IDC_INFO_SIZE, "?");
    }
}
