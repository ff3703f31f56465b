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
    if (c.damaged)
        for (int k = in.Byte() % 8; k > 0; k--)
            c.flips.push_back({in.Uint(3), in.Byte()});
    return c;
}

Bytes InputHeader(InputReader &in)
{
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
    FUZZ_CHECK(changed <= 8 * patched, "%zu bytes changed for %llu headers", changed,
               (unsigned long long)patched);
    FUZZ_CHECK(entire || patched <= 1, "first-header mode wrote %llu headers",
               (unsigned long long)patched);
    return true;
}

void CheckContainerRun(MemFile *file, const Bytes &original, const std::vector<VideoTrack> &tracks,
                       bool damaged, bool entire, uint64_t target, uint64_t probeReach,
                       const std::vector<std::string> &syncLines, int builtKind)
{
    if (!MemFileSet(file, original))
        return;
    // A short stream can read as another kind (two 0x47 bytes at a pitch
    // make a transport stream): then only what holds for any bytes is sure.
    uint32_t sync = 0;
    size_t head = original.size() < CHUNK_SIZE ? original.size() : CHUNK_SIZE;
    int kind = DetectKind(original.data(), (uint32_t)head, &sync);
    damaged = damaged || kind != builtKind;

    // The probe first: it must not write, and what it finds is the first header.
    HeadlessReset();
    bool valid = ProbeStream(file->path);
    FUZZ_CHECK(MemFileGet(file) == original, "the probe changed the file");
    std::vector<SeqSite> sites;
    if (!damaged)
        sites = TrackHeaders(original, tracks);
    if (!damaged && valid)
        FUZZ_CHECK(!sites.empty() && ProbedHeader == sites[0].word,
                   "probe found %016llX, first header is %016llX",
                   (unsigned long long)ProbedHeader,
                   sites.empty() ? 0ull : (unsigned long long)sites[0].word);
    if (!damaged && !sites.empty() && sites[0].pos[7] < probeReach)
        FUZZ_CHECK(valid, "the probe missed the header at %llu", (unsigned long long)sites[0].start);

    RunOptions options;
    options.ownThread = false;
    RunResult run = PatchRun(file->path, target, entire, options);
    std::string fault = RunEndingFault(run, file->path);
    FUZZ_CHECK(fault.empty(), "%s", fault.c_str());
    Bytes after = MemFileGet(file);
    if (!CheckAnyContainerRun(run, original, after, entire, kind) || damaged)
        return;

    const std::vector<std::string> &log = run.log;
    std::string last = log.empty() ? "" : log.back();
    Bytes expected = ExpectedPatch(original, tracks, target, entire);
    for (size_t i = 0; i < after.size(); i++)
        FUZZ_CHECK(after[i] == expected[i], "byte %zu is %02X, expected %02X (was %02X)", i,
                   after[i], expected[i], original[i]);
    if (!sites.empty())
        FUZZ_CHECK(entire || last == "Patch completed", "first header not patched");
    std::vector<std::string> lost;
    for (const std::string &line : log)
        if (line.find("out of sync") != std::string::npos)
            lost.push_back(line);
    FUZZ_CHECK(lost == syncLines, "%zu lines of lost sync, %zu expected%s%s", lost.size(),
               syncLines.size(), lost.empty() ? "" : ", first: ", lost.empty() ? "" : lost[0].c_str());
}
