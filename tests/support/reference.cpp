/*
 * Works out by plain whole-file means what a patch run must leave: the file bytes, the log and the
 * last chunk offset. Headers are first gathered as sites, from the raw file or from the positions
 * of video payload, and PatchSites then merges the target into them. A site holds the file
 * position of each of its eight word bytes, so a header split between packets is patched in the
 * same way as a whole one.
 */
#include "reference.h"

#include "engine/walk.h"
#include "engine/walk.h"
#include "testutil.h"

#include <algorithm>
#include <string.h>

bool RefIsSeqStart(const uint8_t *p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3;
}

// Big-endian: the first byte ends up in bits 56 to 63. Eight bytes must be readable at p.
uint64_t RefReadWord(const uint8_t *p)
{
    uint64_t word = 0;
    for (int i = 0; i < 8; i++)
        word = word * 256 + p[i];
    return word;
}

// The height is the low four bits of the second byte and all of the third: a word beginning 2D 02
// 40 gives 0x240, 576.
uint32_t RefHeight(uint64_t word)
{
    return (uint32_t)(word >> 40) & 0xFFF;
}

// The upper 50 bits come from target, the low 14 stay as found: six whole bytes and the top two
// bits of the seventh are replaced.
uint64_t RefMerge(uint64_t found, uint64_t target)
{
    const uint64_t fromTarget = ~(uint64_t)0 << 14;
    return (target & fromTarget) | (found & ~fromTarget);
}

// In an unbroken header the last word byte lies 4 + 7 = 11 bytes after the start; packet bytes in
// between make it more.
bool IsCut(const SeqSite &site)
{
    return site.pos[7] - site.start != 11;
}

// The caller must make sure that start + 12 does not pass the end of the file.
SeqSite SiteAt(const Bytes &file, uint64_t start)
{
    SeqSite site;
    site.start = start;
    for (uint64_t i = 0; i < 8; i++)
        site.pos.push_back(start + 4 + i);
    site.word = RefReadWord(&file[start + 4]);
    return site;
}

// Reads the word from the site, not from out: overlapping headers each
// merge what the original held.
static void WriteMerged(Bytes &out, const SeqSite &site, uint64_t target)
{
    uint64_t merged = RefMerge(site.word, target);
    for (int i = 0; i < 8; i++)
        out[site.pos[i]] = (uint8_t)(merged >> (56 - 8 * i));
}

Bytes MergeHeaders(const Bytes &file, const std::vector<SeqSite> &sites, uint64_t target)
{
    Bytes out = file;
    for (const SeqSite &site : sites)
        WriteMerged(out, site, target);
    return out;
}

Bytes MergeHeadersAt(const Bytes &file, const std::vector<uint64_t> &starts, uint64_t target)
{
    std::vector<SeqSite> sites;
    for (uint64_t start : starts)
        sites.push_back(SiteAt(file, start));
    return MergeHeaders(file, sites, target);
}

SitePatch PatchSites(const Bytes &file, const std::vector<SeqSite> &sites, uint64_t target,
                     bool entire)
{
    SitePatch patch;
    patch.file = file;
    if (sites.empty())
        return patch;
    // The first site sets the height that the others must match. It always matches itself, so
    // without entire exactly that site is patched and nothing is logged.
    uint32_t height = RefHeight(sites[0].word);
    for (const SeqSite &site : sites) {
        if (RefHeight(site.word) != height) {
            patch.log.push_back(Format("Offset %08llX:", (unsigned long long)site.start));
            patch.log.push_back(Format("Seq. Header with wrong resolution %d != %d", (int)height,
                                       (int)RefHeight(site.word)));
            continue;
        }
        WriteMerged(patch.file, site, target);
        // This is the position of the first word byte, four past the start code; ElementaryRun
        // takes the 4 off again.
        patch.ranges.push_back(site.pos[0]);
        patch.patched++;
        if (!entire)
            break;
    }
    return patch;
}

std::vector<SeqSite> ElementaryHeaders(const Bytes &file)
{
    std::vector<SeqSite> sites;
    const size_t size = file.size();
    const uint8_t *base = file.data();
    // Every B3 with three bytes before it and eight after it, in order.
    for (size_t k = 3; k + 9 <= size;) {
        // The length stops the search at index size - 9, the last B3 with eight bytes after it. In
        // a 12-byte file only index 3 is looked at.
        const uint8_t *b3 = (const uint8_t *)memchr(base + k, 0xB3, size - 8 - k);
        if (!b3)
            break;
        // The search resumes just after this B3, not after the whole header, so a header that
        // overlaps this one is found too.
        k = (size_t)(b3 - base) + 1;
        if (RefIsSeqStart(b3 - 3))
            sites.push_back(SiteAt(file, k - 4));
    }
    return sites;
}

