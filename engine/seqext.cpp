/*
 * Finds the extensions that follow a sequence header, rewrites chosen bit fields of the header and
 * extensions in place, and reads the values back. LocateExtensions turns raw bytes into a
 * SeqLayout of indexes counted from the start code. The patching, masking and reading functions
 * take that layout instead of parsing again, so it must describe the same bytes they are given.
 * Each of them checks the layout's indexes against its own n, so a site shorter than the one
 * located loses an extension and is not overrun. No state is kept between calls.
 */
#include "engine/seqext.h"

#include <string.h>

// Index of the first byte after any zero stuffing from at: the 00 00 01 of
// a start code, or where the bytes end.
static uint32_t SkipStuffing(const uint8_t *p, uint32_t at, uint32_t n)
{
    // Four bytes 00 00 00 01 advance at by one, leaving it on 00 00 01. An at already past n comes
    // back unchanged, so callers test the bounds afterwards.
    while (at + 3 <= n && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 0)
        at++;
    return at;
}

static bool IsStartCodeAt(const uint8_t *p, uint32_t at)
{
    return p[at] == 0x00 && p[at + 1] == 0x00 && p[at + 2] == 0x01;
}

// An extension start code with this identifier: needs five bytes at at.
static bool IsExtensionAt(const uint8_t *p, uint32_t at, uint32_t id)
{
    return IsStartCodeAt(p, at) && p[at + 3] == EXTENSION_START_CODE && (p[at + 4] >> 4) == id;
}

static bool Locate(const uint8_t *site, uint32_t n, bool atEnd, SeqLayout *layout);

bool LocateExtensions(const uint8_t *site, uint32_t n, bool atEnd, SeqLayout *layout)
{
    if (n > EXT_SITE_MAX)
        n = EXT_SITE_MAX;
    bool told = Locate(site, n, atEnd, layout);
    // Zero marks an answer that depended on where the bytes ended, so all n of them count as seen.
    if (layout->seen == 0 || layout->seen > n)
        layout->seen = n;  // told at the end of the bytes
    return told;
}

// The walk of LocateExtensions; seen set where a start code told the end.
static bool Locate(const uint8_t *site, uint32_t n, bool atEnd, SeqLayout *layout)
{
    memset(layout, 0, sizeof *layout);
    layout->end = SEQ_SITE_BYTES;
    // A full window counts as the end: no further bytes would be looked at, so asking for more
    // could never settle the answer.
    if (n >= EXT_SITE_MAX) {
        n = EXT_SITE_MAX;
        atEnd = true;
    }
    if (n < SEQ_SITE_BYTES)
        return atEnd;
    SeqHeaderWord word = ReadSeqWord(site + 4);
    uint32_t at = SEQ_SITE_BYTES;
    bool nonIntra = GetField(word, FIELD_LOAD_NON_INTRA) != 0;
    if (GetField(word, FIELD_LOAD_INTRA)) {
        at += 64;
        if (n < at)
            return atEnd;
        // With an intra matrix at is now 76, and the flag is the lowest bit of site[75]. The
        // header word's own lowest bit then belongs to the matrix.
        nonIntra = (site[at - 1] & 1) != 0;  // the bit after the intra matrix
    }
    if (nonIntra)
        at += 64;
    at = SkipStuffing(site, at, n);
    // Five bytes are the start code, its code byte and the byte holding the identifier. This also
    // catches an at that the second matrix carried past n.
    if (at + 5 > n)
        return atEnd;
    layout->seen = at + 5;
    if (!IsStartCodeAt(site, at))
        return true;  // mpeg 0: not what a header is followed by
    uint8_t code = site[at + 3];
    if (!IsExtensionAt(site, at, EXT_ID_SEQUENCE)) {
        // A system start code means the bytes of a container, not the
        // stream's: they do not tell.
        layout->mpeg = code < 0xB9 ? 1 : 0;
        return true;
    }
    // Back to zero while the extension's body may still be cut off, so that an early return
    // reports n.
    layout->seen = 0;
    if (at + 4 + SEQ_EXT_BYTES > n)
        return atEnd;
    layout->mpeg = 2;
    // With no matrices or stuffing the start code is at 12, so seqExt is 16 and end is 22.
    layout->seqExt = at + 4;
    layout->end = at + 4 + SEQ_EXT_BYTES;
    layout->seen = 0;
    at = SkipStuffing(site, layout->end, n);
    if (at + 5 > n)
        return atEnd;
    layout->seen = at + 5;
    if (!IsExtensionAt(site, at, EXT_ID_DISPLAY))
        return true;
    layout->seen = 0;
    // The identifier byte's lowest bit is the colour description flag, which decides the length
    // before the rest is read.
    uint32_t bytes = (site[at + 4] & 1) ? DISPLAY_EXT_BYTES_COLOUR : DISPLAY_EXT_BYTES_PLAIN;
    if (at + 4 + bytes > n)
        return atEnd;
    layout->display = at + 4;
    layout->displayBytes = bytes;
    layout->end = layout->seen = at + 4 + bytes;
    return true;
}

