/*
 * Decodes a sequence header, with whatever extensions follow it, into one flat SeqDescription, and
 * holds the code tables for aspect ratio and frame rate. DescribeSite picks the route by how many
 * bytes the walk handed over: DescribeSequence locates and reads the extensions, DescribeWord
 * makes do with the header word. Both fill a SeqValues and end in Describe, which does the
 * decoding.
 */
#include "engine/seqdesc.h"

#include <string.h>

// AspectMeaningOf takes a null display name as reserved in MPEG-2, so naming an entry also changes
// how its code is classed.
const AspectEntry AspectTable[16] = {
    {nullptr, 0.0},    {"1:1", 1.0},      {"4:3", 0.6735},  {"16:9", 0.7031},
    {"2.21:1", 0.7615}, {nullptr, 0.8055}, {nullptr, 0.8437}, {nullptr, 0.8935},
    {nullptr, 0.9157}, {nullptr, 0.9815}, {nullptr, 1.0255}, {nullptr, 1.0695},
    {nullptr, 1.0950}, {nullptr, 1.1575}, {nullptr, 1.2015}, {nullptr, 0.0},
};

// The same code means different things by version: 3 is the display ratio 16:9 in MPEG-2 and the
// pel ratio 0.7031 in MPEG-1. Code 0 is forbidden even when the version is unknown.
int AspectMeaningOf(uint32_t code, int mpeg)
{
    code &= 15;
    if (code == 0)
        return ASPECT_FORBIDDEN;
    if (mpeg == 2)
        return AspectTable[code].display ? ASPECT_DISPLAY : ASPECT_RESERVED;
    if (mpeg == 1)
        return code == 15 ? ASPECT_RESERVED : ASPECT_PEL;
    return ASPECT_UNKNOWN;
}

// Codes 9 to 15 have no initializer and so are 0/0 with a null name; a zero den marks them as
// reserved.
const FrameRateEntry FrameRateTable[16] = {
    {0, 1, nullptr},      {24000, 1001, "23.976"}, {24, 1, "24"}, {25, 1, "25"},
    {30000, 1001, "29.97"}, {30, 1, "30"},        {50, 1, "50"}, {60000, 1001, "59.94"},
    {60, 1, "60"},
};

double FrameRateValue(uint32_t code)
{
    const FrameRateEntry &r = FrameRateTable[code & 15];
    return r.den ? (double)r.num / r.den : 0.0;
}

// Compares num and den as they stand, without reducing: 30/1 gives 5, but 60/2 gives 0.
uint32_t FrameRateCodeOf(uint32_t num, uint32_t den)
{
    for (uint32_t code = 1; code < FRAME_RATE_CODES; code++)
        if (FrameRateTable[code].num == num && FrameRateTable[code].den == den)
            return code;
    return 0;
}

static void Describe(const SeqValues &v, SeqDescription *d)
{
    // Fields of an absent extension or colour description are not set below and keep this zero.
    memset(d, 0, sizeof *d);
    d->values = v;
    d->mpeg = v.layout.mpeg;
    d->width = FullWidth(v);
    d->height = FullHeight(v);
    d->aspectCode = GetField(v.word, FIELD_ASPECT);
    d->aspect = AspectMeaningOf(d->aspectCode, d->mpeg);
    d->frameRateCode = GetField(v.word, FIELD_FRAME_RATE);
    // Indexed without a mask, so the field must stay within 0 to 15.
    const FrameRateEntry &rate = FrameRateTable[d->frameRateCode];
    d->frameRateNum = rate.num;
    d->frameRateDen = rate.den;
    d->bitRate = FullBitRate(v);
    d->vbv = FullVbv(v);
    d->vbvBits = (uint64_t)d->vbv * VBV_UNIT_BITS;
    if (v.layout.seqExt) {
        SeqExtWord e = v.seqExt;
        d->seqExt = true;
        d->profileLevel = GetField(e, EXT_PROFILE_LEVEL);
        d->progressive = GetField(e, EXT_PROGRESSIVE) != 0;
        d->chroma = GetField(e, EXT_CHROMA);
        d->widthExt = GetField(e, EXT_WIDTH_EXT);
        d->heightExt = GetField(e, EXT_HEIGHT_EXT);
        d->bitRateExt = GetField(e, EXT_BIT_RATE_EXT);
        d->vbvExt = GetField(e, EXT_VBV_EXT);
        d->lowDelay = GetField(e, EXT_LOW_DELAY) != 0;
        d->frameRateExtN = GetField(e, EXT_FRAME_RATE_N);
        d->frameRateExtD = GetField(e, EXT_FRAME_RATE_D);
        // frame_rate = frame_rate_value * (n + 1) / (d + 1) (ISO/IEC 13818-2 6.3.3)
        d->frameRateNum *= d->frameRateExtN + 1;
        // The fraction is not reduced: 60000/1001 with n = 0 and d = 1 becomes 60000/2002. A
        // reserved 0/0 stays 0/0.
        d->frameRateDen *= d->frameRateExtD + 1;
    }
    if (v.layout.display) {
        d->display = true;
        d->colour = HasColour(v);
        d->videoFormat = GetField(v.display, DISP_VIDEO_FORMAT);
        if (d->colour) {
            d->primaries = DisplayValue(v, DISP_PRIMARIES);
            d->transfer = DisplayValue(v, DISP_TRANSFER);
            d->matrix = DisplayValue(v, DISP_MATRIX);
        }
        d->displayWidth = DisplayValue(v, DISP_WIDTH);
        d->displayHeight = DisplayValue(v, DISP_HEIGHT);
    }
}

void DescribeSequence(const uint8_t *site, uint32_t n, SeqDescription *d)
{
    SeqLayout layout;
    SeqValues v;
    LocateExtensions(site, n, true, &layout);
    ReadSeqValues(site, n, layout, &v);
    Describe(v, d);
}

void DescribeWord(SeqHeaderWord word, SeqDescription *d)
{
    SeqValues v;
    // The zeroed layout says version 0 and no extensions, so Describe skips both blocks and a
    // nonzero aspect code comes out as ASPECT_UNKNOWN.
    memset(&v, 0, sizeof v);
    v.word = word;
    v.layout.end = SEQ_SITE_BYTES;
    Describe(v, d);
}

void DescribeSite(const HeaderSite &site, SeqDescription *d)
{
    // A shorter site does not hold a whole header, so the word is read from site.bytes instead.
    if (site.siteLen >= SEQ_SITE_BYTES)
        DescribeSequence(site.site, site.siteLen, d);
    else
        DescribeWord(ReadSeqWord(site.bytes), d);
}
