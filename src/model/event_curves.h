#pragma once

#include <cstdint>

#include "model/event.h"

struct TraceAnalysis;

// Filling and sampling the 256-point curves of events. Plain computations, no locks.

// One per-frame measure of the picture trace, for SampleTraceFeature.
enum TraceMeasure : int32_t {
    TraceMeasure_Brightness = 0,
    TraceMeasure_Motion = 1,
    TraceMeasure_Composite = 2,
    TraceMeasure_AdaptiveThr = 3,
    TraceMeasure_Flow = 4,
    TraceMeasure_CameraMotion = 5,
    TraceMeasure_ForegroundMass = 6,
    TraceMeasure_PanX = 7,
    TraceMeasure_AccentThr = 8,
};

void FillCurve(float* curve, float value);
// Rises to 1 at the relative position peak and falls after it, scaled into low..high.
void RaisedCosineCurve(float* curve, float peak, float low, float high);
// Sparse bumps above a floor; the same seed gives the same curve.
void RandomSparseCurve(float* curve, float low, float high, uint32_t seed);
// Both curves of a new event of a shape; peak is the sync point as a fraction of the length.
void InitEventCurves(int32_t shape, float weightCenter, float spread, float* weightCurve,
                     float* intensityCurve, float peak);
// Rebuilds the intensity curve around the sync point when the event follows its shape.
void ResetIntensityCurve(Event& event);
// Value at a relative position t (0 start, 1 end); outside 0..1 the end segments extend.
float SampleCurve256(const float* curve, float t);
// Value of one measure of the picture trace at a time in seconds.
float SampleTraceFeature(const TraceAnalysis& trace, float t, int32_t measure);
