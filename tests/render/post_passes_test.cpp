/*
 * Runs the passes that adjust a project's layers, then checks the flags, gain curves and time
 * offsets left on each layer. Each test fills a Timeline with events and layers, calls one or more
 * passes on its project, and reads the layers back by index. Expected gains are worked out from
 * decibels as 10^(dB/20). Several tests plant stale values or run a pass again, to see what
 * becomes of results from an earlier run.
 */
#include "render/post_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "library/band_weights.h"
#include "model/project.h"

namespace {

struct Timeline {
    std::unique_ptr<Project> project = std::make_unique<Project>();

    int AddEvent(float time, int shape = ShapeType_Spot, bool hero = false)
    {
        Event e;
        e.time = time;
        e.shape = shape;
        e.hero = hero ? 1 : 0;
        project->events.push_back(e);
        return static_cast<int>(project->events.size()) - 1;
    }
    // The returned reference points into the layers vector, so it holds only until the next
    // AddLayer, which may move the storage. Later reads go through At().
    Layer& AddLayer(int event, float start, float duration, float gain = 1.0f, float weight = 0.5f)
    {
        Layer l;
        l.eventIdx = event;
        l.startTime = start;
        l.duration = duration;
        l.layerGain = gain;
        l.weight = weight;
        project->layers.push_back(l);
        return project->layers.back();
    }
    Layer& At(int i) { return project->layers[i]; }
    void RunAll()
    {
        ApplyDensityPass(*project);
        ApplyHeroClearance(*project);
        ApplyFinePass(*project);
        ComputeDeconflictEq(*project);
    }
};

}  // namespace

// The first layer ends at -2 + 1 = -1 s and the one that runs to 30 s is muted, so no audible
// layer ends after zero. The density pass still clears its flag, while the fine pass leaves the
// planted 0.5 offset alone.
TEST(PostPasses, NothingEndsAfterZero)
{
    Timeline t;
    const int e = t.AddEvent(0.0f);
    Layer& l = t.AddLayer(e, -2.0f, 1.0f);
    l.hasDensityGain = 1;
    l.deconOffset = 0.5f;
    t.AddLayer(e, 0.0f, 30.0f).muted = 1;
    ApplyDensityPass(*t.project);
    ApplyFinePass(*t.project);
    EXPECT_EQ(t.At(0).hasDensityGain, 0);
    EXPECT_EQ(t.At(0).deconOffset, 0.5f);  // the fine pass returned before resetting offsets
}

TEST(PostPasses, DensityCutStartsWithTheFifthLayer)
{
    for (int count : {4, 5}) {
        Timeline t;
        for (int i = 0; i < count; ++i) t.AddLayer(t.AddEvent(0.0f), 0.0f, 10.0f);
        // With count 4 this would be the fifth layer if it counted, and the cut would appear.
        t.AddLayer(t.AddEvent(0.0f), 0.0f, 10.0f).muted = 1;  // muted layers are not counted
        ApplyDensityPass(*t.project);
        for (int i = 0; i < count; ++i) EXPECT_EQ(t.At(i).hasDensityGain, count == 5 ? 1 : 0) << count;
        // The cut is 4 * 0.25 * 0.3 = 0.3 dB, a gain of about 0.966.
        if (count == 5) {
            // density 5: over 0.25; equal gains: rel 1, f 0.3.
            EXPECT_NEAR(t.At(0).densityGain[16], std::pow(10.0f, -4.0f * 0.25f * 0.3f / 20.0f), 1e-5f);
            EXPECT_EQ(t.At(count).hasDensityGain, 0);
        }
    }
}

