#pragma once

#include <cstdint>
#include <vector>

#include "picture/trace_analysis.h"

// Measures one analysis frame (RGBA, rows top to bottom, stride width x 4) into the frame
// record at index and keeps it as the previous frame for the next call. An index outside the
// frame table changes nothing.
void AnalyzeTraceFrame(TraceState& state, int32_t index, float time, const uint8_t* pixels, int32_t width,
                       int32_t height);

// The shift L in [-maxShift, maxShift] for which a[j] best matches b[j + L] (normalised
// correlation over an overlap of at least half the profile; ties keep the smaller L). 0 when
// nothing qualifies.
int32_t FindProfileShift(const std::vector<float>& a, const std::vector<float>& b, int32_t maxShift);
