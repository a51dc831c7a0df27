/*
 * Fills and samples the 256-point curves of events, and reads the picture trace by time.
 * InitEventCurves picks the fills for a shape; ResetIntensityCurve later redraws the intensity
 * alone. Point k stands for position k / 255, so the writers and SampleCurve256 must keep the same
 * divisor. Nothing here locks, and the curve arguments must point to kCurvePoints floats.
 */
#include "model/event_curves.h"

#include <algorithm>
#include <cmath>

#include "picture/trace_analysis.h"

namespace {

constexpr float kPi = 3.1415927f;

float Clamp01(float v)
{
    // std::clamp would hand a NaN back unchanged.
    if (std::isnan(v))
        return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

float SyncPeak(float syncOffset, float duration)
{
    return duration > 0.0f ? syncOffset / duration : 0.5f;
}

float TraceValue(const TraceFrame& frame, int32_t measure)
{
    switch (measure) {
    case TraceMeasure_Brightness: return frame.brightness;
    case TraceMeasure_Motion: return frame.motion;
    case TraceMeasure_Composite: return frame.composite;
    case TraceMeasure_AdaptiveThr: return frame.adaptiveThr;
    case TraceMeasure_Flow: return frame.flow;
    case TraceMeasure_CameraMotion: return frame.cameraMotion;
    case TraceMeasure_ForegroundMass: return frame.foregroundMass;
    case TraceMeasure_PanX: return frame.panX;
    case TraceMeasure_AccentThr: return frame.accentThr;
    default: return 0.0f;
    }
}

}  // namespace

void FillCurve(float* curve, float value)
{
    std::fill(curve, curve + kCurvePoints, value);
}

void RaisedCosineCurve(float* curve, float peak, float low, float high)
{
    // Below 0.001 or above 0.999 a single half cosine is drawn, because the two-sided form divides
    // by p and by 1 - p.
    const float p = Clamp01(peak);
    for (int k = 0; k < kCurvePoints; k++) {
        const float t = (float)k / 255.0f;
        float v;
        if (p < 0.001f) {
            v = (std::cos(kPi * t) + 1.0f) / 2.0f;
        } else if (p > 0.999f) {
            v = (1.0f - std::cos(kPi * t)) / 2.0f;
        } else {
            // With p = 0.25, t = 0.125 gives x = pi / 2 and v = 0.5, halfway up the rise.
            const float x = t <= p ? (1.0f - t / p) * kPi : (t - p) / (1.0f - p) * kPi;
            v = (std::cos(x) + 1.0f) / 2.0f;
        }
        curve[k] = v * (high - low) + low;
    }
}

void RandomSparseCurve(float* curve, float low, float high, uint32_t seed)
{
    uint32_t state = seed;
    for (int k = 0; k < kCurvePoints; k++) {
        state = state * 1103515245u + 12345u;
        const float r = (float)((state >> 16) & 0x7FFFu) / 32767.0f;
        // Only draws above 0.7 leave the floor; r = 0.85 lands halfway between low and high.
        curve[k] = r > 0.7f ? (r - 0.7f) / 0.3f * (high - low) + low : low;
    }
}

void InitEventCurves(int32_t shape, float weightCenter, float spread, float* weightCurve,
                     float* intensityCurve, float peak)
{
    switch ((uint32_t)shape) {
    case ShapeType_Spot:
        FillCurve(weightCurve, weightCenter);
        FillCurve(intensityCurve, 0.65f);
        break;
    case ShapeType_Bloom:
        FillCurve(weightCurve, 0.5f);
        RaisedCosineCurve(intensityCurve, peak, 0.0f, 1.0f);
        break;
    case ShapeType_Contour:
    case ShapeType_Fill:
        FillCurve(weightCurve, 0.5f);
        FillCurve(intensityCurve, 0.5f);
        break;
    case ShapeType_Scatter:
        // The seeds are fixed, so equal arguments repeat the same pattern. A center of 0.3 with
        // spread 0.5 ranges from 0.2 to 0.45.
        RandomSparseCurve(weightCurve, Clamp01(weightCenter - 0.2f * spread), Clamp01(weightCenter + 0.3f * spread), 42);
        RandomSparseCurve(intensityCurve, 0.15f, 0.8f, 137);
        break;
    case ShapeType_Clip:
    case ShapeType_Bed:
        FillCurve(weightCurve, 0.5f);
        FillCurve(intensityCurve, 1.0f);
        break;
    default:
        FillCurve(weightCurve, weightCenter);
        FillCurve(intensityCurve, 0.5f);
        break;
    }
}

void ResetIntensityCurve(Event& event)
{
    // A user shape or a nonzero intensity mode keeps the curve it has.
    if (event.userShapeIdx >= 0 || event.intensityMode != 0)
        return;
    RaisedCosineCurve(event.intensity, SyncPeak(event.syncOffset, event.duration), 0.0f, 1.0f);
}

float SampleCurve256(const float* curve, float t)
{
    const float x = t * 255.0f;
    // Truncation toward zero, then into 0..254; a NaN position reads as the start.
    int i = std::isnan(x) ? 0 : (int)std::clamp(x, -1.0f, 255.0f);
    // Stopping at 254 keeps i + 1 inside the array: t = 1 reads segment 254 at fraction 1, the
    // last point.
    i = std::clamp(i, 0, 254);
    return curve[i] + (curve[i + 1] - curve[i]) * (x - (float)i);
}

float SampleTraceFeature(const TraceAnalysis& trace, float t, int32_t measure)
{
    const int n = (int)trace.frames.size();
    if (n == 0 || !(trace.analysisFps > 0.0f))
        return 0.0f;
    if (measure < 0 || measure > TraceMeasure_AccentThr)
        return 0.0f;
    const float x = trace.analysisFps * t;
    int i = std::isnan(x) ? 0 : (int)std::clamp(x, -1.0f, (float)n);
    i = std::clamp(i, 0, n - 1);
    // On the last frame j equals i, so later times hold its value. At 10 fps, 0.25 s gives x =
    // 2.5, midway between frames 2 and 3.
    const int j = std::min(i + 1, n - 1);
    const float fi = TraceValue(trace.frames[i], measure);
    const float fj = TraceValue(trace.frames[j], measure);
    return fi + (fj - fi) * (x - (float)i);
}
