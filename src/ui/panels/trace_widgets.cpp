/*
 * Small calculations behind the trace tab. The curve functions work only on the analysis passed
 * in, while the threshold test and the view restore use the global state and project. Everything
 * here tolerates an empty or half-filled frame table and times that are not finite.
 */
#include "ui/panels/trace_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/app_state.h"
#include "model/project.h"
#include "ui/timeline/timeline_colors.h"

bool TraceEventPassesThreshold(const TraceEvent& event)
{
    return SliceHeightPasses(event, appState.opticalDetail, appState.traceKeepAbove);
}

float PeakCompositeNear(const TraceAnalysis& analysis, float t)
{
    if (analysis.frames.empty()) return 1.0f;
    float peak = 0.0f;
    bool any = false;
    for (const TraceFrame& f : analysis.frames) {
        if (f.time >= t - 0.15f && f.time <= t + 0.15f) {
            // The first frame found sets the peak as it is, so the 0 that peak starts with cannot
            // win over a negative composite.
            peak = any ? std::max(peak, f.composite) : f.composite;
            any = true;
        }
    }
    return any ? peak : 0.0f;
}

void SampleCompositeCurve(const TraceAnalysis& analysis, float t0, float t1, float* out, int count)
{
    if (count < 1) return;
    const auto& frames = analysis.frames;
    if (frames.size() < 2) {
        std::fill(out, out + count, 1.0f);
        return;
    }
    if (count == 1) {
        out[0] = frames[0].composite;
        return;
    }
    // A table whose first two times are not apart (not filled yet) steps by the analysis rate.
    float step = frames[1].time - frames[0].time;
    // Written as a negation so that a step that is not a number also falls back to the rate.
    if (!(step > 0.0f) || !std::isfinite(step)) step = analysis.analysisFps > 0.0f ? 1.0f / analysis.analysisFps : 0.0f;
    const bool usable = step > 0.0f && std::isfinite(step);
    const float span = std::max(0.001f, t1 - t0);
    const long last = long(frames.size()) - 1;
    for (int i = 0; i < count; i++) {
        long index = 0;
        if (usable) {
            // Takes frames as evenly spaced from time 0. Five samples over 0 to 2 s with a step of
            // 0.5: i = 2 stands at 1 s and gives frame 2.
            const double at = (double(i) / double(count - 1) * span + t0) / step;
            // Clamped while still a double, since converting a value outside long's range is
            // undefined.
            index = std::isfinite(at) ? long(std::clamp(at, -1.0, double(last) + 1.0)) : 0;
        }
        out[i] = frames[size_t(std::clamp(index, 0L, last))].composite;
    }
}

void FormatHms(float seconds, char* buffer, size_t size)
{
    // Adding a half before the cut to int rounds: 59.6 becomes 60.1 and prints 00:01:00. The
    // limits keep the value inside int.
    const double v = std::isfinite(seconds) ? std::clamp(double(seconds) + 0.5, -2e9, 2e9) : 0.0;
    const int s = int(v);
    std::snprintf(buffer, size, "%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
}

void RestoreGrownView()
{
    float* saved = appState.savedView;
    // A negative start means that nothing is remembered. The -1 values written below make a second
    // call do nothing.
    if (saved[0] < 0.0f) return;
    appState.viewStart = saved[0];
    appState.viewLength = saved[1];
    activeProject.totalDuration = saved[2];
    saved[0] = saved[1] = saved[2] = -1.0f;
}
