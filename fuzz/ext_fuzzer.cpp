// Patch runs with extension values on arbitrary files of any kind, through
// the real POSIX file layer. Each header the run tells (with the bytes
// through its extensions) must hold the file's own bytes at the positions
// told; the file afterwards must be the original with those sites' parts
// (header, sequence extension, display extension) that change written in
// the order told (the header alone where none changes); and within a site no bit outside the fields asked may
// change: no byte outside the fields of the selected headers and their
// extensions is ever written.
#include "fuzz_input.h"

#include "engine/run.h"
#include "engine/seqext.h"

#include <string.h>
#include <vector>

static MemFile FuzzFile;

struct ToldSite {
    std::vector<uint64_t> pos;
    Bytes bytes, patched;
};

static void OnSite(void *ctx, const HeaderSite &site, uint64_t, const uint8_t *patched, uint32_t)
{
    ToldSite told;
    told.pos.assign(site.sitePos, site.sitePos + site.siteLen);
    told.bytes.assign(site.site, site.site + site.siteLen);
    told.patched.assign(patched, patched + site.siteLen);
    FUZZ_CHECK(site.siteLen >= SEQ_SITE_BYTES && site.siteLen <= EXT_SITE_MAX, "site of %u bytes",
               site.siteLen);
    FUZZ_CHECK(site.sitePos[0] == site.start, "site at %llu, start %llu",
               (unsigned long long)site.sitePos[0], (unsigned long long)site.start);
    ((std::vector<ToldSite> *)ctx)->push_back(told);
}

static void Mark(uint8_t *mask, uint32_t at, uint32_t bytes, SeqField field)
{
    for (uint32_t i = 0; i < bytes; i++) {
        int shift = 56 - 8 * (int)i;  // the byte's place in the top-aligned word
        uint64_t bits = field.mask << field.shift;
        mask[at + i] |= (uint8_t)(shift >= 0 ? bits >> shift : bits << -shift);
    }
}

