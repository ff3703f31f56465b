// The patch run and the probe on program streams built from the input:
// packs, system headers, video packets of every PES header form whose
// payload comes from a queue of video bytes (so packet ends cut headers
// anywhere), audio and padding packets carrying start codes of their own,
// padding up to a few chunks on. A well-formed stream must be patched
// exactly where the builder put its video headers (ExpectedPatch over the
// recorded payload positions); so must a damaged one whose changed bytes
// all lie in video payload or in bytes no walk reads (the record holds for
// it). Any other damaged stream must still keep its size, log a proper
// ending and change at most eight bytes per header it counted.
#include "container_check.h"

#include "engine/walk.h"

#include <algorithm>

static MemFile FuzzFile;

static PsBuilder BuildProgramStream(InputReader &in)
{
    PsBuilder b;
    VideoQueue queue;
    b.Pack(in.Byte() & 1);
    while (!in.Empty() && b.file.size() < CONTAINER_FILE_MAX) {
        uint8_t op = in.Byte();
        switch (op % 8) {
        case 0: b.Pack(op & 8, (op >> 4) & 7); break;
        case 1: b.SystemHeader(); break;
        case 2: queue.Add(InputHeader(in)); break;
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
        case 7:
            if (op & 8) {  // up to a chunk end, near it, or further
                uint64_t at = ChunkAnchor(1 + (op >> 4) % 3, in);
                b.PadTo(std::max<uint64_t>(at, b.file.size() + 6));
            } else {
                b.PadTo(b.file.size() + 6 + in.Uint(2));
            }
            break;
        }
    }
    while (!queue.bytes.empty())
        b.Video(queue.Take(2000));
    b.Raw({0x00, 0x00, 0x01, 0xB9});
    return b;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (FuzzFile.path[0] == 0 && !MemFileCreate(&FuzzFile, "ps"))
        return 0;
    InputReader in = {data, size, 0};
    ContainerInput c = ReadContainerInput(in);
    PsBuilder b = BuildProgramStream(in);
    ContainerCase check;
    check.file = b.file;
    check.tracks = {VideoTrack{DemuxVideo(b.file), {}}};
    std::vector<SeqSite> sites = TrackHeaders(b.file, check.tracks);
    Positions changed = c.Flip(check.file, {&check.tracks, &b.unread, &sites});
    check.sure = OnlyContent(changed, check.tracks, b.unread, b.file.size());
    check.entire = c.entire;
    check.target = c.target;
    check.probeReach = CHUNK_SIZE / 2;
    check.kind = KIND_PROGRAM;
    CheckContainerRun(&FuzzFile, check);
    return 0;
}
