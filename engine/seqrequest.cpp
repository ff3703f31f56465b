#include "engine/seqrequest.h"

#include <string.h>

int LineFamily(uint32_t height)
{
    if (height == 288 || height == 576)
        return LINES_625;
    if (height == 240 || height == 480)
        return LINES_525;
    return LINES_OTHER;
}

uint32_t Mpeg1AspectFor(uint32_t mpeg2Code, uint32_t height)
{
    if (mpeg2Code == 1)
        return 1;
    static const struct {
        int family;
        uint32_t fourThree, sixteenNine;
    } map[] = {{LINES_625, 8, 3}, {LINES_525, 12, 6}};
    for (const auto &m : map)
        if (m.family == LineFamily(height))
            return mpeg2Code == 2 ? m.fourThree : mpeg2Code == 3 ? m.sixteenNine : 0;
    return 0;
}

// The request as the run takes it: the header word's fields and the
// extension values, each value setting the bits it needs in both.
static void Encode(const SeqRequest &r, SeqPlan *plan)
{
    SeqHeaderWord &word = plan->word;
    ExtTarget &ext = plan->ext;
    if (r.set & SET_WIDTH) {
        word = SetField(word, FIELD_WIDTH, r.width);
        plan->fields |= PATCH_WIDTH;
    }
    if (r.set & SET_HEIGHT) {
        word = SetField(word, FIELD_HEIGHT, r.height);
        plan->fields |= PATCH_HEIGHT;
    }
    if (r.set & SET_ASPECT) {
        word = SetField(word, FIELD_ASPECT, r.aspect);
        plan->fields |= PATCH_ASPECT;
    }
    if (r.set & SET_FRAME_RATE) {
        word = SetField(word, FIELD_FRAME_RATE, r.frameRate);
        plan->fields |= PATCH_FRAME_RATE;
        ext.fields |= EXT_SET_FRAME_RATE;  // the extension's n/d to 0: the code's own rate
    }
    if (r.set & SET_BIT_RATE) {
        uint32_t low = 0;
        SplitBitRate(r.bitRate, &low, &ext.bitRateExt);
        word = SetField(word, FIELD_BIT_RATE, low);
        plan->fields |= PATCH_BIT_RATE;
        ext.fields |= EXT_SET_BIT_RATE;
    }
    if (r.set & SET_VBV) {
        ext.vbv = r.vbv;
        ext.fields |= EXT_SET_VBV;
    }
    if (r.set & SET_DISPLAY) {
        ext.displayWidth = r.displayWidth;
        ext.displayHeight = r.displayHeight;
        ext.fields |= EXT_SET_DISPLAY;
    }
    if (r.set & SET_COLOUR) {
        ext.primaries = r.primaries;
        ext.transfer = r.transfer;
        ext.matrix = r.matrix;
        ext.fields |= EXT_SET_COLOUR;
    }
    if (r.set & SET_VIDEO_FORMAT) {
        ext.videoFormat = r.videoFormat;
        ext.fields |= EXT_SET_VIDEO_FORMAT;
    }
}

// MPEG-1 has no extensions: its values are the header's alone, and its
// aspect code is a pel aspect ratio.
static int Mpeg1Refusal(const SeqRequest &r, SeqPlan *plan)
{
    if ((r.set & SET_ASPECT) && r.aspectByRatio) {
        plan->mpeg1Aspect = Mpeg1AspectFor(r.aspect, plan->height);
        if (plan->mpeg1Aspect == 0)
            return REQUEST_MPEG1_ASPECT_LINES;
        plan->word = SetField(plan->word, FIELD_ASPECT, plan->mpeg1Aspect);
    }
    if ((r.set & SET_BIT_RATE) && plan->ext.bitRateExt)
        return REQUEST_MPEG1_BIT_RATE;
    if ((r.set & SET_VBV) && !InRange(r.vbv, RANGE_VBV_MPEG1))
        return REQUEST_MPEG1_VBV;
    if (r.set & (SET_DISPLAY | SET_COLOUR | SET_VIDEO_FORMAT))
        return REQUEST_MPEG1_DISPLAY;
    return REQUEST_OK;
}

// MPEG-2 (or a version not told): values whose high bits live in the
// sequence extension need one, and the display values the first header's
// display extension; neither is ever added in place.
static int Mpeg2Refusal(const SeqRequest &r, const SeqDescription &first, const SeqPlan &plan)
{
    if ((r.set & SET_ASPECT) && AspectTable[r.aspect & 15].display == nullptr)
        return first.mpeg == 2 ? REQUEST_ASPECT_RESERVED : REQUEST_ASPECT_UNTOLD;
    if ((r.set & (SET_DISPLAY | SET_COLOUR | SET_VIDEO_FORMAT)) && !first.display)
        return REQUEST_NO_DISPLAY;
    if ((r.set & SET_COLOUR) && !first.colour)
        return REQUEST_NO_COLOUR;
    if (!first.seqExt && (r.set & SET_VBV) && r.vbv > VBV_MAX_MPEG1)
        return REQUEST_NO_SEQ_EXT_VBV;
    if (!first.seqExt && (r.set & SET_BIT_RATE) && plan.ext.bitRateExt)
        return REQUEST_NO_SEQ_EXT_BIT_RATE;
    return REQUEST_OK;
}

void PlanRequest(const SeqRequest &request, const SeqDescription &first, SeqPlan *plan)
{
    memset(plan, 0, sizeof *plan);
    Encode(request, plan);
    plan->height = (request.set & SET_HEIGHT) ? request.height : first.height;
    plan->refusal = first.mpeg == 1 ? Mpeg1Refusal(request, plan)
                                    : Mpeg2Refusal(request, first, *plan);
}
