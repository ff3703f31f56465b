// What the container fuzz targets (program and transport streams built from
// the input by the tests' builders) share: a queue of video bytes to cut
// into packets, and the checks of the probe and the patch run.
#ifndef QV_CONTAINER_CHECK_H
#define QV_CONTAINER_CHECK_H

#include "fuzz_input.h"

#include "tests/support/patchrun.h"
#include "tests/support/psbuild.h"

#include "engine/walk.h"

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

// Largest stream the container targets build from one input: several
// chunks, so the read ahead, the carry of packets across chunk ends and the
// writer thread are reached.
constexpr size_t CONTAINER_FILE_MAX = 4 * (size_t)CHUNK_SIZE;

// File offset k chunks on plus a signed distance from the input: where the
// targets' padding ends (k of 1 to 3).
uint64_t ChunkAnchor(int k, InputReader &in);

// Which bytes of a built stream a flip may pick out.
struct FlipPlaces {
    const std::vector<VideoTrack> *tracks;  // the video payload a run scans
    const Ranges *unread;                   // bytes no walk reads
    const std::vector<SeqSite> *sites;      // the headers in that video payload
};

// The input's first fields: flags (bit 0: entire file, bit 1: damaged,
// the rest the target's own), the target header, and when damaged up to
// seven (place, xor) flips made after the stream is built. A place is 3
// bytes: its top two bits 0 or 1: a file offset (modulo the size); 2: the
// nth byte of scanned video payload; 3: with bit 21 set the nth byte no walk
// reads, else the nth header byte in the video payload.
struct ContainerInput {
    uint8_t flags;
    bool entire, damaged;
    uint64_t target;
    std::vector<std::pair<uint32_t, uint8_t>> flips;
    // Makes the flips (the xor always odd, so each changes its byte);
    // returns the offsets changed.
    Positions Flip(Bytes &file, const FlipPlaces &places) const;
};
ContainerInput ReadContainerInput(InputReader &in);

// True when every offset in changed lies in the scanned video payload of
// tracks or in unread: a walk then takes the stream as built, and the
// builder's record holds for the changed copy too.
bool OnlyContent(const Positions &changed, const std::vector<VideoTrack> &tracks,
                 const Ranges &unread, size_t size);

// A header of random fields for the queue, read from the input.
Bytes InputHeader(InputReader &in);

// What holds for any bytes read as a container: the run keeps the size,
// ends with a proper line and changes at most eight bytes per header it
// counted; a refused kind changes nothing (then false: nothing more holds).
bool CheckAnyContainerRun(const RunResult &run, const Bytes &original, const Bytes &after,
                          bool entire, int kind);

// One stream for CheckContainerRun.
struct ContainerCase {
    Bytes file;                           // as the run is given it, damage included
    std::vector<VideoTrack> tracks;       // the builder's record
    bool sure = true;                     // tracks and syncLines hold for file
    bool entire = true;
    uint64_t target = 0;
    uint64_t probeReach = UINT64_MAX;     // the probe finds a header ending before it
    std::vector<std::string> syncLines;   // the lost-sync lines of a run
    int kind = KIND_ELEMENTARY;           // the StreamKind built
    uint32_t sync = 0;                    // its first sync byte (transport streams)
    // When not sure: 1 for each byte a run may change; empty when that is
    // not known either.
    Bytes writable;
};

// Probes and patches the stream. Always: the probe writes nothing, and
// CheckAnyContainerRun holds. When sure: the probe shows the first header,
// and finds it when its last byte lies before probeReach; the run leaves
// the file that ExpectedPatch gives and logs exactly syncLines as lost
// sync. When not sure: only writable bytes change. A file that reads as
// another kind, or with its packets elsewhere, is not sure and has no
// writable bytes known.
void CheckContainerRun(MemFile *file, const ContainerCase &c);

#endif
