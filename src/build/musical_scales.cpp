/*
 * Looks up the semitone steps of a scale by its type number in a fixed table, with the display
 * names in a parallel array.
 */
#include "build/musical_scales.h"

namespace {

struct ScaleSteps {
    int count;
    int steps[12];
};

// Rows are indexed by scale type and must stay in the order of ScaleTypeNames: row 7, with 0, 3,
// 5, 7, 10, is "Minor Pentatonic".
const ScaleSteps kScales[kScaleTypeCount] = {
    {0, {}},
    {7, {0, 2, 4, 5, 7, 9, 11}},
    {7, {0, 2, 3, 5, 7, 8, 10}},
    {7, {0, 2, 3, 5, 7, 8, 11}},
    {7, {0, 2, 3, 5, 7, 9, 10}},
    {7, {0, 2, 4, 5, 7, 9, 10}},
    {5, {0, 2, 4, 7, 9}},
    {5, {0, 3, 5, 7, 10}},
    {6, {0, 3, 5, 6, 7, 10}},
    {6, {0, 2, 4, 6, 8, 10}},
    {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {4, {0, 4, 7, 11}},
    {4, {0, 3, 7, 10}},
    {4, {0, 4, 7, 10}},
    {3, {0, 5, 7}},
    {3, {0, 2, 7}},
    {2, {0, 7}},
};

}  // namespace

const char* const ScaleTypeNames[kScaleTypeCount] = {
    "Off",        "Major",     "Natural Minor", "Harmonic Minor", "Dorian", "Mixolydian",
    "Pentatonic", "Minor Pentatonic", "Blues",  "Whole Tone",     "Chromatic", "Maj7",
    "Min7",       "Dom7",      "Sus4",          "Sus2",           "Power (1-5)",
};

void ScaleIntervals(int scaleType, int steps[12], int& count)
{
    count = 0;
    if (scaleType < 1 || scaleType >= kScaleTypeCount) return;
    const ScaleSteps& scale = kScales[scaleType];
    // Entries from count on keep whatever the caller had there, so callers must read no further
    // than count.
    for (int i = 0; i < scale.count; ++i) steps[i] = scale.steps[i];
    count = scale.count;
}
