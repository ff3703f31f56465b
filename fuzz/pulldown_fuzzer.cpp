// The pulldown plan on streams of the picture layer built from the input:
// sequence headers of either film or shown rate, sequence extensions,
// GOP headers, picture headers and picture coding extensions with the
// input's bits, filler and raw bytes, as an elementary stream or in a
// transport stream of PES packets with PTS and DTS cut anywhere. Whatever
// the plan makes of it (most inputs are refused), every change it tells
// must find its old byte in the file, and no bit may change outside the
// fields a pulldown writes, found by the plain scan of tests/support/picref.h.
#include "fuzz_input.h"

#include "engine/pulldown.h"
#include "tests/support/picref.h"
#include "tests/support/tsbuild.h"

static MemFile FuzzFile;
static PulldownPlan Plan;
static uint8_t Buffer[CHUNK_SIZE];

static void Append(Bytes &b, std::initializer_list<uint8_t> v)
{
    b.insert(b.end(), v.begin(), v.end());
}

static Bytes BuildVideo(InputReader &in)
{
    Bytes v;
    while (!in.Empty() && v.size() < 60000) {
        uint8_t op = in.Byte();
        switch (op % 8) {
        case 0: {
            Bytes seq = SeqHeaderBytes(720, 480, 2, op & 8 ? 4 : 1, 20000);
            v.insert(v.end(), seq.begin(), seq.end());
            break;
        }
        case 1:
            Append(v, {0x00, 0x00, 0x01, 0xB5, (uint8_t)(0x10 | (in.Byte() & 0x0F)), in.Byte(),
                         0x00, 0x01, 0x00, (uint8_t)(op & 8 ? in.Byte() : 0)});
            break;
        case 2:
            Append(v, {0x00, 0x00, 0x01, 0xB8, in.Byte(), in.Byte(), in.Byte(), in.Byte()});
            break;
        case 3:
            Append(v, {0x00, 0x00, 0x01, 0x00, in.Byte(), in.Byte(), 0xFF, 0xF8});
            break;
        case 4:
            Append(v, {0x00, 0x00, 0x01, 0xB5, (uint8_t)(op & 8 ? 0x70 : 0x8F), 0xFF,
                         (uint8_t)(0xF0 | (in.Byte() & 3)), in.Byte(), in.Byte()});
            break;
        case 5: {
            Bytes f = Filler(in.Byte() * 8 + 4, op);
            Append(v, {0x00, 0x00, 0x01, 0x01});
            v.insert(v.end(), f.begin(), f.end());
            break;
        }
        default:
            for (uint32_t n = in.Byte() % 16; n > 0; n--)
                v.push_back(in.Byte() % 3 == 0 ? 0x00 : in.Byte());
            break;
        }
    }
    return v;
}

static void Collect(void *ctx, uint64_t pos, uint8_t was, uint8_t now)
{
    const Bytes &file = *((const Bytes **)ctx)[0];
    const BitMask &mask = *((const BitMask **)ctx)[1];
    FUZZ_CHECK(pos < file.size() && file[pos] == was, "change at %llu does not find its byte",
               (unsigned long long)pos);
    auto allowed = mask.find(pos);
    uint8_t bits = allowed == mask.end() ? 0 : allowed->second;
    FUZZ_CHECK(((was ^ now) & ~bits) == 0, "bits %02x changed at %llu outside %02x", was ^ now,
               (unsigned long long)pos, bits);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (FuzzFile.path[0] == 0 && !MemFileCreate(&FuzzFile, "pulldown"))
        return 0;
    InputReader in = {data, size, 0};
    uint8_t flags = in.Byte();
    Bytes video = BuildVideo(in);
    Bytes file;
    BitMask mask;
    if (flags & 1) {
        TsBuilder b;
        b.Pat({{1, 0x1000}});
        b.Pmt(0x1000, 1, {{0x02, 0x100}});
        TestRandom next = {flags};
        for (size_t at = 0; at < video.size();) {
            size_t len = std::min<size_t>(video.size() - at, 1 + next(400));
            Bytes head = {0x80, 0xC0, 0x0A, 0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01};
            b.PesWithHeader(0x100, 0xE0, head, Slice(video, at, at + len));
            while (b.Queued(0x100))
                b.Send(0x100, 4 + next(181));
            at += len;
        }
        file = b.file;
        TsPulldownBits(file, 0x100, &mask);
    } else {
        file = video;
        Positions pos(file.size());
        for (size_t i = 0; i < pos.size(); i++)
            pos[i] = i;
        VideoPulldownBits(file, pos, &mask);
    }
    if (!MemFileSet(&FuzzFile, file))
        return 0;
    PulldownRequest req = {};
    req.path = FuzzFile.path;
    req.remove = flags & 2;
    req.from = {24000, 1001};
    req.to = flags & 4 ? Rational{25, 1} : Rational{30000, 1001};
    req.bottomFirst = flags & 8;
    req.progressive = flags & 16;
    req.timecodes = (flags >> 5) % 3;
    const void *ctx[2] = {&file, &mask};
    PulldownResult result;
    PlanPulldown(req, Plan, Buffer, Collect, nullptr, (void *)ctx, &result);
    FUZZ_CHECK(MemFileGet(&FuzzFile) == file, "the plan wrote to the file");
    return 0;
}
