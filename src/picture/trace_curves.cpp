/*
 * Derives impact, flow and the composite curve from the measured frames, splits the run into
 * shots, sets local thresholds and hands all of it to DetectTraceEvents. The order in AnalyzeTrace
 * matters: the composite reads impact and the smoothed flow, and the thresholds read the composite
 * within the shots. RobustMedianSigma serves both the cut test and the thresholds, so a few
 * extreme frames hardly move either. BuildTraceCurve cuts a stretch out of the finished composite
 * and scales it to its own range.
 */
#include <algorithm>
#include <cmath>

#include "picture/trace_detection.h"

RobustStats RobustMedianSigma(const float* values, size_t count, std::vector<float>& scratch)
{
    RobustStats s;
    if (count == 0) return s;
    scratch.assign(values, values + count);
    const size_t mid = count / 2;
    // Index count / 2 is the upper middle for an even count: of 1, 2, 3, 4 it selects 3.
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(mid), scratch.end());
    s.median = scratch[mid];
    for (float& v : scratch) v = std::fabs(v - s.median);
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(mid), scratch.end());
    // The factor 1.4826 makes the median absolute deviation match the standard deviation for
    // normally distributed values.
    s.sigma = 1.4826f * scratch[mid];
    return s;
}

std::vector<int32_t> FindShotBoundaries(const std::vector<TraceFrame>& frames)
{
    const int32_t n = int32_t(frames.size());
    std::vector<float> diffs(frames.size());
    for (size_t i = 0; i < frames.size(); i++) diffs[i] = frames[i].histogramDiff;
    std::vector<float> scratch;
    const RobustStats stats = RobustMedianSigma(diffs.data(), diffs.size(), scratch);
    // In a quiet run the floor decides: median 0.02 and sigma 0.03 give only 0.17, so a change
    // must still exceed 0.25.
    const float thr = std::max(0.25f, stats.median + 5.0f * stats.sigma);
    std::vector<int32_t> b{0};
    for (int32_t i = 1; i <= n - 2; i++) {
        const float h = diffs[size_t(i)];
        // A cut is a local maximum; in a row of equal values the last one wins. The final test
        // keeps cuts at least three frames apart: after one at 10, the next can be at 13.
        if (h > thr && h >= diffs[size_t(i - 1)] && h > diffs[size_t(i + 1)] && b.back() < i - 2) b.push_back(i);
    }
    // The closing n lets shot k span b[k] to b[k + 1] - 1; without cuts the list is {0, n}.
    b.push_back(n);
    return b;
}

void ComputeLocalThresholds(std::vector<TraceFrame>& frames, const std::vector<int32_t>& boundaries,
                            const TraceParams& params, float analysisFps, float factor, bool accent)
{
    const int32_t n = int32_t(frames.size());
    const double windowFrames = double(params.adaptiveWindowSec) * double(analysisFps);
    // A 4 s window at 25 fps is 100 frames, so half is 50 on either side.
    const int32_t win = std::max(5, std::isfinite(windowFrames) ? int32_t(std::clamp(windowFrames, 0.0, 1.0e6)) : 0);
    const int32_t half = std::max(2, win / 2);
    std::vector<float> window, scratch;
    // Frames are visited in order, so the shot index only moves forward.
    size_t shot = 0;
    for (int32_t i = 0; i < n; i++) {
        while (shot + 2 < boundaries.size() && boundaries[shot + 1] <= i) shot++;
        const int32_t shotStart = boundaries[shot];
        const int32_t shotEnd = boundaries[shot + 1] - 1;
        // The window stops at the shot's ends, so a busy neighbouring shot does not raise the
        // threshold here.
        const int32_t lo = std::max(shotStart, i - half);
        const int32_t hi = std::min(shotEnd, i + half);
        const int32_t c = hi - lo + 1;
        TraceFrame& f = frames[size_t(i)];
        if (c < 3) {
            f.adaptiveThr = 0.05f;
            if (accent) f.accentThr = 0.05f;
            continue;
        }
        window.resize(size_t(c));
        for (int32_t j = lo; j <= hi; j++) window[size_t(j - lo)] = frames[size_t(j)].composite;
        const RobustStats s = RobustMedianSigma(window.data(), window.size(), scratch);
        f.adaptiveThr = std::max(0.006f, s.median + factor * s.sigma);
        if (accent) f.accentThr = std::max(0.012f, s.median + 1.6f * s.sigma);
    }
}

void BuildTraceCurve(const TraceState& state, float start, float end, float* out, int32_t count)
{
    const TraceAnalysis& t = *state.analysis;
    const int64_t n = int64_t(t.frames.size());
    if (count <= 0) return;
    if (n == 0) {
        std::fill(out, out + count, 0.5f);
        return;
    }
    std::vector<float> v(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; k++) {
        // The samples include both ends: 256 values lie (end - start) / 255 apart. The max avoids
        // a division by zero for a single value.
        const float t0 = start + float(k) * (end - start) / float(std::max(1, count - 1));
        const float x = t0 * t.analysisFps;
        const float xc = std::isfinite(x) ? std::clamp(x, -1.0e9f, 1.0e9f) : 0.0f;
        const int64_t i0 = std::clamp<int64_t>(int64_t(xc), 0, n - 1);
        const float f = xc - float(i0);
        const int64_t i1 = std::min(i0 + 1, n - 1);
        v[size_t(k)] = (1.0f - f) * t.frames[size_t(i0)].composite + f * t.frames[size_t(i1)].composite;
    }
    float hi = 0.0f, lo = 1e9f;
    for (float x : v) {
        hi = std::max(hi, x);
        lo = std::min(lo, x);
    }
    const float range = hi - lo;
    for (int32_t k = 0; k < count; k++) {
        // A nearly flat stretch would have its noise blown up to full height, so it becomes 0.5
        // instead. Otherwise, with values from 0.2 to 0.6, a 0.3 becomes 0.25.
        if (range >= 0.001f) {
            const float r = (v[size_t(k)] - lo) / range;
            out[k] = std::isnan(r) ? 0.0f : std::clamp(r, 0.0f, 1.0f);
        } else {
            out[k] = 0.5f;
        }
    }
}

