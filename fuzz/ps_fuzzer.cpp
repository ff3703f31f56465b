// The patch run and the probe on program streams built from the input:
// packs, system headers, video packets of every PES header form whose
// payload comes from a queue of video bytes (so packet ends cut headers
// anywhere), audio and padding packets carrying start codes of their own.
// A well-formed stream must be patched exactly where the builder put its
// video headers (ExpectedPatch over the recorded payload positions). A
// stream with bytes flipped afterwards must still keep its size, log a
// proper ending and change at most eight bytes per header it counted.
#include "fuzz_input.h"

#include "engine/patch.h"
#include "engine/stream.h"
#include "engine/target.h"
#include "report/controls.h"
#include "report/headless.h"
#include "tests/support/psbuild.h"

#include <deque>
#include <string.h>

static MemFile g_file;

// The video bytes not yet put into a packet.
struct VideoQueue {
    std::deque<uint8_t> bytes;
    void Add(const Bytes &b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    Bytes Take(size_t n)
    {
        n = n < bytes.size() ? n : bytes.size();
        Bytes out(bytes.begin(), bytes.begin() + (long)n);
        bytes.erase(bytes.begin(), bytes.begin() + (long)n);
        return out;
    }
};

static Bytes BuildProgramStream(InputReader &in)
{
    PsBuilder b;
    VideoQueue queue;
    b.Pack(in.Byte() & 1);
    while (!in.Empty() && b.file.size() < FUZZ_FILE_MAX) {
        uint8_t op = in.Byte();
        switch (op % 8) {
        case 0: b.Pack(op & 8, (op >> 4) & 7); break;
        case 1: b.SystemHeader(); break;
        case 2: {
            uint8_t sel = in.Byte();
            queue.Add(SeqHeaderBytes(in.Uint(2) & 0xFFF, sel & 1 ? 480 : 576, sel >> 4,
                                     (sel >> 1) & 7, in.Uint(3) & 0x3FFFF, in.Uint(2)));
            break;
        }
        case 3: queue.Add(Filler(in.Uint(2) % 8000, op)); break;
        case 4: {
            Bytes raw;
            for (uint32_t len = in.Byte(); len > 0 && !in.Empty(); len--)
                raw.push_back(in.Byte());
            queue.Add(raw);
            break;
        }
        case 5: {
            uint32_t len = in.Uint(2) % 4096 + 1;
            b.Video(queue.Take(len), (PesForm)((op >> 3) % PES_FORMS));
            break;
        }
        case 6: {
            // Audio or private data that holds a header the run must not touch.
            Bytes payload = Filler(in.Byte(), op);
            PutBytes(payload, payload.size(), SeqHeaderBytes(352, 576, 2, 3, 8750));
            b.Packet(op & 8 ? 0xBD : 0xC0, payload);
            break;
        }
        case 7: b.PadTo(b.file.size() + 6 + in.Uint(2)); break;
        }
    }
    while (!queue.bytes.empty())
        b.Video(queue.Take(2000));
    b.Raw({0x00, 0x00, 0x01, 0xB9});
    return b.file;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_file.path[0] == 0 && !MemFileCreate(&g_file, "ps"))
        return 0;
    InputReader in = {data, size, 0};
    uint8_t flags = in.Byte();
    bool entire = flags & 1;
    bool damaged = flags & 2;
    uint64_t target = ((uint64_t)in.Uint(4) << 32) | in.Uint(4);
    std::vector<std::pair<uint32_t, uint8_t>> flips;
    if (damaged)
        for (int k = in.Byte() % 8; k > 0; k--)
            flips.push_back({in.Uint(3), in.Byte()});
    Bytes original = BuildProgramStream(in);
    Positions video = DemuxVideo(original);
    for (auto &flip : flips)
        original[flip.first % original.size()] ^= flip.second | 1;
    if (!MemFileSet(&g_file, original))
        return 0;

    // The probe first: it must not write, and what it finds is the first header.
    HeadlessReset();
    bool valid = ProbeStream(g_file.path);
    FUZZ_CHECK(MemFileGet(&g_file) == original, "the probe changed the file");
    std::vector<SeqSite> sites;
    if (!damaged)
        sites = VideoHeaders(original, video);
    if (!damaged && valid)
        FUZZ_CHECK(!sites.empty() && ProbedHeader == sites[0].word,
                   "probe found %016llX, first header is %016llX",
                   (unsigned long long)ProbedHeader,
                   sites.empty() ? 0ull : (unsigned long long)sites[0].word);
    if (!damaged && !sites.empty() && sites[0].pos[7] < CHUNK_SIZE / 2)
        FUZZ_CHECK(valid, "the probe missed the header at %llu", (unsigned long long)sites[0].start);

    HeadlessReset();
    CtlSetCheck(PanelWindow, IDC_MODE_ENTIRE, entire);
    TargetHeader = target;
    StopRequested = false;
    PatchRunActive = true;
    PatchWorker(g_file.path);
    FUZZ_CHECK(HeadlessPostCount(HeadlessProgress, WM_PATCH_DONE) == 1, "WM_PATCH_DONE");
    FUZZ_CHECK(!PatchRunActive, "the run was not released");
    Bytes after = MemFileGet(&g_file);
    FUZZ_CHECK(after.size() == original.size(), "size %zu became %zu", original.size(),
               after.size());

    std::vector<std::string> log = FuzzLogLines();
    std::string last = log.empty() ? "" : log.back();
    std::string scanned = Format("%zu bytes scanned", original.size());
    FUZZ_CHECK(last == scanned || (!entire && last == "Patch completed"),
               "the run ended with \"%s\"", last.c_str());

    char count[64];
    HeadlessGetText(HeadlessProgress, IDC_SEQ_COUNT, count, sizeof count);
    uint64_t patched = strtoull(count, NULL, 10);
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); i++)
        changed += after[i] != original[i];
    FUZZ_CHECK(changed <= 8 * patched, "%zu bytes changed for %llu headers", changed,
               (unsigned long long)patched);
    if (!entire)
        FUZZ_CHECK(patched <= 1, "first-header mode wrote %llu headers", (unsigned long long)patched);

    if (!damaged) {
        Bytes expected = ExpectedPatch(original, video, target, entire);
        for (size_t i = 0; i < after.size(); i++)
            FUZZ_CHECK(after[i] == expected[i], "byte %zu is %02X, expected %02X (was %02X)", i,
                       after[i], expected[i], original[i]);
        if (!sites.empty())
            FUZZ_CHECK(entire || last == "Patch completed", "first header not patched");
    }
    return 0;
}
