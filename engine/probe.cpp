#include "engine/probe.h"

#include "engine/fileio.h"
#include "engine/walk.h"

#include <string.h>

// The probe runs on one thread at a time (the window's UI thread, or
// qvpatch's); a patch run has buffers of its own.
static uint8_t ProbeBuffer[CHUNK_SIZE];

// MPEG audio frame sync at offset 0 (ISO/IEC 11172-3 2.4.2.3).
static bool IsAudioSync(const uint8_t *chunk, uint32_t n)
{
    return n >= 2 && chunk[0] == 0xFF && (chunk[1] & 0xF0) == 0xF0;
}

// A recording usually begins mid-GOP: in a transport or PES stream the
// first header can lie this far in (a half-second GOP at 8 Mbit/s is 500 KB).
constexpr uint64_t PROBE_READ_MAX = 16ull << 20;

struct FirstHeader {
    bool audio;  // the first chunk begins with an MPEG audio frame sync
    bool found;
    ProbeVerdict *verdict;
};

// Elementary and program streams are probed in their first chunk only.
static bool ProbeBeforeRead(void *, int kind, uint64_t offset)
{
    return offset == 0 || ((kind == KIND_PES || IsTransportKind(kind)) && offset < PROBE_READ_MAX);
}

static void ProbeChunkRead(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    if (offset == 0)
        ((FirstHeader *)ctx)->audio = IsAudioSync(buf, n);
}

static bool KeepFirstHeader(void *ctx, const HeaderSite &site)
{
    FirstHeader &first = *(FirstHeader *)ctx;
    first.verdict->word = ReadSeqWord(site.bytes);
    first.verdict->start = site.start;
    first.verdict->stream = site.stream;
    first.found = true;
    return false;
}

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

// The refusals in the order a user meets them: a read that failed says
// nothing of the file; audio is told before a kind that is never patched.
// Only a file in which no container was found can be audio: an M2TS prefix
// can begin with FF Fx.
static int Verdict(const ScanResult &scan, const FirstHeader &first)
{
    if (scan.status == SCAN_READ_FAILED)
        return PROBE_READ_FAILED;
    if (first.audio && scan.kind == KIND_ELEMENTARY)
        return PROBE_AUDIO;
    if (scan.status == SCAN_REFUSED)
        return PROBE_REFUSED_KIND;
    if (!first.found)
        return IsTransportKind(scan.kind) && scan.scrambled ? PROBE_SCRAMBLED : PROBE_NO_HEADER;
    return PROBE_USABLE;
}

static void ProbeOpen(FileHandle file, ProbeVerdict *verdict)
{
    if (!FileGetSize(file, &verdict->size)) {
        verdict->refusal = PROBE_SIZE_FAILED;
        verdict->error = FileLastError();
        return;
    }
    verdict->sized = true;
    if (verdict->size < SEQ_HEADER_BYTES) {
        verdict->refusal = PROBE_TOO_SMALL;
        return;
    }
    FirstHeader first = {false, false, verdict};
    ScanSink sink = {ProbeBeforeRead, ProbeChunkRead, KeepFirstHeader, nullptr, &first, false};
    ScanResult scan;
    ScanFile(file, ProbeBuffer, sink, &scan);
    verdict->kind = scan.kind;
    verdict->packets = scan.start;
    verdict->error = scan.error;
    verdict->scrambledPid = scan.scrambledPid;
    verdict->refusal = Verdict(scan, first);
    if (verdict->refusal == PROBE_USABLE)
        verdict->mpeg = MpegVersionAt(file, verdict->start);
}

void ProbeHandle(FileHandle file, ProbeVerdict *verdict)
{
    memset(verdict, 0, sizeof *verdict);
    ProbeOpen(file, verdict);
}

void ProbeFile(const char *path, bool forWrite, ProbeVerdict *verdict)
{
    memset(verdict, 0, sizeof *verdict);
    FileHandle file = forWrite ? FileOpenReadWrite(path) : FileOpenRead(path);
    if (file == NO_FILE) {
        verdict->refusal = PROBE_OPEN_FAILED;
        verdict->error = FileLastError();
        return;
    }
    ProbeOpen(file, verdict);
    FileClose(file);
}
