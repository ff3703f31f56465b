// The probe on arbitrary files through the real POSIX file layer, compared
// with a plain reference over the file's first chunk; and the start-code
// search on buffers allocated to their exact length, so that a read past
// the bytes it was given is caught by AddressSanitizer (every variant of
// the search this processor runs).
#include "fuzz_input.h"

#include "engine/scan.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/headless.h"

#include <string.h>

static MemFile FuzzFile;
static MemFile PoisonFile;

static std::string Text(HeadlessWindow *window, int id)
{
    char text[512];
    HeadlessGetText(window, id, text, sizeof text);
    return text;
}

// A chunk full of headers, probed before each input: the probe's buffer then
// holds start codes wherever the input's bytes do not reach.
static void PoisonProbeBuffer()
{
    if (PoisonFile.path[0] == 0) {
        if (!MemFileCreate(&PoisonFile, "poison"))
            return;
        static const uint8_t site[12] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x02, 0x40, 0x23,
                                         0x08, 0x8B, 0xA3, 0x83};
        Bytes bytes(CHUNK_SIZE);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = site[(i + 5) % sizeof site];  // no start code at offset 0
        MemFileSet(&PoisonFile, bytes);
    }
    ProbeStream(PoisonFile.path);
}

static void CheckSearch(const Bytes &file)
{
    if (file.size() < 4)
        return;
    // The search may read up to end + 2: exactly the buffer.
    uint32_t end = (uint32_t)file.size() - 3;
    uint8_t *exact = new uint8_t[file.size()];
    memcpy(exact, file.data(), file.size());
    uint32_t from = 0;
    for (int step = 0; step < 64 && from < end; step++) {
        uint32_t want = RefFindSeqStart(exact, from, end);
        for (unsigned mask : {0u, (unsigned)SEQ_SEARCH_SSE2, (unsigned)SEQ_SEARCH_ALL}) {
            unsigned chosen = ChooseSeqSearch(mask);
            uint32_t got = FindSeqStart(exact, from, end);
            FUZZ_CHECK(got == want, "%s(%u, %u) = %u, expected %u", SeqSearchName(chosen), from,
                       end, got, want);
        }
        if (want == end)
            break;
        from = want + 1;
    }
    delete[] exact;
}

static void CheckProbe(const Bytes &original)
{
    HeadlessReset();
    StreamValid = true;
    ProbedHeader = 0x0123456789ABCDEFull;
    SelectStream(FuzzFile.path);
    bool valid = StreamValid;
    std::vector<std::string> log = LogLines();

    // Reference: the first start code in the first chunk, if its header was read.
    uint64_t size = original.size();
    uint32_t n = size < CHUNK_SIZE ? (uint32_t)size : CHUNK_SIZE;
    bool audio = size >= 8 && n >= 2 && original[0] == 0xFF && (original[1] & 0xF0) == 0xF0;
    uint32_t p = n >= 4 ? RefFindSeqStart(original.data(), 0, n - 3) : n;
    bool found = size >= 8 && !audio && n >= 4 && p < n - 3 && p + 12 <= n;

    FUZZ_CHECK(valid == found, "StreamValid %d, expected %d", valid, found);
    FUZZ_CHECK(log.size() >= 4, "only %zu log lines", log.size());
    FUZZ_CHECK(log[0] == "" && log[1] == Format("Scan [%s]...", FuzzFile.path), "first lines");
    FUZZ_CHECK(log[2] == Format("Filesize: %llu", (unsigned long long)size), "\"%s\"",
               log[2].c_str());
    FUZZ_CHECK(Text(HeadlessPanel, IDC_INFO_FILESIZE) == Format("%llu", (unsigned long long)size),
               "file size field");
    FUZZ_CHECK(Text(HeadlessPanel, IDC_PATH) == FuzzFile.path, "path field");
    int boxes = HeadlessLastMessageBox().count;
    FUZZ_CHECK(boxes == (audio ? 1 : 0), "%d message boxes", boxes);

    if (size < 8) {
        FUZZ_CHECK(log.size() == 4 && log[3] == Format("File %s is not a valid MPEG2 File!",
                                                        FuzzFile.path), "short file: \"%s\"",
                   log.back().c_str());
    } else if (audio) {
        FUZZ_CHECK(log.size() == 4 && log[3] == "this file is an audiostream!", "audio: \"%s\"",
                   log.back().c_str());
    } else if (!found) {
        FUZZ_CHECK(log.size() == 4 && log[3] == "no Sequenceheader found!", "no header: \"%s\"",
                   log.back().c_str());
    } else {
        uint64_t word = RefReadWord(&original[p + 4]);
        FUZZ_CHECK(ProbedHeader == word, "ProbedHeader %016llX, expected %016llX",
                   (unsigned long long)ProbedHeader, (unsigned long long)word);
        FUZZ_CHECK(log.size() == 8 && log[3] == "Sequenceheader found", "found: %zu lines",
                   log.size());
        int width = (int)(word >> 52), height = (int)(word >> 40) & 0xFFF;
        FUZZ_CHECK(log[4] == Format("Size: %dx%d", width, height), "\"%s\"", log[4].c_str());
        FUZZ_CHECK(Text(HeadlessPanel, IDC_INFO_SIZE) == Format("%dx%d", width, height), "size");
        int rate = (int)((word >> 14) & 0x3FFFF) * 400;
        FUZZ_CHECK(log[7] == Format("Bitrate: %d", rate), "\"%s\"", log[7].c_str());
        FUZZ_CHECK(Text(HeadlessPanel, IDC_INFO_BITRATE) == Format("%d", rate), "bit rate");
    }
    if (!found) {
        const int fields[] = {IDC_INFO_BITRATE, IDC_INFO_FRAMERATE, IDC_INFO_ASPECT, IDC_INFO_SIZE};
        for (int id : fields)
            FUZZ_CHECK(Text(HeadlessPanel, id) == "?", "field %d is \"%s\"", id,
                       Text(HeadlessPanel, id).c_str());
        FUZZ_CHECK(ProbedHeader == 0x0123456789ABCDEFull, "a failed probe changed ProbedHeader");
    }
    FUZZ_CHECK(MemFileGet(&FuzzFile) == original, "the probe changed the file");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (FuzzFile.path[0] == 0 && !MemFileCreate(&FuzzFile, "probe"))
        return 0;
    InputReader in = {data, size, 0};
    Bytes original = ExpandStreamFile(in);
    CheckSearch(original);
    if (!MemFileSet(&FuzzFile, original))
        return 0;
    PoisonProbeBuffer();
    // A container is searched in its video payload only (ps_fuzzer, ts_fuzzer).
    uint32_t sync = 0;
    size_t head = original.size() < CHUNK_SIZE ? original.size() : CHUNK_SIZE;
    if (original.size() >= 8 && DetectKind(original.data(), (uint32_t)head, &sync) != KIND_ELEMENTARY) {
        HeadlessReset();
        SelectStream(FuzzFile.path);
        FUZZ_CHECK(MemFileGet(&FuzzFile) == original, "the probe changed the file");
    } else {
        CheckProbe(original);
    }
    return 0;
}