TEST(PostPasses, HeroClearanceDepthsAndHeroLayersUntouched)
{
    Timeline t;
    const int hero = t.AddEvent(5.0f, ShapeType_Spot, true);
    const int fill = t.AddEvent(0.0f, ShapeType_Fill);
    const int spot = t.AddEvent(0.0f, ShapeType_Spot);
    // Curve points every 10 ms from 4.9 s: the middle points sit in the full dip from 5.0 to 5.1 s.
    t.AddLayer(fill, 4.9f, 0.31f);
    t.AddLayer(spot, 4.9f, 0.31f);
    t.AddLayer(hero, 4.9f, 0.31f);
    // With the three above, nine layers overlap around 5 s, well past the five where density cuts
    // start, so a hero layer without a density curve is spared for being hero and not for lack of
    // crowding.
    for (int i = 0; i < 6; ++i) t.AddLayer(hero, 0.0f, 10.0f);  // crowd the hero event
    t.RunAll();
    ASSERT_EQ(t.At(0).hasClearanceGain, 1);
    EXPECT_NEAR(t.At(0).clearanceGain[15], std::pow(10.0f, -4.0f / 20.0f), 1e-4f);
    EXPECT_NEAR(t.At(1).clearanceGain[15], std::pow(10.0f, -2.8f / 20.0f), 1e-4f);
    // 0.1 s before the hero the dip is still rising (the lead is 0.25 s).
    const float rising = std::pow(10.0f, -4.0f * 0.648f / 20.0f);
    // The factor 0.648 is a smoothstep taken 0.6 of the way in: (0.25 - 0.1) / 0.25 = 0.6, and 3 *
    // 0.36 - 2 * 0.216 = 0.648. That makes rising about 0.742.
    EXPECT_GT(t.At(0).clearanceGain[0], rising - 0.02f);
    EXPECT_LT(t.At(0).clearanceGain[0], 1.0f);
    EXPECT_EQ(t.At(0).hasDeconGain, 1);  // folded into the playback curve
    for (int i = 2; i < 9; ++i) {
        EXPECT_EQ(t.At(i).hasDensityGain, 0) << i;
        EXPECT_EQ(t.At(i).hasClearanceGain, 0) << i;
        EXPECT_EQ(t.At(i).hasDeconGain, 0) << i;
    }

    // The earlier run left the flag at 1, so the disabled pass has to clear it and not just
    // return.
    t.project->heroClearanceEnabled = 0;
    ApplyHeroClearance(*t.project);
    EXPECT_EQ(t.At(0).hasClearanceGain, 0);
}

TEST(PostPasses, StaggerGroups)
{
    struct Case {
        const char* name;
        std::vector<float> starts;
        std::vector<float> offsets;
    };
    // Offsets are in seconds, by rank in a group of n: the first gets 0, the second 0.005 + 0.01 /
    // n, the third -0.6 * (0.005 + 0.02 / n). For n = 3 that is 0, +8.33 ms and -7 ms.
    const Case cases[] = {
        {"10 ms apart: one group", {1.0f, 1.01f}, {0.0f, 0.005f + 0.01f / 2}},
        {"20 ms apart: two groups", {1.0f, 1.02f}, {0.0f, 0.0f}},
        {"three equal layers", {1.0f, 1.0f, 1.0f}, {0.0f, 0.005f + 0.01f / 3, -0.6f * (0.005f + 0.02f / 3)}},
    };
    for (const Case& c : cases) {
        Timeline t;
        const int e = t.AddEvent(1.0f);
        for (float s : c.starts) t.AddLayer(e, s, 2.0f);
        ApplyFinePass(*t.project);
        for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_NEAR(t.At(i).deconOffset, c.offsets[i], 1e-6f) << c.name;
    }
    // A quieter member is moved further; a hero event's group is not staggered.
    Timeline t;
    const int e = t.AddEvent(1.0f);
    t.AddLayer(e, 1.0f, 2.0f, 0.5f);
    t.AddLayer(e, 1.0f, 2.0f, 1.0f);
    ApplyFinePass(*t.project);
    EXPECT_EQ(t.At(1).deconOffset, 0.0f);
    // Rank goes by gain, not by insertion: the louder layer 1 stays put and layer 0 gets 5 + 5 +
    // 7.5 = 17.5 ms. The run after the event turns hero must bring that back to 0.
    EXPECT_NEAR(t.At(0).deconOffset, 0.005f + 0.01f / 2 + 0.015f * 0.5f, 1e-6f);
    t.project->events[e].hero = 1;
    ApplyFinePass(*t.project);
    EXPECT_EQ(t.At(0).deconOffset, 0.0f);
}

