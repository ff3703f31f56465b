// What the picture layer of a stream is, counted in one walk (the units of
// engine/picwalk.h): frame and field pictures, progressive frames, repeated
// fields, the fields each GOP shows, the first and last GOP time codes, and
// the cadence those make. The front ends word it (list, check).
#ifndef QV_PICSURVEY_H
#define QV_PICSURVEY_H

#include "engine/picture.h"
#include "engine/picwalk.h"

#include <stdint.h>

enum CadenceKind {
    CADENCE_NONE,         // no pictures found
    CADENCE_PROGRESSIVE,  // progressive frames, no field repeated
    CADENCE_SOFT_FILM,    // progressive frames with repeated fields: soft pulldown
    CADENCE_INTERLACED,   // interlaced frames or field pictures
};

struct PictureSurvey {
    bool seqExt;                 // a sequence extension was seen
    bool progressiveSequence;    // the first one's
    uint32_t frameRateCode;      // the first header's
    uint64_t pictures, framePictures, fieldPictures, progressiveFrames, repeats, topFirst;
    uint64_t fields;             // fields shown, repeats counted
    uint64_t gops;
    uint64_t mostGopFields;      // the GOP that shows most fields, and where it begins
    uint64_t mostGopAt;
    bool firstTc;
    TimeCode firstTimeCode, lastTimeCode;
    // While walking.
    bool afterSeq, pictureOpen, inGop;
    uint64_t gopFields, gopAt;
};

void SurveyInit(PictureSurvey &survey);
// A UnitFn (picwalk.h): ctx is the survey.
void SurveyUnit(void *ctx, const PicUnit &unit);
// The end of the walk: the last GOP counted.
void SurveyFinish(PictureSurvey &survey);

// What the counts make: the cadence, and for soft film the share of frames
// in it (the repeats against the two in five of 3:2, at most 100).
int SurveyCadence(const PictureSurvey &survey);
uint32_t SurveyFilmPercent(const PictureSurvey &survey);
// The rate the pictures are shown at, frames per second: the coded rate
// times two, times the pictures, over the fields shown (0 when none).
double SurveyShownRate(const PictureSurvey &survey);

#endif
