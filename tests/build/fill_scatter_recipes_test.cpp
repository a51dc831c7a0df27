/*
 * Runs the fill, scatter and generic recipes on small made-up events and checks the layers they
 * produce. Each test shapes an event, hands it to a RecipeRig, adjusts the rig's limits or
 * library, and then runs one recipe, so settings must be in place before Run. Without a library
 * the tests look at counts, timing and gains; with one they also follow which files are picked and
 * what the rig records about them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "build/build_fixture.h"
#include "build/candidate_ranking.h"
#include "build/fill_recipe.h"
#include "build/recipe_rig.h"
#include "build/scatter_generic_recipes.h"

namespace {

using zktest::MakeBuildEvent;
using zktest::RecipeRig;

TEST(FillRecipe, LayerCountsAndCentres)
{
    struct Case {
        const char* what;
        int fillLayers, maxLayers, layerTarget;
        std::vector<float> centres;  // empty: only the count is checked
        size_t count;
    };
    // With fillLayers at 0 the recipe settles the count itself, and the flat curve at 0.5 gets
    // three layers although the target is 4. A set fillLayers is followed up to maxLayers, so 30
    // becomes 24.
    const Case cases[] = {
        {"flat curve widens to 0.45..0.55", 0, 8, 4, {0.45f, 0.5f, 0.55f}, 3},
        {"fillLayers 10", 10, 10, 10, {}, 10},
        {"fillLayers 30 capped by maxLayers", 30, 24, 30, {}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Event e = MakeBuildEvent(ShapeType_Fill, 1.0f, 4.0f, 0.5f, 0.7f);
        e.fillLayers = c.fillLayers;
        RecipeRig rig(e);
        rig.maxLayers = c.maxLayers;
        rig.layerTarget = c.layerTarget;
        const auto& layers = rig.Run(BuildFillLayers);
        // Stops the test on a wrong count, since the loop below indexes layers by the expected
        // centres.
        ASSERT_EQ(layers.size(), c.count);
        for (size_t k = 0; k < c.centres.size(); ++k) EXPECT_NEAR(layers[k].weight, c.centres[k], 1e-5);
        for (const Layer& l : layers) {
            EXPECT_EQ(l.name, "[Sketch] Fill");
            EXPECT_TRUE(l.auxFlag1);
            EXPECT_EQ(l.procMode, 1);
            EXPECT_FLOAT_EQ(l.sourceDuration, 4.0f);
            EXPECT_TRUE(l.hasFillGain);
            EXPECT_FALSE(l.hasIntGain);
        }
    }
}

TEST(FillRecipe, PaletteUsesItsFilesDarkestFirst)
{
    SoundLibrary palette = zktest::MakeBuildLibrary(3, "/palette", "Pal");
    palette.files[0].brightness = 0.9f;
    palette.files[1].brightness = 0.1f;
    palette.files[2].brightness = 0.5f;
    Event e = MakeBuildEvent(ShapeType_Fill, 0.0f, 3.0f, 0.5f, 0.7f);
    // The filter has to match the name given to the palette library above.
    std::snprintf(e.libFilter, sizeof e.libFilter, "Pal");
    for (int want : {5, 2}) {
        SCOPED_TRACE(want);
        RecipeRig rig(e);
        rig.UseLibrary(palette);
        rig.layerTarget = want;
        const auto& layers = rig.Run(BuildFillLayers);
        // A palette file is not repeated to reach the target: asking for 5 gives 3 layers. Asking
        // for 2 takes the darkest two, with brightness 0.1 and 0.5.
        ASSERT_EQ(layers.size(), want == 5 ? 3u : 2u);
        EXPECT_EQ(layers[0].filepath, palette.files[1].path);
        EXPECT_EQ(layers[1].filepath, palette.files[2].path);
        if (want == 5) EXPECT_EQ(layers[2].filepath, palette.files[0].path);
        // A palette layer plays its file from the start and over its full length, rather than a
        // chosen section.
        EXPECT_FLOAT_EQ(layers[0].sourceOffset, 0.0f);
        EXPECT_FLOAT_EQ(layers[0].sourceDuration, palette.files[1].duration);
    }
}

TEST(FillRecipe, GainBoostAtTheEndsOfTheWeightRange)
{
    // A flat curve under a single layer gives its boost everywhere: 1.3 at 0.1, 1.08 at 0.9.
    for (auto [weight, boost] : {std::pair{0.1f, 1.3f}, std::pair{0.9f, 1.08f}, std::pair{0.5f, 1.0f}}) {
        SCOPED_TRACE(weight);
        Event e = MakeBuildEvent(ShapeType_Fill, 0.0f, 2.0f, weight, 0.7f);
        e.fillLayers = 1;
        RecipeRig rig(e);
        const auto& layers = rig.Run(BuildFillLayers);
        ASSERT_EQ(layers.size(), 1u);
        for (float g : layers[0].fillGain) EXPECT_NEAR(g, boost, 1e-4);
    }
    // A layer far from a moving curve closes where the curve is away and opens where it is near.
    Event e = MakeBuildEvent(ShapeType_Fill, 0.0f, 20.0f, 0.0f, 0.7f);
    // Replaces the flat curve with a rise from 0, so the first layer lies near the start of the
    // curve and the last near its end.
    for (int k = 0; k < kCurvePoints; ++k) e.weight[k] = (float)k / 255.0f;
    RecipeRig rig(e);
    rig.layerTarget = 3;
    const auto& layers = rig.Run(BuildFillLayers);
    ASSERT_EQ(layers.size(), 3u);
    // A gain above 1 comes from the boost for low weights, on top of the layer being fully open.
    EXPECT_GT(layers[0].fillGain[0], 1.2f);
    EXPECT_LT(layers[0].fillGain[127], 0.05f);
    EXPECT_GT(layers[2].fillGain[127], 0.9f);
    EXPECT_LT(layers[2].fillGain[0], 0.05f);
}

TEST(FillRecipe, SceneCrossfadeLengthensAndFades)
{
    Event e = MakeBuildEvent(ShapeType_Fill, 2.0f, 3.0f, 0.5f, 0.7f);
    // 12 frames at 24 fps are 0.5 s. The layer grows from 3.0 to 3.5 s at its end, the start stays
    // at 2.0, and both fades take the same 0.5 s.
    e.sceneCrossfade = 12;
    RecipeRig rig(e);
    rig.project.fps = 24.0f;
    for (const Layer& l : rig.Run(BuildFillLayers)) {
        EXPECT_FLOAT_EQ(l.duration, 3.5f);
        EXPECT_FLOAT_EQ(l.fadeIn, 0.5f);
        EXPECT_FLOAT_EQ(l.fadeOut, 0.5f);
        EXPECT_FLOAT_EQ(l.startTime, 2.0f);
    }
}

TEST(FillRecipe, RankedPicksDifferAndTheCounterGrows)
{
    const SoundLibrary library = zktest::MakeBuildLibrary(60, "/fills");
    // Publishes a record for this library, so the ranking does not use one left by an earlier
    // test.
    BuildDescriptorQuantiles({library});
    Event e = MakeBuildEvent(ShapeType_Fill, 0.0f, 4.0f, 0.5f, 0.7f);
    for (int k = 0; k < kCurvePoints; ++k) e.weight[k] = 0.2f + 0.6f * (float)k / 255.0f;
    RecipeRig rig(e);
    rig.UseLibrary(library);
    rig.layerTarget = 5;
    // Copied before the run, because the recipe could advance the rig's seed and alter later
    // random choices in the pass.
    const uint32_t seedBefore = rig.seed;
    const auto& layers = rig.Run(BuildFillLayers);
    ASSERT_EQ(layers.size(), 5u);
    std::set<std::string> paths;
    for (const Layer& l : layers) {
        EXPECT_FALSE(l.filepath.empty());
        paths.insert(l.filepath);
    }
    EXPECT_EQ(paths.size(), layers.size()) << "a file is used once per event";
    EXPECT_GT(rig.project.fillPickCount, 0u);
    EXPECT_EQ(rig.seed, seedBefore) << "the pick leaves the pass generator alone (no pitch variation)";
}

TEST(ScatterRecipe, GrainsFollowIntensity)
{
    {
        SCOPED_TRACE("1 s at intensity 1: 16 slots of 1.875 expected grains each");
        RecipeRig rig(MakeBuildEvent(ShapeType_Scatter, 1.0f, 1.0f, 0.5f, 1.0f));
        const auto& grains = rig.Run(BuildScatterLayers);
        // An expectation of 1.875 means one certain grain per slot and a second with a chance of
        // 0.875, so 16 slots give 16 to 32 grains.
        EXPECT_GE(grains.size(), 16u);
        EXPECT_LE(grains.size(), 32u);
        for (const Layer& g : grains) {
            EXPECT_EQ(g.name, "[Sketch] Scatter");
            EXPECT_TRUE(g.auxFlag1);
            EXPECT_GE(g.startTime, 1.0f - 1e-5);
            // The event ends at 2.0 s, and the last possible start keeps 0.02 s clear of it.
            EXPECT_LE(g.startTime, 1.98f + 1e-5);
            EXPECT_GE(g.duration, 0.04f);
            EXPECT_LE(g.duration, 0.6f);
            EXPECT_FLOAT_EQ(g.layerGain, 1.0f);
            EXPECT_FLOAT_EQ(g.fadeIn, 0.005f);
            EXPECT_FALSE(g.hasIntGain);
        }
    }
    {
        SCOPED_TRACE("intensity 0 gives nothing");
        RecipeRig rig(MakeBuildEvent(ShapeType_Scatter, 0.0f, 2.0f, 0.5f, 0.0f));
        EXPECT_TRUE(rig.Run(BuildScatterLayers).empty());
    }
    {
        SCOPED_TRACE("a long loud event stops at 12 grains per track, cycling tracks");
        RecipeRig rig(MakeBuildEvent(ShapeType_Scatter, 0.0f, 20.0f, 0.5f, 1.0f));
        const auto& grains = rig.Run(BuildScatterLayers);
        // 12 grains on each of 8 tracks make 96. Tracks are taken in turn, so grain 9 lands on
        // track 1.
        ASSERT_EQ(grains.size(), 96u);
        for (size_t k = 0; k < grains.size(); ++k) EXPECT_EQ(grains[k].track, (int)(k % 8));
    }
}

TEST(ScatterRecipe, GrainsTakeShortSectionsOfRankedFiles)
{
    const SoundLibrary library = zktest::MakeBuildLibrary(40, "/grains");
    BuildDescriptorQuantiles({library});
    RecipeRig rig(MakeBuildEvent(ShapeType_Scatter, 0.0f, 1.0f, 0.5f, 0.8f));
    rig.UseLibrary(library);
    const auto& grains = rig.Run(BuildScatterLayers);
    ASSERT_FALSE(grains.empty());
    for (const Layer& g : grains) {
        ASSERT_FALSE(g.filepath.empty());
        // Grains with a file may run up to 15 percent past the usual 0.6 s, to 0.69 s, but not
        // past the section they take from it.
        EXPECT_LE(g.duration, 0.6f * 1.15f + 1e-4);
        EXPECT_LE(g.duration, g.sourceDuration + 1e-4);
    }
    // Each grain records the section it used, so the event's list of used sections stays complete.
    EXPECT_EQ(rig.eventSections.size(), grains.size());
}

TEST(GenericRecipe, OneLayerPerThreshold)
{
    {
        SCOPED_TRACE("never reaches 0.05");
        // The curve stays at 0.04, below the lowest threshold, so there is no span to place a
        // layer on.
        RecipeRig rig(MakeBuildEvent(9, 0.0f, 2.0f, 0.5f, 0.04f));
        EXPECT_TRUE(rig.Run(BuildGenericLayers).empty());
    }
    {
        SCOPED_TRACE("loud throughout: count layers spanning the event");
        RecipeRig rig(MakeBuildEvent(9, 1.0f, 2.0f, 0.5f, 1.0f));
        const auto& layers = rig.Run(BuildGenericLayers);
        ASSERT_EQ(layers.size(), 3u);
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(layers[m].name, "[Sketch] Layer");
            EXPECT_EQ(layers[m].track, m);
            EXPECT_GE(layers[m].startTime, 1.0f);
            // Layers may start late or end early but must stay within the event, from 1.0 to 3.0
            // s.
            EXPECT_LE(layers[m].startTime + layers[m].duration, 3.0f + 1e-4);
            EXPECT_GE(layers[m].duration, 0.06f);
        }
        EXPECT_LT(layers[0].weight, layers[2].weight) << "spread fans the weights out";
    }
}

}  // namespace