// The bits of a site a patch may change: the header's fields asked, and in
// the extensions located, those of the values asked.
static void AllowedBits(const Bytes &site, uint32_t fields, const ExtTarget &ext, uint8_t *mask)
{
    memset(mask, 0, EXT_SITE_MAX);
    for (int f = 0; f < 5; f++)
        if (fields & (1u << f))
            Mark(mask, 4, 8, PATCHED_FIELDS[f]);
    if (ext.fields & EXT_SET_VBV)
        Mark(mask, 4, 8, FIELD_VBV);
    SeqLayout layout;
    LocateExtensions(site.data(), (uint32_t)site.size(), true, &layout);
    if (layout.seqExt) {
        if (ext.fields & EXT_SET_FRAME_RATE)
            Mark(mask, layout.seqExt, SEQ_EXT_BYTES, EXT_FRAME_RATE_EXT);
        if (ext.fields & EXT_SET_BIT_RATE)
            Mark(mask, layout.seqExt, SEQ_EXT_BYTES, EXT_BIT_RATE_EXT);
        if (ext.fields & EXT_SET_VBV)
            Mark(mask, layout.seqExt, SEQ_EXT_BYTES, EXT_VBV_EXT);
    }
    if (layout.display) {
        bool colour = layout.displayBytes == DISPLAY_EXT_BYTES_COLOUR;
        if (ext.fields & EXT_SET_VIDEO_FORMAT)
            Mark(mask, layout.display, layout.displayBytes, DISP_VIDEO_FORMAT);
        if (ext.fields & EXT_SET_DISPLAY) {
            Mark(mask, layout.display, layout.displayBytes, DisplayField(DISP_WIDTH, colour));
            Mark(mask, layout.display, layout.displayBytes, DisplayField(DISP_HEIGHT, colour));
        }
        if ((ext.fields & EXT_SET_COLOUR) && colour) {
            Mark(mask, layout.display, layout.displayBytes, DISP_PRIMARIES);
            Mark(mask, layout.display, layout.displayBytes, DISP_TRANSFER);
            Mark(mask, layout.display, layout.displayBytes, DISP_MATRIX);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool made = MemFileCreate(&FuzzFile, "ext");
    if (!made)
        return 0;
    InputReader in = {data, size, 0};
    uint8_t flags = in.Byte();
    ExtTarget ext = {};
    ext.fields = in.Byte() & 63;
    if (ext.fields == 0)
        ext.fields = EXT_SET_DISPLAY;
    ext.bitRateExt = in.Uint(2) & 0xFFF;
    ext.vbv = in.Uint(3) & VBV_MAX_MPEG2;
    ext.displayWidth = in.Uint(2) & 0x3FFF;
    ext.displayHeight = in.Uint(2) & 0x3FFF;
    ext.primaries = in.Byte();
    ext.transfer = in.Byte();
    ext.matrix = in.Byte();
    ext.videoFormat = in.Byte() & 7;
    SeqHeaderWord target = (uint64_t)in.Uint(4) << 32 | in.Uint(4);
    uint32_t fields = in.Byte() & PATCH_ALL_FIELDS;
    Bytes original = ExpandStreamFile(in);
    if (!MemFileSet(&FuzzFile, original))
        return 0;

    std::vector<ToldSite> told;
    RunRequest request = {FuzzFile.path, target, fields, (flags & 1) != 0, true, false, nullptr,
                          ext, nullptr, false};
    RunObserver observer = {nullptr, nullptr, nullptr, &told, OnSite};
    PatchSummary summary;
    PatchStream(request, observer, &summary);
    Bytes after = MemFileGet(&FuzzFile);
    FUZZ_CHECK(after.size() == original.size(), "size %zu became %zu", original.size(),
               after.size());

    Bytes expected = original;
    uint8_t mask[EXT_SITE_MAX];
    for (size_t k = 0; k < told.size(); k++) {
        const ToldSite &s = told[k];
        AllowedBits(s.bytes, fields, ext, mask);
        for (size_t i = 0; i < s.pos.size(); i++) {
            // A site read from the file past its chunk may hold the write of
            // an earlier site it overlaps (a start code inside that one's
            // field bytes, which no valid stream has): either is the file's.
            FUZZ_CHECK(s.pos[i] < original.size() &&
                           (original[s.pos[i]] == s.bytes[i] || expected[s.pos[i]] == s.bytes[i]),
                       "site %zu byte %zu at %llu is not the file's", k, i,
                       (unsigned long long)s.pos[i]);
            FUZZ_CHECK(i == 0 || s.pos[i] > s.pos[i - 1], "site %zu positions out of order", k);
            FUZZ_CHECK(((s.bytes[i] ^ s.patched[i]) & ~mask[i]) == 0,
                       "site %zu byte %zu: %02X -> %02X outside the fields asked", k, i,
                       s.bytes[i], s.patched[i]);
        }
        SeqLayout layout;
        LocateExtensions(s.bytes.data(), (uint32_t)s.bytes.size(), true, &layout);
        const uint32_t parts[3][2] = {{4, SEQ_HEADER_BYTES},
                                      {layout.seqExt, layout.seqExt ? (uint32_t)SEQ_EXT_BYTES : 0},
                                      {layout.display, layout.displayBytes}};
        bool changed = false;
        for (const auto &part : parts)
            if (part[1] && memcmp(&s.bytes[part[0]], &s.patched[part[0]], part[1]) != 0) {
                changed = true;
                for (uint32_t i = part[0]; i < part[0] + part[1]; i++)
                    expected[s.pos[i]] = s.patched[i];
            }
        // A header that holds the target already is written all the same, as
        // the eight-byte run writes it: over a header it overlaps (a start
        // code inside an earlier header's bytes) its own bytes come back.
        if (!changed)
            for (uint32_t i = 4; i < SEQ_SITE_BYTES; i++)
                expected[s.pos[i]] = s.patched[i];
    }
    if (summary.ending == PATCH_FAILED)
        return 0;  // a refused kind: nothing written
    for (size_t i = 0; i < after.size(); i++)
        FUZZ_CHECK(after[i] == expected[i], "byte %zu is %02X, expected %02X (was %02X)", i,
                   after[i], expected[i], original[i]);
    FUZZ_CHECK(request.entire || told.size() <= 1, "%zu sites in first-header mode", told.size());
    return 0;
}
