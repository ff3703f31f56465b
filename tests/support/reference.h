// The patch a run must make, worked out apart from the engine with plain
// loops over the original bytes, for the tests and the fuzz targets alike:
// of an elementary stream by a raw scan (with the lines the run logs), of a
// container from the recorded file positions of its video bytes. Both write
// through one core: merge these headers with the target at these positions.
// Only the chunk constants come from the engine, never its scan or walk.
#ifndef QV_REFERENCE_H
#define QV_REFERENCE_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;
typedef std::vector<uint64_t> Positions;

bool RefIsSeqStart(const uint8_t *p);  // 00 00 01 B3
uint64_t RefReadWord(const uint8_t *p);  // eight bytes, big-endian
uint32_t RefHeight(uint64_t word);
// Width, height, aspect, frame rate and bit rate (bits 63..14) from target,
// the rest from found.
uint64_t RefMerge(uint64_t found, uint64_t target);

// One sequence header in a file.
struct SeqSite {
    uint64_t start;  // file offset of the start code's first byte
    Positions pos;   // file positions of the eight header bytes
    uint64_t word;   // as in the file
};

// A header whose twelve bytes are not contiguous in the file.
bool IsCut(const SeqSite &site);

// The contiguous header whose start code begins at start.
SeqSite SiteAt(const Bytes &file, uint64_t start);

// The file with each site's header merged with target, nothing else.
Bytes MergeHeaders(const Bytes &file, const std::vector<SeqSite> &sites, uint64_t target);
Bytes MergeHeadersAt(const Bytes &file, const std::vector<uint64_t> &starts, uint64_t target);

// What a run makes of the headers it meets, in order: those of the first
// one's height written (only the first when !entire), the others logged.
struct SitePatch {
    Bytes file;
    std::vector<std::string> log;  // the lines of the headers of another height
    Positions ranges;              // first position of each header written, in order
    uint64_t patched = 0;
};
SitePatch PatchSites(const Bytes &file, const std::vector<SeqSite> &sites, uint64_t target,
                     bool entire);

// Elementary streams: every start code with eight bytes after it, in order.
std::vector<SeqSite> ElementaryHeaders(const Bytes &file);

// File offset of the last chunk a run over a whole file of size bytes reads.
uint64_t LastChunkOffset(uint64_t size);

// A whole run over an elementary stream at path.
struct RefRun {
    Bytes file;                    // the file as the run must leave it
    std::vector<std::string> log;  // every line the run logs
    Positions ranges;              // start of each eight-byte range written, in order
    uint64_t patched = 0;          // headers written
    bool scanned = false;          // the run got as far as the chunk loop
    uint64_t lastChunkOffset = 0;  // file offset of the last chunk read
};
RefRun ElementaryRun(const Bytes &original, uint64_t target, bool entire,
                     const std::string &path = std::string());

// Containers: the scanned bytes of one video stream, the file position of
// each in stream order, and the indexes before which the stream was broken
// (a header whose bytes lie on both sides of one is no header).
struct VideoTrack {
    Positions pos;
    std::vector<size_t> gaps;
};

// Every header in the video bytes, in order; none spans a gap.
std::vector<SeqSite> VideoHeaders(const Bytes &file, const Positions &video,
                                  const std::vector<size_t> &gaps = {});

// The headers of every track, in the order in which their last bytes
// appear in the file: the order a run meets them in.
std::vector<SeqSite> TrackHeaders(const Bytes &file, const std::vector<VideoTrack> &tracks);

// The file a run over a container must leave.
Bytes ExpectedPatch(const Bytes &file, const std::vector<VideoTrack> &tracks, uint64_t target,
                    bool entire);
Bytes ExpectedPatch(const Bytes &file, const Positions &video, uint64_t target, bool entire,
                    const std::vector<size_t> &gaps = {});

#endif
