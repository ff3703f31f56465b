/*
 * Tallies picture-layer units as a walk hands them over, then derives the cadence, film share and
 * shown rate from the totals. SurveyInit must run before the first unit and SurveyFinish after the
 * last, because a GOP's fields are compared with the largest so far only when the GOP is closed.
 */
#include "engine/picsurvey.h"

#include "engine/seqext.h"

#include <string.h>

void SurveyInit(PictureSurvey &survey)
{
    memset(&survey, 0, sizeof survey);
}

static void CloseGop(PictureSurvey &s)
{
    // Strictly greater, so the earliest GOP wins a tie; fields ahead of the first GOP header never
    // compete.
    if (s.inGop && s.gopFields > s.mostGopFields) {
        s.mostGopFields = s.gopFields;
        s.mostGopAt = s.gopAt;
    }
    s.gopFields = 0;
}

void SurveyUnit(void *ctx, const PicUnit &u)
{
    PictureSurvey &s = *(PictureSurvey *)ctx;
    bool ext = u.code == EXTENSION_START_CODE && u.len >= 1;
    uint32_t id = ext ? u.bytes[0] >> 4 : 0;
    // The flag lives for one unit: a sequence extension counts only directly after its sequence
    // header.
    bool afterSeq = s.afterSeq;
    s.afterSeq = false;
    if (u.code == 0xB3 && u.len == SEQ_HEADER_BYTES) {
        if (!s.frameRateCode)
            s.frameRateCode = GetField(ReadSeqWord(u.bytes), FIELD_FRAME_RATE);
        s.afterSeq = true;
    } else if (ext && id == EXT_ID_SEQUENCE && afterSeq && u.len >= SEQ_EXT_BYTES) {
        if (!s.seqExt)
            s.progressiveSequence = GetField(ReadExtWord(u.bytes, SEQ_EXT_BYTES), EXT_PROGRESSIVE);
        s.seqExt = true;
    } else if (u.code == GOP_START_CODE && u.len == GOP_BYTES) {
        CloseGop(s);
        s.inGop = true;
        s.gopAt = u.start;
        s.gops++;
        TimeCode tc = GetTimeCode(ReadExtWord(u.bytes, GOP_BYTES));
        if (!s.firstTc)
            s.firstTimeCode = tc;
        s.firstTc = true;
        s.lastTimeCode = tc;
    } else if (u.code == PICTURE_START_CODE && u.len == PICTURE_BYTES) {
        s.pictures++;
        s.pictureOpen = true;
    } else if (ext && id == EXT_ID_PICTURE_CODING && s.pictureOpen && u.len >= PIC_EXT_BYTES) {
        // Closed here so that a second coding extension cannot count the same picture twice.
        s.pictureOpen = false;
        PicWord w = ReadExtWord(u.bytes, PIC_EXT_BYTES);
        uint32_t shown;
        if (GetField(w, PCE_STRUCTURE) != FRAME_PICTURE) {
            s.fieldPictures++;
            shown = 1;
        } else {
            s.framePictures++;
            s.progressiveFrames += GetField(w, PCE_PROGRESSIVE);
            s.repeats += GetField(w, PCE_RFF);
            s.topFirst += GetField(w, PCE_TFF);
            shown = 2 + GetField(w, PCE_RFF);
        }
        s.fields += shown;
        s.gopFields += shown;
    }
}

void SurveyFinish(PictureSurvey &survey)
{
    CloseGop(survey);
}

int SurveyCadence(const PictureSurvey &s)
{
    if (!s.framePictures && !s.fieldPictures)
        return CADENCE_NONE;
    // One field picture or one frame not marked progressive is enough to make the whole stream
    // interlaced.
    if (s.fieldPictures || s.progressiveFrames < s.framePictures)
        return CADENCE_INTERLACED;
    return s.repeats ? CADENCE_SOFT_FILM : CADENCE_PROGRESSIVE;
}

uint32_t SurveyFilmPercent(const PictureSurvey &s)
{
    if (!s.framePictures)
        return 0;
    uint64_t percent = s.repeats * 200 / s.framePictures;  // 3:2 repeats one frame in two
    return percent > 100 ? 100 : (uint32_t)percent;
}

double SurveyShownRate(const PictureSurvey &s)
{
    Rational coded = FrameRateOf(s.frameRateCode);
    if (!s.fields || !coded.den)
        return 0;
    // Two field pictures make one frame. Four frames with two repeats show 10 fields, so a coded
    // 30000/1001 gives 29.97 * 2 * 4 / 10, about 23.976.
    return (double)coded.num / coded.den * 2.0 * (double)(s.framePictures + s.fieldPictures / 2) /
           (double)s.fields;
}