// Chunk k begins at k * (CHUNK_SIZE - CHUNK_OVERLAP) and tests the start
// positions before the next one's.
static const uint64_t CHUNK_STEP = CHUNK_SIZE - CHUNK_OVERLAP;

uint64_t LastChunkOffset(uint64_t size)
{
    // The last read is the first one that comes back short.
    uint64_t offset = 0;
    // A read that exactly fills the chunk does not yet show the end, hence <=: a file of
    // CHUNK_SIZE bytes still has a second chunk at CHUNK_STEP.
    while (offset + CHUNK_SIZE <= size)
        offset += CHUNK_STEP;
    return offset;
}

RefRun ElementaryRun(const Bytes &original, uint64_t target, bool entire, const std::string &path)
{
    RefRun run;
    run.file = original;
    run.log.push_back("");
    run.log.push_back("Scan [" + path + "]...");
    uint64_t size = original.size();
    if (size < 8) {
        run.log.push_back("File " + path + " is not a valid MPEG2 File!");
        return run;
    }
    run.scanned = true;
    SitePatch patch = PatchSites(original, ElementaryHeaders(original), target, entire);
    run.file = patch.file;
    run.log.insert(run.log.end(), patch.log.begin(), patch.log.end());
    run.ranges = patch.ranges;
    run.patched = patch.patched;
    // Without entire, a file that has no header falls through to the byte count, as a full scan
    // does.
    if (!entire && patch.patched) {
        // Ends in the chunk that found the header.
        run.log.push_back("Patch completed");
        // The division rounds the header's start down to its chunk: a start at CHUNK_STEP - 1
        // gives 0, one at CHUNK_STEP gives CHUNK_STEP.
        run.lastChunkOffset = (patch.ranges[0] - 4) / CHUNK_STEP * CHUNK_STEP;
        return run;
    }
    run.log.push_back(Format("%llu bytes scanned", (unsigned long long)size));
    run.lastChunkOffset = LastChunkOffset(size);
    return run;
}

std::vector<SeqSite> VideoHeaders(const Bytes &file, const Positions &video,
                                  const std::vector<size_t> &gaps)
{
    std::vector<SeqSite> sites;
    // j counts payload bytes, not file offsets, so twelve neighbours here may lie in different
    // packets.
    for (size_t j = 0; j + 12 <= video.size(); j++) {
        bool spansGap = false;
        // A header may not join bytes from both sides of a gap. With a gap at 20, starts 9 to 19
        // are dropped, while 8 ends just before it and 20 begins after it.
        for (size_t gap : gaps)
            spansGap = spansGap || (j < gap && j + 12 > gap);
        if (spansGap)
            continue;
        if (file[video[j]] != 0x00 || file[video[j + 1]] != 0x00 || file[video[j + 2]] != 0x01 ||
            file[video[j + 3]] != 0xB3)
            continue;
        SeqSite site;
        site.start = video[j];
        uint8_t bytes[8];
        for (int i = 0; i < 8; i++) {
            site.pos.push_back(video[j + 4 + i]);
            bytes[i] = file[video[j + 4 + i]];
        }
        site.word = RefReadWord(bytes);
        sites.push_back(site);
    }
    return sites;
}

std::vector<SeqSite> TrackHeaders(const Bytes &file, const std::vector<VideoTrack> &tracks)
{
    std::vector<SeqSite> sites;
    for (const VideoTrack &track : tracks) {
        std::vector<SeqSite> more = VideoHeaders(file, track.pos, track.gaps);
        sites.insert(sites.end(), more.begin(), more.end());
    }
    // Orders the headers of all tracks by where their last byte lies, that is, by when a
    // front-to-back read completes them. PatchSites depends on this order, as its first site sets
    // the height and may be the only one patched.
    std::stable_sort(sites.begin(), sites.end(),
                     [](const SeqSite &a, const SeqSite &b) { return a.pos[7] < b.pos[7]; });
    return sites;
}

Bytes ExpectedPatch(const Bytes &file, const std::vector<VideoTrack> &tracks, uint64_t target,
                    bool entire)
{
    return PatchSites(file, TrackHeaders(file, tracks), target, entire).file;
}

Bytes ExpectedPatch(const Bytes &file, const Positions &video, uint64_t target, bool entire,
                    const std::vector<size_t> &gaps)
{
    return ExpectedPatch(file, {VideoTrack{video, gaps}}, target, entire);
}