TEST(PostPasses, BandOwnershipCutsTheCrowdedLayers)
{
    Timeline t;
    t.AddLayer(t.AddEvent(0.0f), 0.0f, 4.0f, 1.0f);
    t.AddLayer(t.AddEvent(0.0f), 0.0f, 4.0f, 0.6f);
    t.AddLayer(t.AddEvent(0.0f), 0.0f, 4.0f, 0.6f);
    t.AddLayer(t.AddEvent(0.0f), 10.0f, 4.0f, 0.6f);  // alone: no cut
    ApplyFinePass(*t.project);
    EXPECT_EQ(t.At(0).hasDeconGain, 0);  // the owner of every band
    ASSERT_EQ(t.At(1).hasDeconGain, 1);
    // Only a range is checked: under 0.9 shows a real cut, and 9 dB, a gain of about 0.355, is the
    // deepest one accepted.
    EXPECT_LT(t.At(1).deconGain[16], 0.9f);
    EXPECT_GE(t.At(1).deconGain[16], std::pow(10.0f, -9.0f / 20.0f) - 1e-6f);
    EXPECT_EQ(t.At(3).hasDeconGain, 0);
}

TEST(PostPasses, DestructiveEqCutsMaskedBands)
{
    Timeline t;
    Layer& quiet = t.AddLayer(t.AddEvent(0.0f), 1.0f, 2.0f, 0.3f, 0.5f);
    quiet.eqGains[0] = 0.2f;  // stale gains are reset
    t.AddLayer(t.AddEvent(0.0f), 0.0f, 4.0f, 1.0f, 0.5f);
    t.AddLayer(t.AddEvent(0.0f), 5.0f, 1.0f, 1.0f, 0.0f).muted = 1;
    ComputeDeconflictEq(*t.project);
    ASSERT_EQ(t.At(0).hasEqGains, 1);
    float bw[5];
    BandWeightsFromPosition(0.5f, bw);
    for (int k = 0; k < 5; ++k) {
        if (bw[k] <= 0.05f) {
            EXPECT_EQ(t.At(0).eqGains[k], 1.0f) << k;
            continue;
        }
        // Both layers have weight 0.5, so the band weight cancels: 1 / 0.3 = 3.33 and a = (3.33 -
        // 1.5) / 3 = 0.611, a cut of 3.67 dB or a gain near 0.656. The min caps the cut at 6 dB.
        const float a = std::min(1.0f, (bw[k] / (bw[k] * 0.3f) - 1.5f) / 3.0f);
        EXPECT_NEAR(t.At(0).eqGains[k], std::pow(10.0f, -6.0f * a / 20.0f), 1e-5f) << k;
    }
    // The loud layer is half covered by the quiet one, which cannot mask it.
    EXPECT_EQ(t.At(1).hasEqGains, 0);
    EXPECT_EQ(t.At(2).hasEqGains, 0);
}

TEST(PostPasses, RerunGivesIdenticalLayers)
{
    Timeline t;
    uint32_t state = 12345;
    auto next = [&]() {
        state = state * 1103515245u + 12345u;
        // The shift skips the low bits, which repeat quickly in a generator of this kind, and the
        // 16 bits kept give 0 to 1 inclusive.
        return (state >> 8 & 0xFFFF) / 65535.0f;
    };
    for (int e = 0; e < 40; ++e) {
        const int event = t.AddEvent(next() * 60.0f, e % 7, e % 9 == 0);
        for (int k = 0; k < 4; ++k) {
            Layer& l = t.AddLayer(event, next() * 60.0f, 0.5f + next() * 8.0f, 0.2f + next(), next());
            l.muted = next() < 0.1f;
        }
    }
    t.AddLayer(t.AddEvent(1.0f), 1e9f, 5.0f);  // far beyond three hours: the bins stay bounded
    t.RunAll();
    // This has to be a copy, because the second run works on the same layers in place.
    const std::vector<Layer> first = t.project->layers;
    t.RunAll();
    EXPECT_TRUE(first == t.project->layers);
    int curves = 0;
    for (const Layer& l : first) curves += l.hasDeconGain;
    // Passes that did nothing would also give identical layers, so at least one playback curve
    // must exist.
    EXPECT_GT(curves, 0);
}
