#pragma once

// Computed pieces of the trace tab: the threshold line's filter, sampling of the composite
// curve, the tab's time format and the restoring of a grown view (the reset before a new read
// is ResetTraceAnalysis of the picture's trace analysis).
#include <cstddef>

#include "picture/trace_analysis.h"

// Whether a traced event passes the line the user drags on the timeline (opticalDetail,
// traceKeepAbove); an event exactly on the line passes both ways.
bool TraceEventPassesThreshold(const TraceEvent& event);
// The largest composite of the frames within t +- 0.15 s; 1 without frames, 0 when none is near.
float PeakCompositeNear(const TraceAnalysis& analysis, float t);
// count samples of the composite curve between t0 and t1 (all 1 with fewer than 2 frames).
void SampleCompositeCurve(const TraceAnalysis& analysis, float t0, float t1, float* out, int count);
// "hh:mm:ss", rounded to the nearest second.
void FormatHms(float seconds, char* buffer, size_t size);
// Puts back the view and the project length remembered when the timeline was grown.
void RestoreGrownView();
