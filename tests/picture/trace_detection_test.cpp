/*
 * Feeds hand-made frame measurements to the trace analysis and checks the shots, thresholds,
 * events, rankings and curves that come out, with no video involved. Some tests run the whole
 * analysis through AnalyzeTrace; others call a single stage and must first set up what earlier
 * stages would have left, such as the frame table's final length or the largest composite. Most
 * use 10 frames a second, so frame 20 lies at 2.0 seconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "picture/trace_detection.h"

namespace {

// Ties a result to the state that works on it, so a test passes state in and reads result
// afterwards. The order of the two members matters: result has to be constructed before state is
// bound to it.
struct TraceRun {
    TraceAnalysis result;
    TraceState state{result};
    // A run whose frames were measured with the given fields (everything else 0).
    explicit TraceRun(size_t frames, float fps = 10.0f)
    {
        result.analysisFps = fps;
        result.durationSec = float(frames) / fps;
        // Two records more than were analysed, like a table allocated with room to spare;
        // framesAnalysed tells the analysis how many count.
        result.frames.assign(frames + 2, TraceFrame());
        for (size_t i = 0; i < result.frames.size(); i++) result.frames[i].time = float(i) / fps;
        state.framesAnalysed.store(int32_t(frames));
    }
    TraceFrame& operator[](size_t i) { return result.frames[i]; }
};

}  // namespace

TEST(TraceDetection, FewerThanFiveFramesGiveAValidTraceWithoutEvents)
{
    TraceRun run(4);
    // Strong motion that would matter in a longer run; with four frames the composite still stays
    // 0.
    run[2].motion = 1.0f;
    AnalyzeTrace(run.state, TraceParams());
    EXPECT_EQ(run.result.valid, 1);
    EXPECT_EQ(run.result.numFrames, 4);
    EXPECT_EQ(run.result.frames.size(), 4u);  // the spare records of the table are dropped
    EXPECT_TRUE(run.result.events.empty());
    EXPECT_EQ(run.result.frames[2].composite, 0.0f);
    EXPECT_EQ(run.result.maxComposite, 0.0f);
}

TEST(TraceDetection, CutsAreShotBoundariesUnderTheRule)
{
    struct Case {
        const char* name;
        std::vector<float> hist;
        std::vector<int32_t> boundaries;
    };
    // Boundaries begin with 0 and end with the frame count, so a list without cuts still describes
    // one shot. With 0.8 at frames 4 and 5, frame 4 fails because it does not exceed its right
    // neighbour, while frame 5 may equal its left one. With peaks at 3, 5 and 7, frame 5 is too
    // close to the cut at 3 and falls out; 7 is measured from 3, not from the dropped 5, and
    // stays.
    const Case cases[] = {
        {"a cut", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 5, 10}},
        {"the first frames can never be cut", {0, 0.9f, 0.9f, 0, 0, 0, 0, 0}, {0, 8}},
        {"nor the last frame", {0, 0, 0, 0, 0, 0, 0, 1}, {0, 8}},
        {"equal to its left neighbour counts", {0, 0, 0, 0, 0.8f, 0.8f, 0, 0, 0, 0}, {0, 5, 10}},
        {"equal to its right neighbour does not", {0, 0, 0, 0, 0.8f, 0.8f, 0.2f, 0, 0, 0}, {0, 5, 10}},
        {"cuts at least three frames apart", {0, 0, 0, 0.9f, 0, 0.9f, 0, 0.9f, 0, 0, 0}, {0, 3, 7, 11}},
        {"below 0.25 is no cut", {0, 0, 0, 0, 0.2f, 0, 0, 0}, {0, 8}},
    };
    for (const Case& c : cases) {
        std::vector<TraceFrame> frames(c.hist.size());
        for (size_t i = 0; i < frames.size(); i++) frames[i].histogramDiff = c.hist[i];
        EXPECT_EQ(FindShotBoundaries(frames), c.boundaries) << c.name;
    }
}

TEST(TraceDetection, ShortShotsGetTheFixedThreshold)
{
    std::vector<TraceFrame> frames(12);
    for (size_t i = 0; i < frames.size(); i++) frames[i].composite = 0.1f * float(i % 3);
    // The boundaries make shots of 5, 2 and 5 frames. The middle one takes 0.05 for both
    // thresholds, whatever its composites are; the longer ones get computed values, with a floor
    // of 0.006 and the accent threshold no lower than the adaptive one.
    ComputeLocalThresholds(frames, {0, 5, 7, 12}, TraceParams(), 10.0f, 1.2f, true);
    EXPECT_EQ(frames[5].adaptiveThr, 0.05f);  // shot of frames 5 and 6
    EXPECT_EQ(frames[6].accentThr, 0.05f);
    EXPECT_GE(frames[2].adaptiveThr, 0.006f);
    EXPECT_GE(frames[2].accentThr, frames[2].adaptiveThr);
}

TEST(TraceDetection, StillPictureHasImpactOnlyFromLightAndColour)
{
    TraceRun run(40);
    // All other measurements stay 0, so the 0.6 of impact expected at this frame comes from the
    // brightness step alone.
    run[20].brightnessDelta = 0.2f;  // a flash step
    AnalyzeTrace(run.state, TraceParams());
    for (const TraceFrame& f : run.result.frames) EXPECT_EQ(f.flow, 0.0f);
    EXPECT_NEAR(run.result.frames[20].impact, 0.6f, 1e-6);
    // The event may sit one frame to either side of the flash.
    const auto spot = std::find_if(run.result.events.begin(), run.result.events.end(), [](const TraceEvent& e) {
        return e.type == TraceEvent_Spot && std::fabs(e.time - 2.0f) <= 0.1f;
    });
    EXPECT_NE(spot, run.result.events.end());
}

TEST(TraceDetection, SpotsAndClustersKeepTheirShapeRules)
{
    TraceRun run(200);
    for (int i = 0; i < 200; i++) {
        // A small ripple stands in for ordinary movement, so the spike at 5.0 seconds and the
        // swell from 12.0 to 14.9 seconds rise above something other than a flat zero.
        run[size_t(i)].motion = 0.02f + 0.01f * std::sin(float(i));
        if (i == 50) run[size_t(i)].motion = 1.0f;                          // a spike
        if (i >= 120 && i < 150) run[size_t(i)].motion = 0.5f + 0.01f * float(i % 7);  // a long swell
    }
    AnalyzeTrace(run.state, TraceParams());
    ASSERT_FALSE(run.result.events.empty());
    bool spotNear50 = false, clusterInSwell = false;
    for (const TraceEvent& e : run.result.events) {
        if (e.type == TraceEvent_Spot) {
            EXPECT_EQ(e.suggestedSyncOffset, 0.0f);
            EXPECT_EQ(e.suggestedSpread, 0.0f);
            EXPECT_GE(e.suggestedDuration, 0.2f);
            EXPECT_LE(e.suggestedDuration, 2.5f);
            if (std::fabs(e.time - 5.0f) <= 0.1f) spotNear50 = true;
        } else if (e.type == TraceEvent_Cluster && e.time >= 11.5f && e.time <= 15.5f) {
            clusterInSwell = true;
            // A cluster's sync point lies in its middle, whereas a spot's offset is 0.
            EXPECT_FLOAT_EQ(e.suggestedSyncOffset, 0.5f * e.suggestedDuration);
        }
        EXPECT_EQ(e.hasIntensityCurve, 1);
        EXPECT_GE(e.sliceHeight, 0.0f);
        EXPECT_LE(e.sliceHeight, 1.0f);
    }
    EXPECT_TRUE(spotNear50);
    EXPECT_TRUE(clusterInSwell);
    for (size_t i = 1; i < run.result.events.size(); i++)
        EXPECT_LE(run.result.events[i - 1].time, run.result.events[i].time);
    // The curves of the frame table are those measured, not a pass's working copy.
    float largest = 0.0f;
    // Taken over the finished table, so a maximum left over from an altered copy of the composites
    // would not match.
    for (const TraceFrame& f : run.result.frames) largest = std::max(largest, f.composite);
    EXPECT_FLOAT_EQ(run.result.maxComposite, largest);
}

TEST(TraceDetection, SixEvenEventsHalfASecondApartBecomeOneCluster)
{
    TraceRun run(100);
    std::vector<TraceEvent> events(6);
    for (int i = 0; i < 6; i++) {
        events[size_t(i)].time = 1.0f + 0.5f * float(i);
        events[size_t(i)].intensity = 0.6f;
    }
    // Replaces the events in place. The six run from 1.0 to 3.5 seconds, so the merged one starts
    // at 1.0 and lasts 2.5.
    MergeRegularRuns(run.state, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 1.0f);
    EXPECT_EQ(events[0].type, TraceEvent_Cluster);
    EXPECT_EQ(events[0].suggestedShape, 1);
    EXPECT_EQ(events[0].tier, 1);
    EXPECT_FLOAT_EQ(events[0].suggestedDuration, 2.5f);
    EXPECT_EQ(events[0].suggestedSyncOffset, 0.0f);
    EXPECT_EQ(events[0].hasIntensityCurve, 1);

    // Irregular gaps, or four events, stay as they are.
    std::vector<TraceEvent> uneven(6), four(4);
    // Times are 0, 0.2, 0.4, 4, 5 and 6, with gaps from 0.2 to 3.6. The four below are evenly
    // spaced, so it is their number that keeps them apart.
    for (int i = 0; i < 6; i++) uneven[size_t(i)].time = i < 3 ? 0.2f * float(i) : 1.0f + 1.0f * float(i);
    for (int i = 0; i < 4; i++) four[size_t(i)].time = 0.5f * float(i);
    MergeRegularRuns(run.state, uneven);
    MergeRegularRuns(run.state, four);
    EXPECT_EQ(uneven.size(), 6u);
    EXPECT_EQ(four.size(), 4u);
}

TEST(TraceDetection, SalienceRanksWithinEachLayer)
{
    TraceRun run(60);
    TraceAnalysis& t = run.result;
    // Drops the two spare records by hand, because RankTraceEvents is called here without the
    // analysis that would trim them.
    t.frames.resize(60);
    t.maxComposite = 1.0f;
    auto event = [](float time, int layer, float intensity) {
        TraceEvent e;
        e.time = time;
        e.traceLayer = layer;
        e.intensity = intensity;
        // Equal to the intensity, so both measures put the events in the same order.
        e.confidence = intensity;
        return e;
    };
    t.events = {event(1.0f, 0, 0.9f), event(2.0f, 0, 0.5f), event(3.0f, 0, 0.1f), event(1.5f, 1, 0.3f),
                event(2.5f, 1, 0.8f), event(3.5f, 1, 0.5f)};
    RankTraceEvents(t);
    // Ranks are spread evenly inside a layer. Layer 0 runs from 0 to 1; layer 1 starts at 0.1, so
    // its middle event gets 0.1 + 0.9 * 0.5 = 0.55. The weakest of layer 1 thus lands above the
    // weakest of layer 0 without the two being compared.
    const float expected[] = {1.0f, 0.5f, 0.0f, 0.1f, 1.0f, 0.55f};
    for (size_t i = 0; i < 6; i++) EXPECT_NEAR(t.events[i].depthSalience, expected[i], 1e-6) << i;
    for (const TraceEvent& e : t.events) EXPECT_EQ(e.shotIndex, 0);

    // An event alone in its layer has nothing to be ranked against and gets the full 1, however
    // weak it is.
    t.events = {event(1.0f, 0, 0.2f)};
    RankTraceEvents(t);
    EXPECT_EQ(t.events[0].depthSalience, 1.0f);
}

TEST(TraceDetection, CurveOfAFlatStretchIsHalfway)
{
    TraceRun run(20);
    run.result.frames.resize(20);
    for (TraceFrame& f : run.result.frames) f.composite = 0.3f;
    float curve[256];
    BuildTraceCurve(run.state, 0.5f, 1.5f, curve, 256);
    // The curve is scaled between the lowest and highest value of its stretch. A flat stretch has
    // no such range to divide by, so 0.5 is given throughout.
    for (float v : curve) EXPECT_EQ(v, 0.5f);
    for (size_t i = 0; i < 20; i++) run.result.frames[i].composite = float(i);
    // From 0.0 to 1.9 seconds covers frames 0 to 19, so the ramp's lowest value maps to 0 and its
    // highest to 1.
    BuildTraceCurve(run.state, 0.0f, 1.9f, curve, 256);
    EXPECT_EQ(curve[0], 0.0f);
    EXPECT_FLOAT_EQ(curve[255], 1.0f);
}

TEST(TraceDetection, ThresholdSamplerInterpolatesAndClamps)
{
    TraceAnalysis t;
    // With no frames there is nothing to sample, and the answer is 0.
    EXPECT_EQ(SampleTraceThreshold(t, 1.0f), 0.0f);
    t.analysisFps = 10.0f;
    t.frames.resize(3);
    t.frames[0].adaptiveThr = 1.0f;
    t.frames[1].adaptiveThr = 2.0f;
    t.frames[2].adaptiveThr = 4.0f;
    // 0.05 seconds is position 0.5, halfway between 1 and 2. Times past the table's end hold the
    // last frame's 4.
    EXPECT_FLOAT_EQ(SampleTraceThreshold(t, 0.05f), 1.5f);
    EXPECT_FLOAT_EQ(SampleTraceThreshold(t, -0.05f), 0.5f);  // frame 0 and its successor, negative fraction
    EXPECT_FLOAT_EQ(SampleTraceThreshold(t, 0.2f), 4.0f);
    EXPECT_FLOAT_EQ(SampleTraceThreshold(t, 9.0f), 4.0f);
}