uint32_t PatchSeqSite(uint8_t *site, uint32_t n, const SeqLayout &layout, SeqHeaderWord target,
                      uint32_t fields, const ExtTarget &ext)
{
    uint32_t notes = 0;
    if (n < SEQ_SITE_BYTES)
        return notes;
    SeqHeaderWord word = MergeSeqWord(ReadSeqWord(site + 4), target, fields);
    // The size is split at bit 10: 1500 puts 476 here and 1 in the extension, as 1024 + 476.
    if (ext.fields & EXT_SET_VBV)
        word = SetField(word, FIELD_VBV, ext.vbv & FIELD_VBV.mask);
    WriteSeqWord(word, site + 4);

    if (ext.fields & EXT_SET_IN_SEQ_EXT) {
        if (layout.seqExt && layout.seqExt + SEQ_EXT_BYTES <= n) {
            SeqExtWord e = ReadExtWord(site + layout.seqExt, SEQ_EXT_BYTES);
            if (ext.fields & EXT_SET_FRAME_RATE) {
                // Tested before the clearing below, which would otherwise hide that the stream had
                // a rate of its own.
                if (GetField(e, EXT_FRAME_RATE_N) || GetField(e, EXT_FRAME_RATE_D))
                    notes |= NOTE_RATE_EXT_CLEARED;
                e = SetField(SetField(e, EXT_FRAME_RATE_N, 0), EXT_FRAME_RATE_D, 0);
            }
            if (ext.fields & EXT_SET_BIT_RATE)
                e = SetField(e, EXT_BIT_RATE_EXT, ext.bitRateExt);
            if (ext.fields & EXT_SET_VBV)
                e = SetField(e, EXT_VBV_EXT, ext.vbv >> 10);
            WriteExtWord(e, site + layout.seqExt, SEQ_EXT_BYTES);
        } else if (ext.fields & (EXT_SET_BIT_RATE | EXT_SET_VBV)) {
            // MPEG-1 has no extension: its values are the header's alone.
            if (layout.mpeg != 1)
                notes |= NOTE_NO_SEQ_EXT;
        }
    }

    if (ext.fields & EXT_SET_IN_DISPLAY) {
        // The header and sequence extension are already written by now; only the display values
        // are dropped.
        if (!layout.display || layout.display + layout.displayBytes > n)
            return notes | NOTE_NO_DISPLAY;
        int bytes = (int)layout.displayBytes;
        SeqExtWord d = ReadExtWord(site + layout.display, bytes);
        // The flag is never patched, and it picks the shifts: the width sits at 18 with a colour
        // description and at 42 without.
        bool colour = GetField(d, DISP_COLOUR) != 0;
        if (ext.fields & EXT_SET_VIDEO_FORMAT)
            d = SetField(d, DISP_VIDEO_FORMAT, ext.videoFormat);
        if (ext.fields & EXT_SET_DISPLAY) {
            d = SetField(d, DisplayField(DISP_WIDTH, colour), ext.displayWidth);
            d = SetField(d, DisplayField(DISP_HEIGHT, colour), ext.displayHeight);
        }
        // Without a description those bit positions hold the display sizes, so writing colours
        // would overwrite them.
        if ((ext.fields & EXT_SET_COLOUR) && !colour)
            notes |= NOTE_NO_COLOUR;
        else if (ext.fields & EXT_SET_COLOUR) {
            d = SetField(d, DISP_PRIMARIES, ext.primaries);
            d = SetField(d, DISP_TRANSFER, ext.transfer);
            d = SetField(d, DISP_MATRIX, ext.matrix);
        }
        WriteExtWord(d, site + layout.display, bytes);
    }
    return notes;
}

