/*
 * Checks the 256-point curves that events carry, from the functions that generate them, through
 * the choice of curves by shape, to reading a value between two points. Expected curves are mostly
 * made with the same generators the shapes use, so a shape test checks which generator and
 * arguments were chosen, while the generators have tests of their own. Analysed picture frames are
 * sampled in a similar way but treat times past the end differently. All inputs are local values,
 * so the tests need no fixture and no order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/event_curves.h"
#include "picture/trace_analysis.h"

namespace {

TEST(RaisedCosineCurve, PeakInTheMiddleIsZeroAtTheEndsAndSymmetric)
{
    float c[kCurvePoints];
    RaisedCosineCurve(c, 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR(c[0], 0.0f, 1e-6f);
    EXPECT_NEAR(c[255], 0.0f, 1e-6f);
    float largest = 0.0f;
    for (float v : c)
        largest = std::max(largest, v);
    // The peak at 0.5 falls at 0.5 * 255 = 127.5, between two points, so 127 and 128 share the
    // highest value and neither has to be exactly 1.
    EXPECT_FLOAT_EQ(c[127], largest);
    EXPECT_NEAR(c[128], c[127], 1e-4f);
    for (int k = 0; k < 128; k++)
        ASSERT_NEAR(c[k], c[255 - k], 1e-4f) << k;
}

TEST(RaisedCosineCurve, PeaksAtTheEdgesAndNaN)
{
    float c[kCurvePoints];
    // The peak is only 0.0005 from the edge, which leaves no room for a rising side: the curve
    // starts at its full height and only falls.
    RaisedCosineCurve(c, 0.0005f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_NEAR(c[255], 0.0f, 1e-6f);
    RaisedCosineCurve(c, 0.9995f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(c[255], 1.0f);
    EXPECT_NEAR(c[0], 0.0f, 1e-6f);

    float nanPeak[kCurvePoints];
    float zeroPeak[kCurvePoints];
    RaisedCosineCurve(nanPeak, std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.8f);
    RaisedCosineCurve(zeroPeak, 0.0f, 0.2f, 0.8f);
    // A NaN peak counts as a peak at 0. The exact comparison also fails if a NaN reaches the
    // curve, since NaN equals nothing.
    for (int k = 0; k < kCurvePoints; k++)
        ASSERT_EQ(nanPeak[k], zeroPeak[k]);
}

TEST(RandomSparseCurve, SeededCurveIsReproducibleSparseAndInRange)
{
    float a[kCurvePoints], b[kCurvePoints];
    RandomSparseCurve(a, 0.2f, 0.9f, 42);
    RandomSparseCurve(b, 0.2f, 0.9f, 42);
    int raised = 0;
    for (int k = 0; k < kCurvePoints; k++) {
        ASSERT_EQ(a[k], b[k]);
        ASSERT_GE(a[k], 0.2f);
        ASSERT_LE(a[k], 0.9f + 1e-6f);
        // Points that are not raised hold the lower bound itself, so an exact comparison tells the
        // two kinds apart.
        raised += a[k] != 0.2f;
    }
    // Three tenths of 256 is about 77, well between the two limits. The seed is fixed, so the
    // count cannot vary from run to run.
    EXPECT_GT(raised, 40);  // about three in ten
    EXPECT_LT(raised, 115);

    // The classic LCG: first state 42 * 1103515245 + 12345.
    uint32_t state = 42u * 1103515245u + 12345u;
    const float r = (float)((state >> 16) & 0x7FFF) / 32767.0f;
    // Draws above 0.7 are stretched over the range of 0.9 - 0.2 = 0.7. Here the state wraps to
    // 3397979675, its 15 bits give 19081, and r is about 0.582, so the first point stays at 0.2.
    const float expected = r > 0.7f ? (r - 0.7f) / 0.3f * 0.7f + 0.2f : 0.2f;
    EXPECT_FLOAT_EQ(a[0], expected);
}

TEST(InitEventCurves, EachShapeGetsItsCurves)
{
    float w[kCurvePoints], in[kCurvePoints];
    struct Row { int32_t shape; float weight; float intensity; };
    // Some shapes take over the weight of 0.4 passed in, others have a fixed 0.5. The shapes 17
    // and -3 do not exist and must still give usable flat curves.
    const Row flat[] = {{ShapeType_Spot, 0.4f, 0.65f}, {ShapeType_Contour, 0.5f, 0.5f}, {ShapeType_Fill, 0.5f, 0.5f},
                        {ShapeType_Clip, 0.5f, 1.0f},  {ShapeType_Bed, 0.5f, 1.0f},     {17, 0.4f, 0.5f},
                        {-3, 0.4f, 0.5f}};
    for (const Row& r : flat) {
        InitEventCurves(r.shape, 0.4f, 0.3f, w, in, 0.5f);
        EXPECT_FLOAT_EQ(w[0], r.weight) << r.shape;
        EXPECT_FLOAT_EQ(w[200], r.weight) << r.shape;
        EXPECT_FLOAT_EQ(in[0], r.intensity) << r.shape;
        EXPECT_FLOAT_EQ(in[200], r.intensity) << r.shape;
    }

    // For a Bloom the last argument places the intensity peak, here a quarter of the way in, while
    // the weight stays flat.
    InitEventCurves(ShapeType_Bloom, 0.4f, 0.3f, w, in, 0.25f);
    EXPECT_FLOAT_EQ(w[10], 0.5f);
    float expected[kCurvePoints];
    RaisedCosineCurve(expected, 0.25f, 0.0f, 1.0f);
    for (int k = 0; k < kCurvePoints; k++)
        ASSERT_EQ(in[k], expected[k]);
}

TEST(InitEventCurves, ScatterClampsItsWeightRange)
{
    float w[kCurvePoints], in[kCurvePoints];
    InitEventCurves(ShapeType_Scatter, 0.95f, 0.5f, w, in, 0.5f);
    float expected[kCurvePoints];
    // The weight range ends at 1.0 although its centre is as high as 0.95. Weight and intensity
    // use different seeds, 42 and 137, so their raised points do not simply coincide.
    RandomSparseCurve(expected, 0.85f, 1.0f, 42);
    float lowest = 1.0f, highest = 0.0f;
    for (int k = 0; k < kCurvePoints; k++) {
        ASSERT_FLOAT_EQ(w[k], expected[k]);
        lowest = std::min(lowest, w[k]);
        highest = std::max(highest, w[k]);
    }
    EXPECT_FLOAT_EQ(lowest, 0.85f);
    EXPECT_LE(highest, 1.0f);
    RandomSparseCurve(expected, 0.15f, 0.8f, 137);
    for (int k = 0; k < kCurvePoints; k++)
        ASSERT_EQ(in[k], expected[k]);
}

TEST(SampleCurve256, InterpolatesAndExtendsTheEndSegments)
{
    float c[kCurvePoints];
    for (int k = 0; k < kCurvePoints; k++)
        c[k] = (float)k;
    // Every other point equals its index, so only this one bends the line: position 127.5 has to
    // give the mean of 127 and 200, which is 163.5, and picking the nearest point would fail.
    c[128] = 200.0f;
    EXPECT_FLOAT_EQ(SampleCurve256(c, 0.0f), 0.0f);
    EXPECT_NEAR(SampleCurve256(c, 0.5f), (127.0f + 200.0f) / 2.0f, 1e-3f);
    EXPECT_FLOAT_EQ(SampleCurve256(c, 1.0f), 255.0f);
    EXPECT_NEAR(SampleCurve256(c, 1.2f), 255.0f + 0.2f * 255.0f, 1e-2f);  // last segment's line
    EXPECT_NEAR(SampleCurve256(c, -0.1f), -25.5f, 1e-3f);                 // first segment's line
}

TEST(SampleTraceFeature, RateAndFrameCountEdges)
{
    TraceAnalysis trace;
    EXPECT_EQ(SampleTraceFeature(trace, 1.0f, TraceMeasure_Brightness), 0.0f);
    trace.frames.resize(3);
    trace.frames[0].motion = 1.0f;
    trace.frames[1].motion = 3.0f;
    trace.frames[2].motion = 7.0f;
    trace.analysisFps = 0.0f;
    // Frames are present here, so the zero comes from the frame rate alone.
    EXPECT_EQ(SampleTraceFeature(trace, 1.0f, TraceMeasure_Motion), 0.0f);

    trace.analysisFps = 2.0f;
    // 0.25 s at 2 frames a second is position 0.5, halfway between 1 and 3. At -0.5 s the position
    // is -1, and the line from 1 to 3 carried back one frame gives -1.
    EXPECT_FLOAT_EQ(SampleTraceFeature(trace, 0.25f, TraceMeasure_Motion), 2.0f);
    EXPECT_FLOAT_EQ(SampleTraceFeature(trace, 5.0f, TraceMeasure_Motion), 7.0f);    // last frame holds
    EXPECT_FLOAT_EQ(SampleTraceFeature(trace, -0.5f, TraceMeasure_Motion), -1.0f);  // line extended before
    EXPECT_EQ(SampleTraceFeature(trace, 0.25f, 9), 0.0f);

    // With a single frame there is no segment to interpolate or extend, so its value holds at
    // every time, negative ones included.
    trace.frames.resize(1);
    trace.frames[0].accentThr = 0.4f;
    for (float t : {-1.0f, 0.0f, 0.7f, 30.0f})
        EXPECT_FLOAT_EQ(SampleTraceFeature(trace, t, TraceMeasure_AccentThr), 0.4f) << t;
}

TEST(ResetIntensityCurve, OnlyShapeFollowingEventsAreRebuilt)
{
    Event e;
    e.duration = 4.0f;
    e.syncOffset = 1.0f;
    // The flat 0.3 serves as a mark: it survives while the event has another intensity mode or a
    // user shape, and is gone once the curve is rebuilt.
    FillCurve(e.intensity, 0.3f);
    e.intensityMode = 2;
    ResetIntensityCurve(e);
    EXPECT_FLOAT_EQ(e.intensity[100], 0.3f);

    e.intensityMode = 0;
    e.userShapeIdx = 0;
    ResetIntensityCurve(e);
    EXPECT_FLOAT_EQ(e.intensity[100], 0.3f);

    e.userShapeIdx = -1;
    ResetIntensityCurve(e);
    float expected[kCurvePoints];
    // The peak is the sync offset as a fraction of the length: 1.0 / 4.0 = 0.25.
    RaisedCosineCurve(expected, 0.25f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(e.intensity[100], expected[100]);
}

}  // namespace
