// The patch run and the probe on transport streams built from the input
// (tests/support/tsbuild.h): 188- or 192-byte packets (the prefix beginning
// with 0x47 or not), two programs whose video PIDs take their PES packets
// from queues of video bytes, so packet headers, adaptation fields and PES
// headers cut headers anywhere; audio, null and H.264 packets with start
// codes of their own; duplicate, scrambled, errored and damaged packets,
// counter jumps, discontinuities and lost sync; null packets up to a few
// chunks on. A well-formed stream must be patched exactly where the
// builder's record says, with its lost-sync lines; so must a damaged one
// whose changed bytes all lie in scanned video payload or in bytes no walk
// reads. Any other damaged stream must keep its size, log a proper ending,
// change at most eight bytes per header it counted, and, while its packets
// stay where they were built, write nothing but the payload of packets
// whose (changed) headers let them carry video.
#include "container_check.h"

#include "engine/walk.h"
#include "tests/support/tsbuild.h"

#include <algorithm>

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
    while (!in.Empty() && b.file.size() < CONTAINER_FILE_MAX) {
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
        case 7:
            if (op & 0x20) {  // null packets up to a chunk end, near it, or further
                uint64_t at = ChunkAnchor(1 + (op >> 6) % 3, in);
                b.Nulls(std::min<uint64_t>(at, CONTAINER_FILE_MAX));
            } else {
                b.Null(Concat({0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00},
                              SeqHeaderBytes(352, 576, 2, 3, 8750)));
            }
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

static bool SyncByteChanged(const TsBuilder &b, const Positions &changed)
{
    for (uint64_t at : changed)
        if (std::binary_search(b.starts.begin(), b.starts.end(), at))
            return true;
    return false;
}

// 1 for each byte a run may write while the packets lie where they were
// built: the payload of a whole packet whose header, as it now reads, is
// free of transport_error_indicator and scrambling, carries payload after
// an adaptation field that fits, on a PID that is no table and not null
// (ISO/IEC 13818-1 2.4.3.2, 2.4.3.4). Prefixes, garbage and the rest stay.
static Bytes PacketPayload(const TsBuilder &b, const Bytes &file)
{
    Bytes writable(file.size(), 0);
    for (uint64_t at : b.starts) {
        if (at + TS_PACKET > file.size())
            continue;
        const uint8_t *p = file.data() + at;
        uint32_t pid = (uint32_t)(p[1] & 0x1F) << 8 | p[2];
        uint32_t control = (p[3] >> 4) & 3;
        if ((p[1] & 0x80) || (p[3] >> 6) || !(control & 1) || pid <= 0x1F || pid == TS_NULL_PID)
            continue;
        uint32_t start = 4;
        if (control & 2) {
            if (p[4] > 182)
                continue;
            start = 5 + p[4];
        }
        std::fill(writable.begin() + (long)(at + start), writable.begin() + (long)(at + TS_PACKET), 1);
    }
    return writable;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (FuzzFile.path[0] == 0 && !MemFileCreate(&FuzzFile, "ts"))
        return 0;
    InputReader in = {data, size, 0};
    ContainerInput c = ReadContainerInput(in);
    TsBuilder b = BuildTransportStream(in, c.flags);
    ContainerCase check;
    check.file = b.file;
    check.tracks = b.tracks;
    std::vector<SeqSite> sites = b.Headers();
    Positions changed = c.Flip(check.file, {&b.tracks, &b.unread, &sites});
    // Garbage may hold 0x47 bytes that line up: then the record is not sure.
    bool syncAsBuilt = b.SyncAsBuilt(check.file);
    check.sure = syncAsBuilt && OnlyContent(changed, b.tracks, b.unread, b.file.size());
    if (!check.sure && syncAsBuilt && !SyncByteChanged(b, changed))
        check.writable = PacketPayload(b, check.file);
    check.entire = c.entire;
    check.target = c.target;
    uint64_t end = c.entire || sites.empty() ? UINT64_MAX : sites[0].pos[7];
    check.syncLines = b.SyncLines(end);
    check.kind = b.pitch == 192 ? KIND_TS192 : b.pitch == 204 ? KIND_TS204 : KIND_TS188;
    check.sync = (uint32_t)b.SyncOffset();
    CheckContainerRun(&FuzzFile, check);
    return 0;
}
