// The patch run and the probe on transport streams built from the input
// (tests/support/tsbuild.h): 188- or 192-byte packets (the prefix beginning
// with 0x47 or not), two programs whose video PIDs take their PES packets
// from queues of video bytes, so packet headers, adaptation fields and PES
// headers cut headers anywhere; audio, null and H.264 packets with start
// codes of their own; duplicate, scrambled, errored and damaged packets,
// counter jumps, discontinuities and lost sync. A well-formed stream must
// be patched exactly where the builder's record says, with its lost-sync
// lines. A stream with bytes flipped afterwards must still keep its size,
// log a proper ending and change at most eight bytes per header it counted.
#include "container_check.h"

#include "engine/walk.h"
#include "tests/support/tsbuild.h"

static MemFile FuzzFile;

static const uint16_t VIDEO[2] = {0x0100, 0x0200};
static const uint16_t AUDIO = 0x0101, H264 = 0x0300;

static void PutDamaged(TsBuilder &b, uint16_t pid, InputReader &in, TsOpts o)
{
    Bytes payload = Concat(SeqHeaderBytes(352, 576, 2, 3, 8750), Filler(in.Byte() % 160));
    b.Put(pid, payload, {}, in.Byte() & 1, o);
}

static void SendWith(TsBuilder &b, uint16_t pid, InputReader &in, TsOpts o)
{
    b.Send(pid, 1 + in.Byte() % TS_PAYLOAD, o);
}

static TsBuilder BuildTransportStream(InputReader &in, uint8_t flags)
{
    int form = (flags >> 2) & 3;
    TsBuilder b(form == 1 || form == 2 ? 192 : 188, form == 2 ? 0x47 : 0x40);
    b.Pat({{1, 0x1000}, {2, 0x1001}});
    b.Pmt(0x1000, 1, {{0x02, VIDEO[0]}, {0x03, AUDIO}});
    b.Pmt(0x1001, 2, {{0x01, VIDEO[1]}, {0x1B, H264}});
    VideoQueue queue[2];
    const PesForm forms[] = {PES_MPEG2_PTS, PES_MPEG2_NONE, PES_MPEG2_PTS_DTS, PES_MPEG2_LONG};
    while (!in.Empty() && b.file.size() < FUZZ_FILE_MAX) {
        uint8_t op = in.Byte();
        int k = (op >> 4) & 1;
        uint16_t pid = VIDEO[k];
        TsOpts o;
        switch (op % 16) {
        case 0: queue[k].Add(InputHeader(in)); break;
        case 1: queue[k].Add(Filler(in.Uint(2) % 8000, op)); break;
        case 2: {
            Bytes raw;
            for (uint32_t len = in.Byte(); len > 0 && !in.Empty(); len--)
                raw.push_back(in.Byte());
            queue[k].Add(raw);
            break;
        }
        case 3:
            if (b.Queued(pid) == 0)
                b.Pes(pid, (uint8_t)(0xE0 + k), queue[k].Take(in.Uint(2) % 4096 + 1),
                      forms[(op >> 5) & 3], !(op & 0x80));
            break;
        case 4:
            o.adaptation = op & 0x20 ? in.Byte() % TS_PAYLOAD : 0;
            SendWith(b, pid, in, o);
            break;
        case 5: b.Flush(pid); break;
        case 6: {
            // Audio, or H.264 video, that holds a header the run must not touch.
            Bytes payload = Concat(Filler(in.Byte(), op), SeqHeaderBytes(352, 576, 2, 3, 8750));
            uint16_t other = op & 0x20 ? H264 : AUDIO;
            b.Pes(other, other == H264 ? 0xE0 : 0xC0, payload);
            b.Flush(other);
            break;
        }
        case 7: b.Null(Concat({0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00},
                              SeqHeaderBytes(352, 576, 2, 3, 8750)));
            break;
        case 8:
            if (b.CanDuplicate(pid))
                b.Duplicate(pid);
            break;
        case 9: o.scrambled = true; PutDamaged(b, pid, in, o); break;
        case 10: o.error = true; PutDamaged(b, pid, in, o); break;
        case 11: o.skipCounter = true; SendWith(b, pid, in, o); break;
        case 12: o.discontinuity = true; SendWith(b, pid, in, o); break;
        case 13: b.AdaptationOnly(pid, op & 0x20); break;
        case 14: o.badAdaptation = true; PutDamaged(b, pid, in, o); break;
        case 15:
            // Sync is found again where three packets line up; where the
            // prefix begins with 0x47 it would be found four bytes early.
            if (b.packets >= 64 && b.packets >= b.lossPacket + 3 && form != 2)
                b.LoseSync(Filler(1 + in.Byte(), op));
            break;
        }
    }
    for (int k = 0; k < 2; k++) {
        while (!queue[k].bytes.empty()) {
            if (b.Queued(VIDEO[k]) == 0)
                b.Pes(VIDEO[k], (uint8_t)(0xE0 + k), queue[k].Take(2000));
            b.Flush(VIDEO[k]);
        }
        b.Flush(VIDEO[k]);
    }
    b.Pes(AUDIO, 0xC0, Filler(600));
    b.Flush(AUDIO);
    return b;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (FuzzFile.path[0] == 0 && !MemFileCreate(&FuzzFile, "ts"))
        return 0;
    InputReader in = {data, size, 0};
    ContainerInput c = ReadContainerInput(in);
    TsBuilder b = BuildTransportStream(in, c.flags);
    Bytes original = b.file;
    c.Flip(original);
    // Garbage may hold 0x47 bytes that line up: then the record is not sure.
    bool damaged = c.damaged || !b.SyncAsBuilt();
    std::vector<SeqSite> sites = b.Headers();
    uint64_t end = c.entire || sites.empty() ? UINT64_MAX : sites[0].pos[7];
    CheckContainerRun(&FuzzFile, original, b.tracks, damaged, c.entire, c.target, UINT64_MAX,
                      b.SyncLines(end),
                      b.pitch == 192 ? KIND_TS192 : b.pitch == 204 ? KIND_TS204 : KIND_TS188);
    return 0;
}