void AnalyzeTrace(TraceState& state, const TraceParams& params)
{
    TraceAnalysis& t = *state.analysis;
    t.events.clear();
    // The table is cut to the frames really analysed, so the unused zero records do not pull down
    // the statistics.
    const int32_t n = std::clamp<int32_t>(state.framesAnalysed.load(std::memory_order_acquire), 0,
                                          int32_t(std::min<size_t>(t.frames.size(), INT32_MAX)));
    t.frames.resize(size_t(n));
    if (n < 5) {
        t.valid = 1;
        t.numFrames = n;
        return;
    }
    std::vector<TraceFrame>& fr = t.frames;

    float maxMotion = 0.0f, maxLocal = 0.0f;
    for (const TraceFrame& f : fr) {
        maxMotion = std::max(maxMotion, f.motion);
        maxLocal = std::max(maxLocal, f.localMotionPeak);
    }
    // Motion is scaled by the run's own peak; a run with almost none keeps its values rather than
    // having noise amplified.
    const float motionNorm = maxMotion <= 0.001f ? 1.0f : 1.0f / maxMotion;
    const float localNorm = maxLocal <= 0.001f ? 1.0f : 1.0f / maxLocal;

    std::vector<float> flow(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        TraceFrame& f = fr[size_t(i)];
        const float m = motionNorm * f.motion;
        float a = 0.0f;
        if (i > 0 && i < n - 1)
            a = std::max(0.0f, m - 0.5f * (motionNorm * fr[size_t(i + 1)].motion + motionNorm * fr[size_t(i - 1)].motion));
        const float b = 3.0f * std::fabs(f.brightnessDelta);
        const float h = 2.0f * f.histogramDiff;
        // The strongest cue sets the impact and the products reward cues that coincide: a = 0.2, b
        // = 0.3, h = 0 give 0.4 + 0.5 x 0.06 = 0.43.
        f.impact = std::clamp(std::max({2.0f * a, b, h}) + 0.5f * (h * a + b * a + h * b), 0.0f, 1.0f);
        flow[size_t(i)] = m;
    }

    const double hwFrames = double(t.analysisFps) * 0.25;
    // A quarter second either side: at 25 fps, 6 frames each way, a mean over 13.
    const int32_t hw = std::max(1, std::isfinite(hwFrames) ? int32_t(std::clamp(hwFrames, 0.0, 1.0e6)) : 0);
    for (int32_t i = 0; i < n; i++) {
        const int32_t lo = std::max(0, i - hw), hi = std::min(n - 1, i + hw);
        double sum = 0.0;
        for (int32_t j = lo; j <= hi; j++) sum += flow[size_t(j)];
        fr[size_t(i)].flow = float(sum / double(hi - lo + 1));
    }

    const TraceModel& model = state.model;
    std::vector<float> raw(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        const TraceFrame& f = fr[size_t(i)];
        if (!model.valid) {
            // Motion terms shrink to 30 % when the motion is spread over the whole picture; impact
            // and histogram change keep their full weight.
            const float k = 0.7f * f.foregroundMass + 0.3f;
            raw[size_t(i)] = 0.26f * k * f.flow + 0.32f * f.impact + 0.14f * f.histogramDiff +
                             0.13f * k * motionNorm * f.motion + 0.15f * k * localNorm * f.localMotionPeak;
        } else {
            raw[size_t(i)] = model.w[0] * f.impact + model.w[1] * f.flow + model.w[2] * std::fabs(f.brightnessDelta) +
                             model.w[3] * f.histogramDiff + model.w[4] * motionNorm * f.motion;
        }
    }
    // Scales the curve so that its mean equals the model's; a mean near zero is left alone to
    // avoid a huge factor.
    if (model.valid && model.defaultCompositeMean > 0.001f) {
        double sum = 0.0;
        for (float c : raw) sum += c;
        const double mean = sum / double(n);
        if (mean > 0.001)
            for (float& c : raw) c = float(c * (double(model.defaultCompositeMean) / mean));
    }
    for (int32_t i = 0; i < n; i++) {
        const int32_t lo = std::max(0, i - 1), hi = std::min(n - 1, i + 1);
        float sum = 0.0f;
        for (int32_t j = lo; j <= hi; j++) sum += raw[size_t(j)];
        fr[size_t(i)].composite = sum / float(hi - lo + 1);
    }

    const std::vector<int32_t> shots = FindShotBoundaries(fr);
    ComputeLocalThresholds(fr, shots, params, t.analysisFps, 1.2f, true);

    std::vector<float> savedComposite(static_cast<size_t>(n)), savedThreshold(static_cast<size_t>(n));
    float maxComp = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        // The detection passes overwrite both curves in the frame table, so it gets copies to
        // restore from.
        savedComposite[size_t(i)] = fr[size_t(i)].composite;
        savedThreshold[size_t(i)] = fr[size_t(i)].adaptiveThr;
        maxComp = std::max(maxComp, fr[size_t(i)].composite);
    }
    const float maxComp0 = maxComp < 1e-6f ? 1.0f : maxComp;
    DetectTraceEvents(state, params, savedComposite, savedThreshold, maxComp0);
}
