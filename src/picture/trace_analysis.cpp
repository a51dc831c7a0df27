/*
 * Prepares a trace result for a new run and reads its curves back at a given time.
 * PrepareTraceAnalysis sizes the zeroed frame table and clears what the next frame would be
 * compared with; the two sampling functions share one interpolating helper and differ in the field
 * they pick.
 */
#include "picture/trace_analysis.h"

#include <algorithm>
#include <cmath>

void ResetTraceAnalysis(TraceAnalysis& t)
{
    t.valid = 0;
    t.durationSec = 0.0f;
    t.numFrames = 0;
    t.maxComposite = 0.0f;
    t.frames.clear();
    t.events.clear();
}

void ResetTraceAnalysis(TraceAnalysis& t, float durationSec, float frameRate)
{
    constexpr float kLongest = 24.0f * 3600.0f;
    if (!std::isfinite(durationSec) || durationSec < 0.0f) durationSec = 0.0f;
    if (!std::isfinite(frameRate) || frameRate < 0.0f) frameRate = 0.0f;
    ResetTraceAnalysis(t);
    t.durationSec = durationSec;
    t.analysisFps = frameRate;
    // Ten seconds at 25 fps give floor(250) + 2 = 252 records.
    const double frames = std::floor(double(std::min(durationSec, kLongest)) * double(frameRate));
    t.frames.assign(size_t(frames) + 2, TraceFrame{});
}

void PrepareTraceAnalysis(TraceState& state, float durationSec, float analysisFps)
{
    ResetTraceAnalysis(*state.analysis, durationSec, analysisFps);
    state.framesAnalysed.store(0, std::memory_order_release);
    state.prevPixels.clear();
    state.prevHistogram.clear();
    state.prevColumnProfile.clear();
    state.prevRowProfile.clear();
    state.prevWidth = 0;
    state.prevHeight = 0;
}

namespace {

template <typename Field>
float SampleFrames(const TraceAnalysis& t, float time, Field field)
{
    if (t.frames.empty() || !(t.analysisFps > 0.0f)) return 0.0f;
    const int64_t last = int64_t(t.frames.size()) - 1;
    const float x = time * t.analysisFps;
    // The limit keeps the conversion to an integer below defined; a non-finite product samples
    // frame 0.
    const float xc = std::isfinite(x) ? std::clamp(x, -1.0e9f, 1.0e9f) : 0.0f;
    const int64_t i0 = std::clamp<int64_t>(int64_t(xc), 0, last);
    // Past the end both indices are the last frame, so the last value holds.
    const int64_t i1 = std::min(i0 + 1, last);
    const float a = field(t.frames[size_t(i0)]);
    const float b = field(t.frames[size_t(i1)]);
    return a + (b - a) * (xc - float(i0));
}

}  // namespace

float SampleTraceThreshold(const TraceAnalysis& t, float time)
{
    return SampleFrames(t, time, [](const TraceFrame& f) { return f.adaptiveThr; });
}

float SampleTraceComposite(const TraceAnalysis& t, float time)
{
    return SampleFrames(t, time, [](const TraceFrame& f) { return f.composite; });
}
