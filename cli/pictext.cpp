/*
 * Surveys the picture layer of a video file and words the result, as a sentence for people or as a
 * JSON member. ScanPictureLayer fills a PictureSurvey in one scan, and the printing functions only
 * read it, so the scan has to come first. Both outputs take the cadence from SurveyCadence and
 * share the time code format, but they differ where a value is absent.
 */
#include "cli/pictext.h"

#include "cli/console.h"

#include <stdio.h>

static const char *CadenceText(int cadence)
{
    switch (cadence) {
    case CADENCE_PROGRESSIVE: return "progressive";
    case CADENCE_SOFT_FILM:   return "3:2 soft pulldown";
    case CADENCE_INTERLACED:  return "interlaced";
    default:                  return "no pictures";
    }
}

// Keys for the JSON output, kept apart from CadenceText so that rewording the sentence does not
// change what a program reads. A value outside the three cases gives "none".
static const char *CadenceKey(int cadence)
{
    switch (cadence) {
    case CADENCE_PROGRESSIVE: return "progressive";
    case CADENCE_SOFT_FILM:   return "soft_pulldown";
    case CADENCE_INTERLACED:  return "interlaced";
    default:                  return "none";
    }
}

// The separator before the pictures tells drop-frame codes apart: 01:02:03;04 with drop set,
// 01:02:03:04 without. Two-digit values take 11 characters and the terminator, which fits the
// callers' 16 bytes.
static void TimeCodeText(const TimeCode &tc, char *out, size_t size)
{
    snprintf(out, size, "%02u:%02u:%02u%c%02u", tc.hours, tc.minutes, tc.seconds,
             tc.drop ? ';' : ':', tc.pictures);
}

void PictureLayerText(const PictureSurvey &s, char *out, size_t size)
{
    int cadence = SurveyCadence(s);
    // Both pieces have a default that still reads well in the sentence: film stays empty unless
    // the cadence is soft pulldown, when it becomes for example ", 80 % film".
    char film[32] = "", codes[64] = "no GOP header";
    if (cadence == CADENCE_SOFT_FILM)
        snprintf(film, sizeof film, ", %u %% film", (unsigned)SurveyFilmPercent(s));
    if (s.firstTc) {
        char first[16], last[16];
        TimeCodeText(s.firstTimeCode, first, sizeof first);
        TimeCodeText(s.lastTimeCode, last, sizeof last);
        snprintf(codes, sizeof codes, "time codes %s to %s", first, last);
    }
    snprintf(out, size, "%llu frame pictures, %llu field pictures, progressive_sequence %d, %llu "
             "progressive frames, %llu repeat a field, %llu top field first; %s%s, shown at %.3f "
             "frames/s; %s",
             (unsigned long long)s.framePictures, (unsigned long long)s.fieldPictures,
             s.progressiveSequence ? 1 : 0, (unsigned long long)s.progressiveFrames,
             (unsigned long long)s.repeats, (unsigned long long)s.topFirst, CadenceText(cadence),
             film, SurveyShownRate(s), codes);
}

// Begins with a comma and closes only its own object, so the caller must have an object open with
// a member already in it.
void PrintPictureLayerJson(const PictureSurvey &s)
{
    int cadence = SurveyCadence(s);
    Out(",\"picture_layer\":{\"frame_pictures\":%llu,\"field_pictures\":%llu,"
        "\"progressive_sequence\":%s,\"progressive_frames\":%llu,\"repeat_first_field\":%llu,"
        "\"top_field_first\":%llu,\"gops\":%llu,\"most_gop_fields\":%llu,\"cadence\":\"%s\",\"film_percent\":%u,"
        "\"shown_rate\":%.3f",
        (unsigned long long)s.framePictures, (unsigned long long)s.fieldPictures,
        s.seqExt ? (s.progressiveSequence ? "true" : "false") : "null",
        (unsigned long long)s.progressiveFrames, (unsigned long long)s.repeats,
        (unsigned long long)s.topFirst, (unsigned long long)s.gops, (unsigned long long)s.mostGopFields, CadenceKey(cadence),
        (unsigned)(cadence == CADENCE_SOFT_FILM ? SurveyFilmPercent(s) : 0), SurveyShownRate(s));
    // With no time code seen, both members are left out rather than written as null.
    if (s.firstTc) {
        char first[16], last[16];
        TimeCodeText(s.firstTimeCode, first, sizeof first);
        TimeCodeText(s.lastTimeCode, last, sizeof last);
        Out(",\"first_time_code\":\"%s\",\"last_time_code\":\"%s\"", first, last);
    }
    Out("}");
}

void PrintPictureLayerLine(const PictureSurvey &s, bool verbose)
{
    // MPEG-1 and header-only files have no picture coding extensions to count.
    if (!verbose && SurveyCadence(s) == CADENCE_NONE)
        return;
    char text[400];
    PictureLayerText(s, text, sizeof text);
    Out("  picture layer: %s\n", text);
}

void ScanPictureLayer(FileHandle file, uint8_t *buffer, const ScanSink &sink,
                      PictureSurvey &survey, ScanResult *result)
{
    // Static, so the reader is shared by all calls: two scans must not overlap, and each one sets
    // it up afresh.
    static PicReader reader;
    SurveyInit(survey);
    PicReaderInit(reader, SurveyUnit, &survey);
    ScanFileVideo(file, buffer, sink, PicReaderHook(reader), result);
    // The reader reports to SurveyUnit, which works on survey, so the reader is finished before
    // the survey's totals are closed.
    PicReaderFinish(reader);
    SurveyFinish(survey);
}
