// The header values a patch writes, composed from the probed header and the
// panel's size, aspect and bit-rate choices.
#ifndef QV_TARGET_H
#define QV_TARGET_H

#include "engine/seqheader.h"

constexpr uint32_t TARGET_HEIGHT = 576;

// What the worker writes: all five fields of it.
extern SeqHeaderWord TargetHeader;

// Composes TargetHeader from ProbedHeader and the checked option buttons;
// a custom box that is used is rewritten with the value taken from it.
void BuildTargetHeader();

// Leaving a custom box: normalise its number and select its "Custom:" button.
void CommitCustomWidth();
void CommitCustomRate();

#endif