void PatchableBits(const uint8_t *site, uint32_t n, const SeqLayout &layout, uint8_t *mask)
{
    // Patches one copy with all zeros and one with all ones: a bit that differs is one a patch can
    // reach. Using PatchSeqSite itself keeps the mask in step with what it writes. At most
    // EXT_SITE_MAX bytes of mask are set.
    uint8_t low[EXT_SITE_MAX], high[EXT_SITE_MAX];
    n = n < EXT_SITE_MAX ? n : EXT_SITE_MAX;
    memcpy(low, site, n);
    memcpy(high, site, n);
    uint32_t all = EXT_SET_IN_SEQ_EXT | EXT_SET_IN_DISPLAY;
    ExtTarget zeros = {all, 0, 0, 0, 0, 0, 0, 0, 0};
    ExtTarget ones = {all, 0xFFF, VBV_MAX_MPEG2, 0x3FFF, 0x3FFF, 0xFF, 0xFF, 0xFF, 7};
    PatchSeqSite(low, n, layout, 0, PATCH_ALL_FIELDS, zeros);
    PatchSeqSite(high, n, layout, ~(SeqHeaderWord)0, PATCH_ALL_FIELDS, ones);
    for (uint32_t i = 0; i < n; i++)
        mask[i] = low[i] ^ high[i];
    // frame_rate_extension_n/d are only ever cleared: 0 in both.
    if (layout.seqExt && layout.seqExt + SEQ_EXT_BYTES <= n) {
        // The seven rate bits are added by hand; they all fall in the last of the six bytes, as
        // 0x7F.
        uint8_t rate[SEQ_EXT_BYTES];
        WriteExtWord(EXT_FRAME_RATE_EXT.mask << EXT_FRAME_RATE_EXT.shift, rate, SEQ_EXT_BYTES);
        for (int i = 0; i < SEQ_EXT_BYTES; i++)
            mask[layout.seqExt + (uint32_t)i] |= rate[i];
    }
}

void ReadSeqValues(const uint8_t *site, uint32_t n, const SeqLayout &layout, SeqValues *values)
{
    memset(values, 0, sizeof *values);
    // The copy's index is zeroed below for an extension that does not fit in n, so the Full
    // functions and HasColour treat it as absent.
    values->layout = layout;
    if (n >= SEQ_SITE_BYTES)
        values->word = ReadSeqWord(site + 4);
    if (layout.seqExt && layout.seqExt + SEQ_EXT_BYTES <= n)
        values->seqExt = ReadExtWord(site + layout.seqExt, SEQ_EXT_BYTES);
    else
        values->layout.seqExt = 0;
    if (layout.display && layout.display + layout.displayBytes <= n)
        values->display = ReadExtWord(site + layout.display, (int)layout.displayBytes);
    else
        values->layout.display = values->layout.displayBytes = 0;
}

uint32_t FullWidth(const SeqValues &v)
{
    // A width of 5000 is 904 in the header and 1 in the extension: 4096 + 904.
    uint32_t high = v.layout.seqExt ? GetField(v.seqExt, EXT_WIDTH_EXT) : 0;
    return GetField(v.word, FIELD_WIDTH) | high << 12;
}

uint32_t FullHeight(const SeqValues &v)
{
    uint32_t high = v.layout.seqExt ? GetField(v.seqExt, EXT_HEIGHT_EXT) : 0;
    return GetField(v.word, FIELD_HEIGHT) | high << 12;
}

uint64_t FullBitRate(const SeqValues &v)
{
    // Held in 64 bits because 30 bits of units times 400 overflow 32. An extension of 1 alone adds
    // 262,144 units, or 104,857,600 bit/s.
    uint64_t high = v.layout.seqExt ? GetField(v.seqExt, EXT_BIT_RATE_EXT) : 0;
    return ((uint64_t)GetField(v.word, FIELD_BIT_RATE) | high << 18) * 400u;
}

uint32_t FullVbv(const SeqValues &v)
{
    uint32_t high = v.layout.seqExt ? GetField(v.seqExt, EXT_VBV_EXT) : 0;
    return GetField(v.word, FIELD_VBV) | high << 10;
}
