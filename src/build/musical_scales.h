#pragma once
// The musical scales pitched layers can be tuned to: the names shown in the settings and the
// semitone steps of each scale above its root.

constexpr int kScaleTypeCount = 17;  // type 0 is "Off"

// Display names indexed by scale type 0..16.
extern const char* const ScaleTypeNames[kScaleTypeCount];

// Fills steps with the scale's semitone offsets from the root (ascending, the first 0) and sets
// count. "Off" and unknown types give count 0 and leave steps untouched.
void ScaleIntervals(int scaleType, int steps[12], int& count);
