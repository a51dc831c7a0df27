/*
 * Runs BuildWashLayers through a RecipeRig and checks the layers it returns, then tests two bridge
 * helpers directly. A test shapes an event, wraps it in a rig, optionally attaches a library and
 * sets limits, and calls Run. Without a library the layers come out as named placeholders, so
 * timing and random draws can be checked without any source choice. The descriptor quantiles must
 * be built for the library in use before the run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "build/build_fixture.h"
#include "build/build_settings.h"
#include "build/candidate_ranking.h"
#include "build/recipe_rig.h"
#include "build/wash_recipe.h"
#include "build/wash_helpers.h"

namespace {

using zktest::MakeBuildEvent;
using zktest::RecipeRig;

// Gives each test a fresh library of 80 files and puts the global extendShortSources back
// afterwards, so a test may change that switch without affecting the ones that follow.
class WashRecipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = zktest::MakeBuildLibrary(80, "/wash");
        BuildDescriptorQuantiles({library});
    }
    void TearDown() override { extendShortSources = savedExtend; }

    SoundLibrary library;
    bool savedExtend = extendShortSources;
};

TEST_F(WashRecipe, RandomCurvesStayWithinLimitsAndPiecesCrossfade)
{
    // A fixed start value that PassRandom advances in place, so the curves are the same on every
    // run and a failing round can be repeated.
    uint32_t state = 777;
    int joins = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        Event e = MakeBuildEvent(round % 2 ? ShapeType_Bloom : ShapeType_Contour, 1.0f, 2.0f + (float)(round % 7), 0.5f, 1.0f);
        // Random walks for both curves.
        float wv = PassRandom(state), iv = PassRandom(state);
        for (int k = 0; k < kCurvePoints; ++k) {
            // A draw of 0 moves the weight by -0.06 and a draw of 1 by +0.06; intensity moves by
            // up to 0.1 either way. Neighbouring points stay close, while the whole curve can
            // still wander across several centres.
            wv = std::clamp(wv + (PassRandom(state) - 0.5f) * 0.12f, 0.0f, 1.0f);
            iv = std::clamp(iv + (PassRandom(state) - 0.5f) * 0.2f, 0.0f, 1.0f);
            e.weight[k] = wv;
            e.intensity[k] = iv;
        }
        RecipeRig rig(e);
        rig.UseLibrary(library);
        rig.layerTarget = 5;
        const auto& layers = rig.Run(BuildWashLayers);
        EXPECT_LE(layers.size(), 32u);
        std::set<std::string> files;
        for (size_t k = 0; k < layers.size(); ++k) {
            const Layer& l = layers[k];
            files.insert(l.filepath);
            EXPECT_GE(l.duration, 0.0f);
            EXPECT_TRUE(l.hasIntGain);
            for (float g : l.intGain) EXPECT_GE(g, 0.03f - 1e-6f);
            // A piece that crossfades out is followed directly in the list by the piece it blends
            // into, and the two fades must have the same length for the blend to line up.
            if (l.xfadeOut && k + 1 < layers.size()) {
                EXPECT_FLOAT_EQ(layers[k + 1].fadeIn, l.fadeOut) << "layer " << k;
                joins++;
            }
        }
        EXPECT_LE(files.size(), 6u) << "at most six pools";
    }
    EXPECT_GT(joins, 0) << "the random curves should produce some crossfaded pieces";
}

TEST_F(WashRecipe, ManyLevelsStopAtThirtyTwo)
{
    // An intensity comb: many short loud bursts at many levels.
    Event e = MakeBuildEvent(ShapeType_Bloom, 0.0f, 30.0f, 0.5f, 0.0f);
    // Blocks of four points alternate between full level and low values from 0 to 0.4. Over 256
    // points that makes 32 loud bursts, with uneven levels between them.
    for (int k = 0; k < kCurvePoints; ++k) e.intensity[k] = (k / 4) % 2 ? 1.0f : 0.05f * (float)(k % 9);
    RecipeRig rig(e);
    rig.layerTarget = 5;
    const auto& layers = rig.Run(BuildWashLayers);
    // More layers than the layerTarget of 5 shows that the target does not cap the pieces; the
    // limit of 32 does.
    EXPECT_GT(layers.size(), 5u);
    EXPECT_LE(layers.size(), 32u);
}

TEST_F(WashRecipe, FlatWeightGivesOneCentreAndWholeSegments)
{
    RecipeRig rig(MakeBuildEvent(ShapeType_Bloom, 2.0f, 4.0f, 0.4f, 1.0f));
    rig.UseLibrary(library);
    const auto& layers = rig.Run(BuildWashLayers);
    ASSERT_EQ(layers.size(), 3u) << "constant intensity: three nested levels, each a single piece";
    for (const Layer& l : layers) {
        EXPECT_NEAR(l.weight, 0.4f, 0.02f);
        EXPECT_FALSE(l.xfadeOut);
        // The remainder by 16 is the nesting depth. The pointer difference gives the layer's
        // index, which works because the loop takes each layer by reference from a contiguous
        // vector.
        EXPECT_EQ(l.packRow % 16, &l - &layers[0]) << "depth grows with each nested level";
    }
    EXPECT_NE(layers[1].filepath, layers[0].filepath) << "a nested level of a one-pool centre takes a second source";
}

TEST_F(WashRecipe, WholeEventSegmentsStillTakeTwoDraws)
{
    RecipeRig rig(MakeBuildEvent(ShapeType_Contour, 0.0f, 3.0f, 0.5f, 1.0f));
    // A copy of the seed from before the run, moved on by six draws: two for each of the three
    // layers. Equal seeds afterwards prove that full-length pieces use up their draws too, which
    // keeps later random choices in step.
    uint32_t expected = rig.seed;
    for (int k = 0; k < 6; ++k) PassRandom(expected);
    const auto& layers = rig.Run(BuildWashLayers);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(rig.seed, expected);
    for (const Layer& l : layers) {
        EXPECT_EQ(l.name, "[Sketch] Wash");
        EXPECT_TRUE(l.auxFlag1);
        EXPECT_FLOAT_EQ(l.startTime, 0.0f);
        EXPECT_FLOAT_EQ(l.duration, 3.0f);
        EXPECT_GE(l.fadeIn, 0.04f);
        EXPECT_GE(l.fadeOut, 0.06f);
    }
}

TEST_F(WashRecipe, ShortSourcesLoopOrShorten)
{
    SoundLibrary shortFiles = zktest::MakeBuildLibrary(10, "/short");
    // Sources of 0.5 s under a 4 s event cannot cover it in one play, so each layer has to loop or
    // end early.
    for (LibraryFile& f : shortFiles.files) f.duration = 0.5f;
    BuildDescriptorQuantiles({shortFiles});
    for (bool extend : {true, false}) {
        SCOPED_TRACE(extend);
        extendShortSources = extend;
        RecipeRig rig(MakeBuildEvent(ShapeType_Bloom, 0.0f, 4.0f, 0.5f, 1.0f));
        rig.UseLibrary(shortFiles);
        const auto& layers = rig.Run(BuildWashLayers);
        // Without this the loop below would pass on an empty result.
        ASSERT_FALSE(layers.empty());
        for (const Layer& l : layers) {
            if (extend) {
                // With extension on, the source loops from its very start and the layer fills the
                // whole 4 s.
                EXPECT_EQ(l.procMode, 1);
                EXPECT_TRUE(l.fillLoop);
                EXPECT_FLOAT_EQ(l.sourceOffset, 0.0f);
                EXPECT_FLOAT_EQ(l.duration, 4.0f);
            } else {
                EXPECT_NE(l.procMode, 1);
                EXPECT_LE(l.duration, 0.5f + 1e-4f);
            }
        }
    }
}

TEST_F(WashRecipe, QuietEventWithAPinGetsNothing)
{
    // Flat events at intensity 1.0 get three layers in the tests above. At 0.2, with one pinned
    // layer present, there must be none.
    RecipeRig rig(MakeBuildEvent(ShapeType_Bloom, 0.0f, 3.0f, 0.5f, 0.2f));
    rig.pinLayers = 1;
    EXPECT_TRUE(rig.Run(BuildWashLayers).empty());
}

TEST(WashBridges, FindBridgeCentreAndTransitionTime)
{
    // The result is an index into the centres. 0.5 lies 0.4 from both ends, clear of the 0.15
    // margin.
    EXPECT_EQ(FindBridgeCentre({0.1f, 0.5f, 0.9f}, 0.1f, 0.9f), 1);
    EXPECT_EQ(FindBridgeCentre({0.1f, 0.2f, 0.9f}, 0.1f, 0.9f), -1) << "0.2 is within 0.15 of an end";
    EXPECT_EQ(FindBridgeCentre({0.4f, 0.6f}, 0.0f, 1.0f), 0) << "first on ties";

    // A step from 0 to 1 over 4 points between two runs of 8.
    float w[16];
    // Points up to 6 are 0, points 7, 8 and 9 are 0.25, 0.5 and 0.75, and from 10 on they are 1.
    // The ramp straddles the run boundary at 8, and its three in-between points at 0.1 s each
    // match the expected 0.3 s.
    for (int p = 0; p < 16; ++p) w[p] = std::clamp((float)(p - 6) / 4.0f, 0.0f, 1.0f);
    const std::vector<WeightRun> runs{{0, 0, 8}, {1, 8, 16}};
    EXPECT_NEAR(RunTransitionTime(w, 0.1f, runs, 0, 0.0f, 1.0f), 0.3f, 1e-5);
}

}  // namespace
