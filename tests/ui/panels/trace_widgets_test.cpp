// The trace tab's computed pieces: threshold filter, composite sampling, time format, reset and
// the grown view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/trace_widgets.h"

namespace {

// Hand-built analyses of a few frames go through the trace tab's computed helpers, and the results
// are compared with values worked out by hand. Frames supplies them: it spaces the composites by a
// step that may also be zero or negative, which is how unusable frame times reach the sampler. The
// threshold and grown-view tests have no arguments to pass settings in, so they write the shared
// appState and activeProject first. The reset is called both directly and through
// PrepareTraceAnalysis, which must lead to the same table size rule.
TraceAnalysis Frames(std::initializer_list<float> composites, float step, float fps = 10.0f)
{
    TraceAnalysis a;
    a.analysisFps = fps;
    float t = 0;
    for (float c : composites) {
        TraceFrame f;
        f.time = t;
        f.composite = c;
        a.frames.push_back(f);
        t += step;
    }
    return a;
}

TEST(SampleCompositeCurve, PicksFramesByTimeAndSurvivesBadSteps)
{
    // The -1 marks slots the sampler has not written, which is how the count 0 call below is seen
    // to write nothing.
    float out[4] = {-1, -1, -1, -1};
    const TraceAnalysis a = Frames({0.1f, 0.2f, 0.3f, 0.4f}, 0.1f);
    // Both ends of the range are sampled: four points over 0 to 0.3 fall at 0, 0.1, 0.2 and 0.3,
    // so on frames 0 to 3.
    SampleCompositeCurve(a, 0.0f, 0.3f, out, 4);
    EXPECT_FLOAT_EQ(out[0], 0.1f);
    EXPECT_FLOAT_EQ(out[3], 0.4f);
    out[0] = -1;
    SampleCompositeCurve(a, 0.0f, 0.3f, out, 1);  // count 1: frame 0, no division by zero
    EXPECT_FLOAT_EQ(out[0], 0.1f);
    out[0] = -1;
    SampleCompositeCurve(a, 0.0f, 0.3f, out, 0);
    EXPECT_FLOAT_EQ(out[0], -1.0f);

    // Frame times not filled yet (step 0): the analysis rate gives the step.
    const TraceAnalysis zero = Frames({0.1f, 0.2f, 0.3f, 0.4f}, 0.0f, 10.0f);
    // At 10 fps the step becomes 0.1 s, so 0.3 s is frame 3 again.
    SampleCompositeCurve(zero, 0.0f, 0.3f, out, 4);
    EXPECT_FLOAT_EQ(out[3], 0.4f);
    // No usable rate either: frame 0 everywhere.
    const TraceAnalysis none = Frames({0.1f, 0.2f, 0.3f}, -0.5f, 0.0f);
    SampleCompositeCurve(none, 0.0f, 10.0f, out, 3);
    EXPECT_FLOAT_EQ(out[2], 0.1f);

    const TraceAnalysis one = Frames({0.7f}, 0.1f);
    // A lone frame is not sampled: the curve reads 1.0, not the frame's own 0.7.
    SampleCompositeCurve(one, 0.0f, 1.0f, out, 2);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
}

TEST(TraceThreshold, AnEventOnTheLinePassesBothWays)
{
    const float savedThreshold = appState.opticalDetail;
    const bool savedAbove = appState.traceKeepAbove;
    appState.opticalDetail = 0.5f;
    TraceEvent e;
    // The comparison includes the line itself in both directions; off the line, 0.7 and 0.3 swap
    // places when the direction flips.
    for (bool above : {true, false}) {
        appState.traceKeepAbove = above;
        e.sliceHeight = 0.5f;
        EXPECT_TRUE(TraceEventPassesThreshold(e));
        e.sliceHeight = 0.7f;
        EXPECT_EQ(TraceEventPassesThreshold(e), above);
        e.sliceHeight = 0.3f;
        EXPECT_EQ(TraceEventPassesThreshold(e), !above);
    }
    appState.opticalDetail = savedThreshold;
    appState.traceKeepAbove = savedAbove;
}

TEST(PeakCompositeNear, LargestWithinAQuarterSecondWindow)
{
    const TraceAnalysis a = Frames({0.1f, 0.9f, 0.3f, 0.2f, 0.5f}, 0.1f);
    // The 0.9 frame lies at 0.1 s, within reach of 0.05. At 5.0 the last frame, at 0.4 s, is too
    // far away and the peak is 0, while an analysis without frames gives 1.
    EXPECT_FLOAT_EQ(PeakCompositeNear(a, 0.05f), 0.9f);
    EXPECT_FLOAT_EQ(PeakCompositeNear(a, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ(PeakCompositeNear(TraceAnalysis{}, 0.0f), 1.0f);
}

TEST(FormatHms, RoundsToTheNearestSecond)
{
    // Rounding comes before the split into fields, so 3599.6 carries through to a full hour
    // instead of showing 60 seconds. NaN reads as zero.
    struct Case {
        float s;
        const char* text;
    } cases[] = {{3599.6f, "01:00:00"}, {59.4f, "00:00:59"}, {0.0f, "00:00:00"}, {3725.4f, "01:02:05"},
                 {std::numeric_limits<float>::quiet_NaN(), "00:00:00"}};
    for (const Case& c : cases) {
        char buf[16];
        FormatHms(c.s, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text) << c.s;
    }
}

TEST(ResetTraceAnalysis, SizesTheTableAndRefusesBadInputAlsoWhenARunStarts)
{
    TraceAnalysis a = Frames({0.5f, 0.6f}, 0.1f);
    a.valid = 1;
    a.events.resize(3);
    a.maxComposite = 0.6f;
    // The table holds the whole frames of the duration plus two: 12.34 s at 10 fps is 123 frames,
    // so 125.
    ResetTraceAnalysis(a, 12.34f, 10.0f);
    EXPECT_EQ(a.valid, 0);
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(a.frames.size(), 125u);
    EXPECT_FLOAT_EQ(a.frames[0].composite, 0.0f);
    EXPECT_FLOAT_EQ(a.durationSec, 12.34f);
    EXPECT_EQ(a.maxComposite, 0.0f);

    // An infinite duration or a negative rate counts as no frames, which leaves just the two extra
    // ones.
    ResetTraceAnalysis(a, std::numeric_limits<float>::infinity(), 10.0f);
    EXPECT_EQ(a.frames.size(), 2u);
    ResetTraceAnalysis(a, 100.0f, -10.0f);
    EXPECT_EQ(a.frames.size(), 2u);
    // A run starts through the same reset: the table is capped at 24 hours.
    TraceState state(a);
    state.prevWidth = 640;
    // The state works on the analysis it was given, so a itself is resized: 86400 s at 10 fps plus
    // two is 864002. The width kept from an earlier picture is cleared too.
    PrepareTraceAnalysis(state, 1e7f, 10.0f);
    EXPECT_EQ(a.frames.size(), 864002u);
    EXPECT_EQ(state.prevWidth, 0);
}

TEST(RestoreGrownView, RestoresOnceThenDoesNothing)
{
    // The slots hold the view's start, its length and the project's duration. A start of -1 means
    // nothing is saved.
    appState.savedView[0] = 5.0f;
    appState.savedView[1] = 20.0f;
    appState.savedView[2] = 60.0f;
    appState.viewStart = 0;
    appState.viewLength = 300;
    activeProject.totalDuration = 300;
    RestoreGrownView();
    EXPECT_EQ(appState.viewStart, 5.0f);
    EXPECT_EQ(appState.viewLength, 20.0f);
    EXPECT_EQ(activeProject.totalDuration, 60.0f);
    EXPECT_EQ(appState.savedView[0], -1.0f);
    // A view moved after the restore must survive a second call.
    appState.viewStart = 7;
    RestoreGrownView();
    EXPECT_EQ(appState.viewStart, 7.0f);
}

}  // namespace
