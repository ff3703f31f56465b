// qvpatch's words for the picture layer a walk counted (engine/picsurvey.h).
#ifndef QV_CLI_PICTEXT_H
#define QV_CLI_PICTEXT_H

#include "engine/picsurvey.h"
#include "engine/walk.h"

#include <stddef.h>

// "52 frame pictures, 0 field pictures, progressive_sequence 0, 52 progressive
// frames, 26 repeat a field, 26 top field first; 3:2 soft pulldown, 100 %
// film, shown at 23.976 frames/s; time codes 00:00:00;00 to 00:00:01;27"
void PictureLayerText(const PictureSurvey &s, char *out, size_t size);
// "  picture layer: ..." on its own line: where the walk found MPEG-2
// pictures, or always when verbose.
void PrintPictureLayerLine(const PictureSurvey &s, bool verbose);
// The same as one JSON member, with its leading comma: ,"picture_layer":{...}
void PrintPictureLayerJson(const PictureSurvey &s);

// Reads the whole file once: the sink's headers, and the picture layer into
// survey.
void ScanPictureLayer(FileHandle file, uint8_t *buffer, const ScanSink &sink,
                      PictureSurvey &survey, ScanResult *result);

#endif
