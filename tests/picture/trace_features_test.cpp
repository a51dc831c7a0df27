/*
 * Runs small synthetic pictures through the per-frame trace analysis and checks the light, colour,
 * motion and pan it measures. TraceRun prepares the state and its table once, then Feed analyses a
 * picture into the record at its index and returns that record. The state keeps the last picture
 * for comparison, so the order of the feeds matters: the first sets the baseline, the second shows
 * the change. The shift search between two brightness profiles is also tested by itself, with
 * curves of known displacement.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "picture/trace_features.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Picture(int w, int h, uint8_t r, uint8_t g, uint8_t b) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4)
    {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = r;
            rgba[i + 1] = g;
            rgba[i + 2] = b;
            rgba[i + 3] = 255;
        }
    }
    // Sets the three colour channels and leaves alpha at 255. The rectangle is not clipped, so it
    // must lie inside the picture. In a picture 64 wide, pixel (52, 52) starts at byte (52 * 64 +
    // 52) * 4 = 13520.
    void Fill(int x0, int y0, int w, int h, uint8_t v)
    {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                for (int c = 0; c < 3; c++) rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)] = v;
    }
};

struct TraceRun {
    TraceAnalysis result;
    // Declared after result because it is built from it: the analysis writes through state, and
    // Feed reads the records from result.
    TraceState state{result};
    explicit TraceRun(int frames)
    {
        PrepareTraceAnalysis(state, float(frames) / 10.0f, 10.0f);
    }
    // The index must lie inside the prepared table, as the lookup here is unchecked. TraceRun(4)
    // covers 0.4 s at 10 fps, which gives 4 + 2 = 6 records.
    const TraceFrame& Feed(int index, const Picture& p)
    {
        AnalyzeTraceFrame(state, index, float(index) / 10.0f, p.rgba.data(), p.width, p.height);
        return result.frames[size_t(index)];
    }
};

}  // namespace

TEST(TraceFeatures, PlainPicturesGiveTheirLightAndColour)
{
    struct Case {
        const char* name;
        uint8_t r, g, b;
        float brightness, saturation, colorTemp;
    };
    // 0.2126 and 0.0722 are the Rec. 709 weights of red and blue, so a pure primary is as bright
    // as its weight. Blue's temperature, (0 - 1) / 0.3 = -3.33, is clamped to -1.
    const Case cases[] = {
        {"black", 0, 0, 0, 0.0f, 0.0f, 0.0f},                         // saturation 0 below 0.001, (0 - 0) / 0.3
        {"white", 255, 255, 255, 1.0f, 0.0f, 0.0f},
        {"red", 255, 0, 0, 0.2126f, 1.0f, 1.0f},  // warm: 1 / 0.3 clamped to 1
        {"blue", 0, 0, 255, 0.0722f, 1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        TraceRun run(4);
        const TraceFrame& f = run.Feed(0, Picture(16, 8, c.r, c.g, c.b));
        EXPECT_NEAR(f.brightness, c.brightness, 1e-5) << c.name;
        EXPECT_NEAR(f.saturation, c.saturation, 1e-5) << c.name;
        EXPECT_NEAR(f.colorTemp, c.colorTemp, 1e-5) << c.name;
        // The first frame of a run has nothing to compare with.
        EXPECT_EQ(f.histogramDiff, 0.0f) << c.name;
        EXPECT_EQ(f.motion, 0.0f) << c.name;
        EXPECT_EQ(f.brightnessDelta, 0.0f) << c.name;
        EXPECT_EQ(run.state.framesAnalysed.load(), 1) << c.name;
    }
}

TEST(TraceFeatures, ComparesWithThePreviousFrame)
{
    {
        SCOPED_TRACE("grey after grey: no variance, no shift, no motion");
        TraceRun run(4);
        run.Feed(0, Picture(32, 16, 128, 128, 128));
        const TraceFrame& f = run.Feed(1, Picture(32, 16, 128, 128, 128));
        EXPECT_EQ(f.cameraMotion, 0.0f);
        EXPECT_EQ(f.motion, 0.0f);
        EXPECT_EQ(f.histogramDiff, 0.0f);
        EXPECT_EQ(f.foregroundMass, 0.0f);
    }
    {
        SCOPED_TRACE("black to white: all three channel histograms move");
        TraceRun run(4);
        run.Feed(0, Picture(8, 8, 0, 0, 0));
        const TraceFrame& f = run.Feed(1, Picture(8, 8, 255, 255, 255));
        EXPECT_FLOAT_EQ(f.histogramDiff, 1.0f);  // 3 channels x 2 / 6
        EXPECT_FLOAT_EQ(f.brightnessDelta, 1.0f);
    }
    {
        SCOPED_TRACE("a change of size measures the histogram but no motion");
        TraceRun run(4);
        run.Feed(0, Picture(8, 8, 0, 0, 0));
        // Motion compares pixels at the same position, which 8x8 and 16x8 pictures do not share; a
        // histogram needs no such pairing.
        const TraceFrame& f = run.Feed(1, Picture(16, 8, 255, 255, 255));
        EXPECT_GT(f.histogramDiff, 0.5f);
        EXPECT_EQ(f.motion, 0.0f);
        EXPECT_EQ(f.rawMotion, 0.0f);
    }
}

TEST(TraceFeatures, MotionInOneCornerIsForegroundOnThatSide)
{
    TraceRun run(4);
    Picture a(64, 64, 40, 40, 40), b(64, 64, 40, 40, 40);
    // 144 of 4096 pixels change, about 3.5 percent, so the mean motion stays small while the peak
    // of the changed area stands above it. Positive pan means right and down.
    b.Fill(52, 52, 12, 12, 250);  // bottom-right cell only
    run.Feed(0, a);
    const TraceFrame& f = run.Feed(1, b);
    EXPECT_GT(f.motion, 0.0f);
    EXPECT_GT(f.foregroundMass, 0.9f);
    EXPECT_GT(f.panX, 0.5f);
    EXPECT_GT(f.panY, 0.5f);
    EXPECT_GT(f.localMotionPeak, f.motion);
}

TEST(TraceFeatures, IndexOutsideTheTableChangesNothing)
{
    TraceRun run(1);  // table of trunc(0.1 x 10) + 2 = 3 records
    const Picture p(4, 4, 10, 20, 30);
    // Called directly because Feed would index the table with the bad value. Index 3 is the first
    // one past records 0 to 2.
    AnalyzeTraceFrame(run.state, 3, 0.3f, p.rgba.data(), 4, 4);
    AnalyzeTraceFrame(run.state, -1, 0.0f, p.rgba.data(), 4, 4);
    EXPECT_EQ(run.state.framesAnalysed.load(), 0);
    // A refused picture must not become the one the next frame is compared with.
    EXPECT_TRUE(run.state.prevPixels.empty());
}

TEST(TraceFeatures, ProfileShiftFindsTheMove)
{
    std::vector<float> previous(40);
    // The sine alone repeats about every 15.7 values; the slope keeps distant stretches of the
    // profile from looking alike.
    for (size_t i = 0; i < previous.size(); i++) previous[i] = std::sin(0.4f * float(i)) + 0.05f * float(i);
    for (int move : {-3, 0, 2, 4}) {
        // The content now at j was at j + move before.
        std::vector<float> current(previous.size());
        // Positions moved past an end repeat the edge value: with move 4, entries 36 to 39 all
        // take previous[39].
        for (int j = 0; j < 40; j++) current[size_t(j)] = previous[size_t(std::clamp(j + move, 0, 39))];
        EXPECT_EQ(FindProfileShift(current, previous, 4), move) << move;
    }
    // Two pixels wide: maxShift 4 exceeds the profile; only overlaps of at least one value count.
    EXPECT_EQ(FindProfileShift({1.0f, 2.0f}, {1.0f, 2.0f}, 4), 0);
    EXPECT_EQ(FindProfileShift({1.0f, 1.0f, 1.0f}, {0.0f, 5.0f, 1.0f}, 1), 0);  // no variance
    EXPECT_EQ(FindProfileShift({1.0f, 2.0f}, {1.0f}, 1), 0);                    // sizes differ
}

TEST(TraceFeatures, TwoPixelWidePicturesAreMeasured)
{
    TraceRun run(4);
    run.Feed(0, Picture(2, 40, 10, 10, 10));
    Picture b(2, 40, 10, 10, 10);
    // Rows 10 to 14 brighten across both columns. A profile of two columns leaves very short
    // overlaps to compare, and the result must still be a finite number.
    b.Fill(0, 10, 2, 5, 200);
    const TraceFrame& f = run.Feed(1, b);
    EXPECT_TRUE(std::isfinite(f.cameraMotion));
    EXPECT_GT(f.rawMotion, 0.0f);
}
