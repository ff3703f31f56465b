#include "engine/probe.h"

#include "engine/fileio.h"
#include "engine/walk.h"

#include <string.h>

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
    DescribeWord(ReadSeqWord(site.bytes), &first.verdict->first);
    first.verdict->start = site.start;
    first.verdict->stream = site.stream;
    first.found = true;
    return false;
}

// The first header again, from a walk that gathers the stream's bytes
// through its extensions: the version is told by what follows it in the
// video, not in the file, where a packet header may come first. With
// extensions a header is handed once they are read, later than without
// and in another order across streams: matched by its start.
struct Described {
    uint64_t start;
    uint32_t stream;
    SeqDescription *first;
};

static bool DescribeAfter(void *ctx, int, uint64_t offset)
{
    const Described &d = *(const Described *)ctx;
    return offset <= d.start + PROBE_READ_MAX;
}

static bool DescribeFirst(void *ctx, const HeaderSite &site)
{
    const Described &d = *(const Described *)ctx;
    if (site.start != d.start || site.stream != d.stream)
        return true;
    DescribeSite(site, d.first);
    return false;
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

static void ProbeOpen(FileHandle file, uint8_t *buffer, ProbeVerdict *verdict)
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
    ScanSink sink = {ProbeBeforeRead, ProbeChunkRead, KeepFirstHeader, nullptr, &first, false,
                     nullptr};
    ScanResult scan;
    ScanFile(file, buffer, sink, &scan);
    verdict->kind = scan.kind;
    verdict->packets = scan.start;
    verdict->error = scan.error;
    verdict->scrambledPid = scan.scrambledPid;
    verdict->refusal = Verdict(scan, first);
    if (verdict->refusal == PROBE_USABLE) {
        Described d = {verdict->start, verdict->stream, &verdict->first};
        ScanSink again = {DescribeAfter, nullptr, DescribeFirst, nullptr, &d, true, nullptr};
        ScanFile(file, buffer, again, &scan);
    }
}

void ProbeHandle(FileHandle file, uint8_t *buffer, ProbeVerdict *verdict)
{
    memset(verdict, 0, sizeof *verdict);
    ProbeOpen(file, buffer, verdict);
}

void ProbeFile(const char *path, bool forWrite, uint8_t *buffer, ProbeVerdict *verdict)
{
    memset(verdict, 0, sizeof *verdict);
    FileHandle file = forWrite ? FileOpenReadWrite(path) : FileOpenRead(path);
    if (file == NO_FILE) {
        verdict->refusal = PROBE_OPEN_FAILED;
        verdict->error = FileLastError();
        return;
    }
    ProbeOpen(file, buffer, verdict);
    FileClose(file);
}
