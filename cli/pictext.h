// qvpatch's words for the picture layer a walk counted (engine/picsurvey.h).
#ifndef QV_CLI_PICTEXT_H
#define QV_CLI_PICTEXT_H

#include "engine/picsurvey.h"

#include <stddef.h>

// "52 frame pictures, 0 field pictures, progressive_sequence 0, 52 progressive
// frames, 26 repeat a field; 3:2 soft pulldown, 100 % film, shown at 23.976
// frames/s; time codes 00:00:00;00 to 00:00:01;27"
void PictureLayerText(const PictureSurvey &s, char *out, size_t size);
// The same as one JSON member, with its leading comma: ,"picture_layer":{...}
void PrintPictureLayerJson(const PictureSurvey &s);

#endif
