/*
 * Turns fuzz input into damage for built streams, and judges what the probe and the patch run do
 * with the result. The input readers and the flips prepare a case; CheckContainerRun then detects
 * the kind, probes, patches and compares. CheckAnyContainerRun comes first and holds for arbitrary
 * bytes, while the exact comparison with the builder's record follows only when the stream still
 * reads as built. The probe has to precede the run, because both work on the same file and the run
 * may rewrite the header the probe reports.
 */
#include "container_check.h"

#include "tests/support/patchrun.h"

#include "panel/worker.h"
#include "panel/stream.h"
#include "engine/walk.h"
#include "panel/target.h"
#include "engine/walk.h"
#include "report/controls.h"
#include "report/headless.h"

#include <stdlib.h>

ContainerInput ReadContainerInput(InputReader &in)
{
    ContainerInput c;
    c.flags = in.Byte();
    c.entire = c.flags & 1;
    c.damaged = c.flags & 2;
    c.target = ((uint64_t)in.Uint(4) << 32) | in.Uint(4);
    // Flips take input bytes only when the damaged flag is set, so an undamaged case leaves those
    // bytes to whatever is read next.
    if (c.damaged)
        for (int k = in.Byte() % 8; k > 0; k--)
            c.flips.push_back({in.Uint(3), in.Byte()});
    return c;
}

uint64_t ChunkAnchor(int k, InputReader &in)
{
    // The two input bytes are taken as signed, so the anchor falls from 32768 bytes before the
    // chunk boundary to 32767 after it; a negative result becomes 0.
    int64_t at = (int64_t)k * CHUNK_SIZE + (int16_t)in.Uint(2);
    return at > 0 ? (uint64_t)at : 0;
}

// The nth byte of the ranges (n below their total).
static uint64_t NthInRanges(const Ranges &ranges, uint64_t n)
{
    // With ranges [10,14) and [20,30), n = 6 passes the first four bytes, becomes 2 and gives
    // offset 22.
    for (const auto &r : ranges) {
        if (n < r.second - r.first)
            return r.first + n;
        n -= r.second - r.first;
    }
    return 0;
}

Positions ContainerInput::Flip(Bytes &file, const FlipPlaces &places) const
{
    Positions changed;
    if (file.empty())
        return changed;
    // The totals bound the modulos below. Where one is zero, the flip keeps its plain file offset
    // instead of dividing by zero.
    uint64_t videoBytes = 0, unreadBytes = 0;
    for (const VideoTrack &track : *places.tracks)
        videoBytes += track.pos.size();
    for (const auto &r : *places.unread)
        unreadBytes += r.second - r.first;
    const std::vector<SeqSite> &sites = *places.sites;
    for (auto &flip : flips) {
        uint32_t n = flip.first & 0x1FFFFF;
        uint64_t at = flip.first % file.size();
        int place = flip.first >> 22;
        // For example, 0x800005 has place 2 and n = 5; with tracks of 3 and 10 bytes, k drops to 2
        // and picks the third byte of the second track.
        if (place == 2 && videoBytes > 0) {
            uint64_t k = n % videoBytes;
            for (const VideoTrack &track : *places.tracks) {
                if (k < track.pos.size()) {
                    at = track.pos[k];
                    break;
                }
                k -= track.pos.size();
            }
        } else if (place == 3 && (flip.first & 0x200000) && unreadBytes > 0) {
            at = NthInRanges(*places.unread, n % unreadBytes);
        } else if (place == 3 && !(flip.first & 0x200000) && !sites.empty()) {
            // With five headers, n = 19 picks byte 3 of the header at index 2.
            at = sites[n / SEQ_HEADER_BYTES % sites.size()].pos[n % SEQ_HEADER_BYTES];
        }
        // The modulo keeps a plain offset inside the file, but a recorded position may lie past
        // its end; such a flip is dropped and not reported.
        if (at >= file.size())
            continue;
        file[at] ^= flip.second | 1;
        changed.push_back(at);
    }
    return changed;
}

bool OnlyContent(const Positions &changed, const std::vector<VideoTrack> &tracks,
                 const Ranges &unread, size_t size)
{
    if (changed.empty())
        return true;
    // One mark per file byte makes each lookup direct. Ranges are clipped to size, whereas track
    // positions and changed offsets must already lie below it.
    Bytes content(size, 0);
    for (const VideoTrack &track : tracks)
        for (uint64_t p : track.pos)
            content[p] = 1;
    for (const auto &r : unread)
        for (uint64_t p = r.first; p < r.second && p < size; p++)
            content[p] = 1;
    for (uint64_t p : changed)
        if (!content[p])
            return false;
    return true;
}

Bytes InputHeader(InputReader &in)
{
    // One byte feeds three arguments: 0x35 gives 480 from bit 0, 3 from the top four bits and 2
    // from bits 1 to 3.
    uint8_t sel = in.Byte();
    uint32_t width = in.Uint(2) & 0xFFF;
    uint32_t rate = in.Uint(3) & 0x3FFFF;
    return SeqHeaderBytes(width, sel & 1 ? 480 : 576, sel >> 4, (sel >> 1) & 7, rate, in.Uint(2));
}

