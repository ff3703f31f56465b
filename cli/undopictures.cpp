// Undo's check of a pulldown's section: every byte of every range must be
// one the picture layer's walk finds bits a pulldown writes in (of the
// stream recorded), each change within those bits, and the file byte its
// old or new value.
#include "cli/undoranges.h"

#include "cli/recordapply.h"
#include "engine/pulldown.h"

#include <algorithm>

struct PictureCheck {
    uint64_t ranges;
    bool changed;  // a byte is neither old nor new
    bool outside;  // a change outside the bits
    uint64_t at;
    PlanChunkFn chunk;
    void *ctx;
};

static void PictureBits(void *ctx, uint64_t pos, uint8_t mask, uint8_t value)
{
    PictureCheck &c = *(PictureCheck *)ctx;
    SortedRange *end = Sorted + c.ranges;
    SortedRange *r = std::upper_bound(Sorted, end, pos,
                                      [](uint64_t p, const SortedRange &s) { return p < s.pos; });
    if (r == Sorted || pos >= (r - 1)->pos + (r - 1)->length)
        return;
    r--;
    uint32_t j = (uint32_t)(pos - r->pos);
    if ((r->oldBytes[j] ^ r->newBytes[j]) & ~mask) {
        if (!c.outside)
            c.at = pos;
        c.outside = true;
    }
    if (value != r->oldBytes[j] && value != r->newBytes[j] && !c.changed) {
        c.changed = true;
        if (!c.outside)
            c.at = pos;
    }
    r->found |= (uint8_t)(1u << j);
}

static void PictureChunk(void *ctx, uint64_t offset, const uint8_t *buf, uint32_t n)
{
    PictureCheck &c = *(PictureCheck *)ctx;
    c.chunk(c.ctx, offset, buf, n);
}

int CheckPictureRanges(FileHandle file, const SectionBody &sb, const char *name, uint8_t *buffer,
                       PlanChunkFn chunk, void *ctx, ScanResult *result)
{
    if (sb.ranges > SORTED_RANGES_MAX) {
        Tell(name, "the undo record has %llu byte ranges, more than %u; nothing written",
             (unsigned long long)sb.ranges, (unsigned)SORTED_RANGES_MAX);
        return UNDO_FILE_REFUSED;
    }
    PictureCheck c = {sb.ranges, false, false, 0, chunk, ctx};
    WalkPulldownBits(file, buffer, PictureBits, PictureChunk, &c, result);
    if (c.outside) {
        Tell(name, "the undo record's range at offset %llu changes bits a pulldown never "
                   "writes; the record is refused, nothing written", (unsigned long long)c.at);
        return UNDO_RECORD_REFUSED;
    }
    for (uint64_t i = 0; i < sb.ranges; i++)
        if (Sorted[i].found != (uint8_t)((1u << Sorted[i].length) - 1)) {
            Tell(name, "the undo record's range at offset %llu is not in the bits of the "
                       "picture layer a pulldown writes; the record is refused, nothing written",
                 (unsigned long long)Sorted[i].pos);
            return UNDO_RECORD_REFUSED;
        }
    if (c.changed) {
        Tell(name, "the bytes at offset %llu are neither those before nor after the "
                   "pulldown: the file changed since; nothing written", (unsigned long long)c.at);
        return UNDO_FILE_REFUSED;
    }
    return UNDO_DONE;
}
