// What the container fuzz targets (program and transport streams built from
// the input by the tests' builders) share: a queue of video bytes to cut
// into packets, and the checks of the probe and the patch run.
#ifndef QV_CONTAINER_CHECK_H
#define QV_CONTAINER_CHECK_H

#include "fuzz_input.h"

#include "tests/support/patchrun.h"
#include "tests/support/psbuild.h"

#include <deque>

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

// The input's first fields: flags (bit 0: entire file, bit 1: damaged,
// the rest the target's own), the target header, and when damaged up to
// seven (position, xor) flips made after the stream is built.
struct ContainerInput {
    uint8_t flags;
    bool entire, damaged;
    uint64_t target;
    std::vector<std::pair<uint32_t, uint8_t>> flips;
    void Flip(Bytes &file) const
    {
        for (auto &flip : flips)
            file[flip.first % file.size()] ^= flip.second | 1;
    }
};
ContainerInput ReadContainerInput(InputReader &in);

// A header of random fields for the queue, read from the input.
Bytes InputHeader(InputReader &in);

// What holds for any bytes read as a container: the run keeps the size,
// ends with a proper line and changes at most eight bytes per header it
// counted; a refused kind changes nothing (then false: nothing more holds).
bool CheckAnyContainerRun(const RunResult &run, const Bytes &original, const Bytes &after,
                          bool entire, int kind);

// Probes and patches the stream in file. Always: the probe writes nothing,
// and CheckAnyContainerRun holds. When not damaged (tracks then say
// which bytes a run scans): the probe shows the first header, and finds it
// when its last byte lies before probeReach; the run leaves the file that
// ExpectedPatch gives and logs exactly syncLines as lost sync. builtKind
// is the StreamKind the builder made; a file that reads as another counts
// as damaged.
void CheckContainerRun(MemFile *file, const Bytes &original, const std::vector<VideoTrack> &tracks,
                       bool damaged, bool entire, uint64_t target, uint64_t probeReach,
                       const std::vector<std::string> &syncLines, int builtKind);

#endif
