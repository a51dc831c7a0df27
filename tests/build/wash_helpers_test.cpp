/*
 * Checks the building blocks of wash layers one by one with small hand-made inputs. The first
 * tests cut a weight curve into runs, each a centre index with a half-open range of points, and
 * pick neighbours to merge. Another fills a WashState by hand and follows how AddWashPool shares
 * one source between centres. The rest cover gain curves, the band content of overlapping layers,
 * and the choice of layers that a rebuild replaces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "build/wash_helpers.h"
#include "library/library_manager.h"
#include "model/event.h"
#include "model/project.h"

namespace {

std::vector<float> Filled(int n, float v) { return std::vector<float>(n, v); }

TEST(WashRuns, NearestValueAndMergeTarget)
{
    EXPECT_EQ(NearestValueIndex({0.2f, 0.6f}, 0.4f), 0);  // a tie goes to the first
    EXPECT_EQ(NearestValueIndex({0.2f, 0.6f}, 0.5f), 1);
    EXPECT_EQ(NearestValueIndex({0.9f}, 0.1f), 0);
    // Three pairs of points, one pair for each run below. The runs are listed so that run index
    // and centre index are the same number.
    const float w[6] = {0.1f, 0.1f, 0.45f, 0.45f, 0.9f, 0.9f};
    EXPECT_FLOAT_EQ(RunMeanValue(w, {0, 0, 2}), 0.1f);
    // A range from 3 to 3 holds no points, so there is nothing to average and the neutral 0.5
    // comes back instead of a division by zero.
    EXPECT_FLOAT_EQ(RunMeanValue(w, {0, 3, 3}), 0.5f);  // empty run
    const std::vector<WeightRun> runs = {{0, 0, 2}, {1, 2, 4}, {2, 4, 6}};
    const std::vector<float> centres = {0.1f, 0.5f, 0.9f};
    // The first run has a neighbour only on its right and the last only on its left, so both must
    // go to the middle one whatever the distances are.
    EXPECT_EQ(RunMergeTarget(runs, w, centres, 0), 1);
    EXPECT_EQ(RunMergeTarget(runs, w, centres, 2), 1);
    EXPECT_EQ(RunMergeTarget(runs, w, centres, 1), 0);  // mean 0.45 lies nearer 0.1 than 0.9
}

// One curve to cut up and the runs it should give. The two minimum lengths are in seconds, not
// points.
struct SegmentCase {
    const char* what;
    std::vector<float> w;
    std::vector<float> g;
    float minRun, minSeg;
    std::vector<WeightRun> expected;
};

TEST(WashRuns, SegmentByWeightCentres)
{
    const int n = 256;
    const std::vector<float> centres = {0.2f, 0.8f};
    // At this step a minRun of 0.5 s is 50 points and a minSeg of 0.1 s is 10 points, which is how
    // the lengths below relate to the limits.
    const float step = 0.01f;  // 2.56 s over the curve

    std::vector<float> jump = Filled(n, 0.2f);
    for (int p = 128; p < n; ++p) jump[p] = 0.8f;

    std::vector<float> wobble = Filled(n, 0.2f);
    // 0.52 is 0.28 from the upper centre and 0.32 from the lower one, an advantage of only 0.04.
    for (int p = 100; p < 140; ++p) wobble[p] = 0.52f;  // closer to 0.8, but by less than 0.05

    std::vector<float> excursion = Filled(n, 0.2f);
    for (int p = 100; p < 105; ++p) excursion[p] = 0.8f;  // 5 points, shorter than minSeg

    std::vector<float> longStay = Filled(n, 0.2f);
    for (int p = 100; p < 160; ++p) longStay[p] = 0.8f;  // 0.6 s: at least minRun

    std::vector<float> gated = Filled(n, 0.2f);
    std::vector<float> gate = Filled(n, 1.0f);
    // The weight jumps at point 120, inside the closed gate from 100 to 199. The boundary is
    // therefore expected at 200, where the gate opens again, and not at the jump.
    for (int p = 120; p < n; ++p) gated[p] = 0.8f;
    for (int p = 100; p < 200; ++p) gate[p] = 0.0f;  // silent: the switch waits for the gate

    // In each case the expected runs cover 0 to 256 with no hole or overlap: one run's end is the
    // next one's first point.
    const SegmentCase cases[] = {
        {"one jump", jump, Filled(n, 1.0f), 0.5f, 0.1f, {{0, 0, 128}, {1, 128, 256}}},
        {"wobble within the switch margin", wobble, Filled(n, 1.0f), 0.5f, 0.1f, {{0, 0, 256}}},
        {"short excursion merged back", excursion, Filled(n, 1.0f), 0.5f, 0.1f, {{0, 0, 256}}},
        {"a run of minRun stays", longStay, Filled(n, 1.0f), 0.5f, 0.1f, {{0, 0, 100}, {1, 100, 160}, {0, 160, 256}}},
        {"silence extends the running centre", gated, gate, 0.5f, 0.1f, {{0, 0, 200}, {1, 200, 256}}},
    };
    for (const SegmentCase& c : cases) {
        // The gate curve is passed before the weight curve, the reverse of their order in
        // SegmentCase. Both are plain float pointers, so swapping them would still compile.
        const std::vector<WeightRun> runs =
            SegmentByWeightCentres(n, c.g.data(), 0.5f, c.w.data(), c.minRun, step, c.minSeg, 0.0f, centres);
        // Stops the test on a wrong count, because the loop below indexes the expected runs by the
        // position of the actual ones.
        ASSERT_EQ(runs.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].centre, c.expected[i].centre) << c.what << " run " << i;
            EXPECT_EQ(runs[i].first, c.expected[i].first) << c.what << " run " << i;
            EXPECT_EQ(runs[i].end, c.expected[i].end) << c.what << " run " << i;
        }
    }
}

TEST(WashPools, PoolsAreSharedBetweenCentresAndEmptyListsGiveNothing)
{
    Project project;
    Event event;
    LibraryFile a;
    a.path = "/sounds/a.wav";
    a.weight = 0.5f;
    a.bands = {1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    std::vector<const LibraryFile*> none;
    std::vector<UsedSection> eventSections, passSections;
    uint32_t seed = 3;
    // The state holds pointers to the project, event, candidate list, seed and section lists.
    // These locals must outlive it, and what the helpers record can be read directly from them.
    WashState state;
    state.project = &project;
    state.event = &event;
    state.candidates = &none;
    state.seed = &seed;
    state.centres = {0.2f, 0.5f, 0.8f};
    state.eventSections = &eventSections;
    state.passSections = &passSections;

    // An arbitrary value that shows whether a failed pick writes to the output parameter.
    int stage = -7;
    EXPECT_EQ(PickWashSource(state, 0.5f, 1.0f, 0.5f, 5, &stage), nullptr);
    EXPECT_EQ(stage, -7);  // left as it was

    // A null file is refused with -1 and leaves no trace: the next call still gets pool index 0.
    EXPECT_EQ(AddWashPool(state, 0, nullptr), -1);
    EXPECT_EQ(AddWashPool(state, 0, &a), 0);
    EXPECT_EQ(AddWashPool(state, 2, &a), 0);  // the same pool, listed under centre 2 too
    EXPECT_EQ(state.pools.size(), 1u);
    EXPECT_EQ(state.poolCount, 1);
    ASSERT_EQ(state.centrePools.size(), 3u);
    EXPECT_EQ(state.centrePools[2], std::vector<int>{0});
    EXPECT_FLOAT_EQ(state.pools[0].weight, 0.5f);  // file weight 0.5 is event weight 0.5
    // The file was added under two centres, yet its section is recorded once and its first band
    // counts once: the sum stays at 1.0 where double counting would give 2.0.
    EXPECT_EQ(eventSections.size(), 1u);
    EXPECT_FLOAT_EQ(state.bandSums[0], 1.0f);
}

TEST(LayerEnvelopes, SmoothingAndIntensityFollowTheEvent)
{
    std::vector<float> flat = Filled(256, 0.7f);
    SmoothGainCurve(flat.data(), 256, 2.0f);
    // The check includes both ends of the curve, so smoothing must not pull the edge points
    // towards zero for lack of neighbours.
    for (float v : flat) EXPECT_NEAR(v, 0.7f, 1e-5f);

    Event event;
    event.time = 2.0f;
    event.duration = 2.0f;
    event.intensityScale = 1.0f;
    for (int k = 0; k < 256; ++k) event.intensity[k] = (float)k / 255.0f;
    // Lifts the ramp's first point off zero, so that holding the first value before the anchor can
    // be told apart from plain silence.
    event.intensity[0] = 0.25f;
    Layer layer;
    layer.startTime = 1.0f;  // one second before the anchor
    layer.duration = 2.0f;
    FillIntensityGains(event, layer);
    EXPECT_TRUE(layer.hasIntGain);
    // The layer runs from 1 s to 3 s and the event starts at 2 s. Point 100 is at about 1.78 s,
    // still before the anchor, while point 255 is at 3 s, the middle of the event.
    EXPECT_FLOAT_EQ(layer.intGain[0], 0.25f);    // before the anchor: the first point
    EXPECT_FLOAT_EQ(layer.intGain[100], 0.25f);
    EXPECT_NEAR(layer.intGain[255], 0.5f, 0.01f);  // the layer ends halfway through the event

    event.hasTraceGain = 1;
    for (float& v : event.traceGain) v = 0.5f;
    event.intensityScale = 4.0f;
    // Filling again replaces the earlier gains. They are worked out from the event alone and do
    // not build on what the layer held.
    FillIntensityGains(event, layer);
    EXPECT_FLOAT_EQ(layer.intGain[0], 0.5f);   // 0.25 * 4 * 0.5
    EXPECT_FLOAT_EQ(layer.intGain[255], 1.0f);  // clamped
}

TEST(LayerEnvelopes, BandOccupancyAndReplacement)
{
    Project project;
    project.events.resize(2);
    project.events[0].time = 0.0f;
    project.events[0].duration = 2.0f;
    project.events[1].time = 5.0f;
    project.events[1].duration = 1.0f;
    project.events[1].locked = 1;
    Layer own, other, muted;
    own.eventIdx = 0;
    own.startTime = 0.0f;
    own.duration = 2.0f;
    other.eventIdx = 1;
    other.startTime = 1.0f;
    other.duration = 2.0f;  // overlaps [0, 2) by half
    other.weight = 0.0f;
    other.layerGain = 0.5f;
    // Copied once the other fields are set, so this layer differs from its twin only in being
    // muted.
    muted = other;
    muted.muted = 1;
    project.layers = {own, other, muted};
    float bands[5];
    // Event 0 is the one being built, so its own layer is left out, and so is the muted one. If
    // the muted twin counted, the sum would be 0.5 and not 0.25.
    LayerBandOccupancy(project, 0.0f, 2.0f, 0, bands);
    float sum = 0.0f;
    for (float b : bands) sum += b;
    EXPECT_NEAR(sum, 0.5f * 0.5f, 1e-5f);  // half the span, gain 0.5, band weights sum to 1
    // The layer's weight of 0 tilts its share towards the first band.
    EXPECT_GT(bands[0], bands[4]);

    EXPECT_TRUE(LayerToReplace(project, false, 0, 0, own));
    EXPECT_FALSE(LayerToReplace(project, false, 0, 0, other));  // locked event
    // From here the flag is true and the range matters: 1.5 to 3 s cuts into the layer's 0 to 2 s,
    // whereas touching at 2 s is not an overlap.
    EXPECT_TRUE(LayerToReplace(project, true, 1.5f, 3.0f, own));
    EXPECT_FALSE(LayerToReplace(project, true, 2.0f, 3.0f, own));  // ends where the range starts
    Layer orphan;
    // There are only two events, so index 7 refers to none of them and the layer must be left
    // alone.
    orphan.eventIdx = 7;
    EXPECT_FALSE(LayerToReplace(project, false, 0, 0, orphan));
}

}  // namespace
