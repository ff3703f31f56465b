/*
 * Probes a chosen stream file and shows the result twice, as log lines and as fields of the panel
 * window. SelectStream is the way in for a path that fits: it calls ProbeStream, which has
 * ProbeFile judge the file and then reports either a refusal or the first sequence header.
 * RefuseLongPath takes the place of that path when the name is too long to store. StreamValid,
 * ProbedHeader and StreamFileSize carry the outcome to other code, and ProbedHeader describes the
 * current file only while StreamValid is true.
 */
#include "panel/stream.h"

#include "engine/probe.h"
#include "report/controls.h"
#include "report/events.h"
#include "report/log.h"

#include <stdio.h>
#include <string.h>

char StreamPath[STREAM_PATH_MAX];
std::atomic<bool> StreamValid;
// Written only when a probe succeeds; a refused file leaves the word of the last good one here.
SeqHeaderWord ProbedHeader;
// Updated whenever the probe learned a size, even if the file is then refused; otherwise it keeps
// its former value.
uint64_t StreamFileSize;

void LogRefusedKind(int kind)
{
    char line[EVENT_LINE_MAX];
    RefusedKindLine(kind, line, sizeof line);
    // Passed through "%s" so that a percent sign in the line is printed, not read as a format.
    LogPrintf(LogWindow, "%s", line);
}

// The window shows the header word's own fields, and names every aspect
// code but 4:3 and 16:9 by the pel aspect table, in MPEG-2 as well.
static void ShowHeader(const SeqDescription &first)
{
    char text[64];
    SeqHeaderWord word = first.values.word;
    int width = (int)GetField(word, FIELD_WIDTH), height = (int)GetField(word, FIELD_HEIGHT);
    LogPrintf(LogWindow, "Size: %dx%d", width, height);
    snprintf(text, sizeof text, "%dx%d", width, height);
    CtlSetText(PanelWindow, IDC_INFO_SIZE, text);

    int aspect = (int)first.aspectCode;
    if (aspect == 2 || aspect == 3) {
        LogPrintf(LogWindow, "AspectRatio: %s", AspectTable[aspect].display);
        CtlSetText(PanelWindow, IDC_INFO_ASPECT, AspectTable[aspect].display);
    } else {
        LogPrintf(LogWindow, "Aspect ratio:\t%d = %1.4f", aspect, AspectTable[aspect].pel);
        snprintf(text, sizeof text, "%d = %1.4f", aspect, AspectTable[aspect].pel);
        CtlSetText(PanelWindow, IDC_INFO_ASPECT, text);
    }

    // A code past the table costs only this field: it shows "?", the bit rate still follows and
    // the stream stays valid.
    uint32_t rate = first.frameRateCode;
    if (rate < FRAME_RATE_CODES) {
        LogPrintf(LogWindow, "Framerate: %2.3f frames/sec", FrameRateValue(rate));
        snprintf(text, sizeof text, "%2.3f", FrameRateValue(rate));
        CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, text);
    } else {
        LogPrintf(LogWindow, "PictureRate: invalid!");
        CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, "?");
    }

    // The field counts units of 400 bit/s, so a field of 20000 shows as 8000000.
    LogPrintf(LogWindow, "Bitrate: %d", BitRateOf(word));
    snprintf(text, sizeof text, "%d", BitRateOf(word));
    CtlSetText(PanelWindow, IDC_INFO_BITRATE, text);
}

// The verdict's refusal in the log's words (and, for audio, a message box).
static void ShowRefusal(const char *path, const ProbeVerdict &verdict)
{
    switch (verdict.refusal) {
    case PROBE_OPEN_FAILED:
        LogPrintf(LogWindow, "Unable to open file [%s] for reading.", path);
        break;
    case PROBE_SIZE_FAILED:
    case PROBE_READ_FAILED:
        LogPrintf(LogWindow, "Read from File %s failed (error %d)", path, (int)verdict.error);
        break;
    case PROBE_TOO_SMALL:
        LogPrintf(LogWindow, "File %s is not a valid MPEG2 File!", path);
        break;
    case PROBE_AUDIO:
        LogPrintf(LogWindow, "this file is an audiostream!");
        ShowMessageBox("Please select an MPEG2 video- or an\nmultiplexed audio/videostream.",
                       "This file is an audiostream!", MB_OK | MB_ICONINFORMATION);
        break;
    case PROBE_REFUSED_KIND:
        LogRefusedKind(verdict.kind);
        break;
    case PROBE_SCRAMBLED:
        LogPrintf(LogWindow, "Transport stream (%u-byte packets), video PID 0x%04X is scrambled",
                  (unsigned)TsPitch(verdict.kind), (unsigned)verdict.scrambledPid);
        break;
    // Takes the missing header and also any refusal without a case above, so a refused file always
    // gets a log line.
    default:
        LogPrintf(LogWindow, "no Sequenceheader found!");
        break;
    }
}

bool ProbeStream(const char *path)
{
    // Cleared before anything can fail, so the early return below leaves the stream invalid.
    StreamValid = false;
    LogPrintf(LogWindow, "");
    LogPrintf(LogWindow, "Scan [%s]...", path);

    // The probe's read buffer, the UI thread's alone.
    static uint8_t buffer[CHUNK_SIZE];
    // Being static, the buffer still holds the previous file's bytes beyond what this probe reads.
    ProbeVerdict verdict;
    ProbeFile(path, false, buffer, &verdict);
    // Comes before the refusal check, so a file that is too short or is audio still shows its
    // size.
    if (verdict.sized) {
        StreamFileSize = verdict.size;
        char text[32];
        LogPrintf(LogWindow, "Filesize: %llu", (unsigned long long)verdict.size);
        snprintf(text, sizeof text, "%llu", (unsigned long long)verdict.size);
        CtlSetText(PanelWindow, IDC_INFO_FILESIZE, text);
    }
    if (verdict.refusal != PROBE_USABLE) {
        ShowRefusal(path, verdict);
        return false;
    }
    if (IsTransportKind(verdict.kind))
        LogPrintf(LogWindow, "Transport stream (%u-byte packets), video PID 0x%04X",
                  (unsigned)TsPitch(verdict.kind), (unsigned)verdict.stream);
    StreamValid = true;
    LogPrintf(LogWindow, "Sequenceheader found");
    ProbedHeader = verdict.first.values.word;
    ShowHeader(verdict.first);
    return true;
}

// Resets the four fields taken from a header; path and file size stay, as they hold for a refused
// file too.
static void ShowNoHeader()
{
    CtlSetText(PanelWindow, IDC_INFO_BITRATE, "?");
    CtlSetText(PanelWindow, IDC_INFO_FRAMERATE, "?");
    CtlSetText(PanelWindow, IDC_INFO_ASPECT, "?");
    CtlSetText(PanelWindow, IDC_INFO_SIZE, "?");
}

void SelectStream(const char *path)
{
    // An empty path changes nothing: the earlier stream, its validity and its fields all remain.
    if (path[0] == 0)
        return;
    CtlSetText(PanelWindow, IDC_PATH, path);
    if (!ProbeStream(path))
        ShowNoHeader();
}

// Never cut to fit: the cut path could name another file, which a patch
// would then write.
void RefuseLongPath(const char *path)
{
    StreamValid = false;
    // Emptied together with the flag, so no earlier file stays selected after the refusal.
    StreamPath[0] = 0;
    LogPrintf(LogWindow, "");
    LogPrintf(LogWindow,
              "Unable to open file [%s]: the path is longer than %d bytes (a character beyond "
              "ASCII takes 2 to 4)",
              path, STREAM_PATH_MAX - 1);
    ShowNoHeader();
}