bool CheckAnyContainerRun(const RunResult &run, const Bytes &original, const Bytes &after,
                          bool entire, int kind)
{
    FUZZ_CHECK(after.size() == original.size(), "size %zu became %zu", original.size(),
               after.size());
    std::string last = run.log.empty() ? "" : run.log.back();
    if (kind == KIND_TS204) {
        FUZZ_CHECK(last.find("cannot be patched") != std::string::npos && after == original,
                   "a refused stream ended with \"%s\"", last.c_str());
        return false;
    }
    FUZZ_CHECK(last == Format("%zu bytes scanned", original.size()) ||
                   (!entire && last == "Patch completed"),
               "the run ended with \"%s\"", last.c_str());
    uint64_t patched = strtoull(run.countText.c_str(), NULL, 10);
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); i++)
        changed += after[i] != original[i];
    // This is an upper bound, since a header may be counted though some or all of its bytes stay
    // the same. A count of zero allows no change at all.
    FUZZ_CHECK(changed <= 8 * patched, "%zu bytes changed for %llu headers", changed,
               (unsigned long long)patched);
    FUZZ_CHECK(entire || patched <= 1, "first-header mode wrote %llu headers",
               (unsigned long long)patched);
    return true;
}

void CheckContainerRun(MemFile *file, const ContainerCase &c)
{
    const Bytes &original = c.file;
    if (!MemFileSet(file, original))
        return;
    // A short stream can read as another kind (two 0x47 bytes at a pitch
    // make a transport stream), or a damaged one with its packets elsewhere:
    // then only what holds for any bytes is sure.
    uint32_t sync = 0;
    size_t head = original.size() < CHUNK_SIZE ? original.size() : CHUNK_SIZE;
    int kind = DetectKind(original.data(), (uint32_t)head, &sync);
    // The start offset is compared for transport kinds only; for the others a matching kind is
    // enough.
    bool asBuilt = kind == c.kind && (!IsTransportKind(kind) || sync == c.sync);
    bool damaged = !c.sure || !asBuilt;

    // The probe first: it must not write, and what it finds is the first header.
    HeadlessReset();
    bool valid = ProbeStream(file->path);
    FUZZ_CHECK(MemFileGet(file) == original, "the probe changed the file");
    std::vector<SeqSite> sites;
    if (!damaged)
        sites = TrackHeaders(original, c.tracks);
    // The probe may find nothing here, but a header it does report must be the first one in the
    // builder's tracks. The next check demands a find, and only within probeReach.
    if (!damaged && valid)
        FUZZ_CHECK(!sites.empty() && ProbedHeader == sites[0].word,
                   "probe found %016llX, first header is %016llX",
                   (unsigned long long)ProbedHeader,
                   sites.empty() ? 0ull : (unsigned long long)sites[0].word);
    if (!damaged && !sites.empty() && sites[0].pos[7] < c.probeReach)
        FUZZ_CHECK(valid, "the probe missed the header at %llu", (unsigned long long)sites[0].start);

    RunOptions options;
    options.ownThread = false;
    RunResult run = PatchRun(file->path, c.target, c.entire, options);
    std::string fault = RunEndingFault(run, file->path);
    FUZZ_CHECK(fault.empty(), "%s", fault.c_str());
    Bytes after = MemFileGet(file);
    if (!CheckAnyContainerRun(run, original, after, c.entire, kind))
        return;
    if (damaged) {
        // Without a writable map, or when the file reads differently from what was built, the
        // general checks above are all that can be asked.
        if (asBuilt && !c.writable.empty() && after != original)
            for (size_t i = 0; i < after.size(); i++)
                FUZZ_CHECK(after[i] == original[i] || c.writable[i],
                           "byte %zu, where no run may write, became %02X (was %02X)", i,
                           after[i], original[i]);
        return;
    }

    const std::vector<std::string> &log = run.log;
    std::string last = log.empty() ? "" : log.back();
    Bytes expected = ExpectedPatch(original, c.tracks, c.target, c.entire);
    if (after != expected)
        for (size_t i = 0; i < after.size(); i++)
            FUZZ_CHECK(after[i] == expected[i], "byte %zu is %02X, expected %02X (was %02X)", i,
                       after[i], expected[i], original[i]);
    // Stricter than the ending accepted earlier: in first-header mode, a full scan without a patch
    // passes only when the tracks hold no header.
    if (!sites.empty())
        FUZZ_CHECK(c.entire || last == "Patch completed", "first header not patched");
    std::vector<std::string> lost;
    for (const std::string &line : log)
        if (line.find("out of sync") != std::string::npos)
            lost.push_back(line);
    // Whole lines are compared in order, so a missing, extra or differently worded report fails.
    FUZZ_CHECK(lost == c.syncLines, "%zu lines of lost sync, %zu expected%s%s", lost.size(),
               c.syncLines.size(), lost.empty() ? "" : ", first: ", lost.empty() ? "" : lost[0].c_str());
}
