/*
 * Runs BuildEvents on small in-memory projects and checks the layers it leaves: which sounds a
 * seed leads to, which events a call rebuilds, how many layers an event gets, and how gains, fades
 * and pinned files come out. Tests fill a Project with events, call the fixture's Build with its
 * libraries, and compare the result with the state before or with a second project. Keys compares
 * choices across projects, UidsOf tells whether the same layers survived a rebuild, and LayersOf
 * looks at one event. The fixture swaps the global buildSeedClock for a constant during a test and
 * restores it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "build/build_pass.h"
#include "build/build_fixture.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

using zktest::MakeBuildEvent;

// A constant in place of the running clock, so that two builds given the same seed argument can be
// compared layer by layer.
uint32_t FixedClock() { return 1234u; }

class BuildPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        buildSeedClock = FixedClock;
        libraries = {zktest::MakeBuildLibrary(60, "/generated/sfx")};
    }
    void TearDown() override { buildSeedClock = savedClock; }

    // The defaults mean no single event, no time range and seed 0. A test overrides just the part
    // it is about; a range needs both start and end.
    void Build(Project& p, int32_t index = -1, float start = -1.0f, float end = -1.0f, uint32_t seed = 0)
    {
        BuildEvents(p, libraries, index, start, end, false, false, seed);
    }

    std::vector<SoundLibrary> libraries;
    // The initialiser runs when the fixture is constructed, before SetUp replaces the clock, so
    // this holds the previous clock. Moving the assignment after the swap would make TearDown
    // restore FixedClock.
    uint32_t (*savedClock)() = buildSeedClock;
};

using LayerKey = std::tuple<int32_t, std::string, float, float, float, float>;

// Describes each layer by what was chosen and where it was placed. The uid is left out because it
// identifies a particular layer, and equal builds of two projects still consist of different
// layers.
std::vector<LayerKey> Keys(const Project& p)
{
    std::vector<LayerKey> keys;
    for (const Layer& l : p.layers) keys.emplace_back(l.eventIdx, l.filepath, l.sourceOffset, l.startTime, l.duration, l.weight);
    return keys;
}

// The pointers lead into p.layers, so they hold until that vector changes. Take them again after
// every Build.
std::vector<const Layer*> LayersOf(const Project& p, int32_t e)
{
    std::vector<const Layer*> out;
    for (const Layer& l : p.layers)
        if (l.eventIdx == e) out.push_back(&l);
    return out;
}

// Returns copies of the ids, which stay usable after a rebuild has replaced or moved the layers
// themselves.
std::vector<uint32_t> UidsOf(const Project& p, int32_t e)
{
    std::vector<uint32_t> uids;
    for (const Layer* l : LayersOf(p, e)) uids.push_back(l->uid);
    return uids;
}

// Two plain spots around an alloy event whose weight climbs from 0.2 at k = 0 to 0.8 at k = 255,
// so that the seed test covers both kinds of event.
void AddMixedEvents(Project& p)
{
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, 0.4f, 1.0f));
    Event alloy = MakeBuildEvent(ShapeType_Bloom, 3.0f, 2.0f, 0.6f, 0.9f);
    alloy.alloy = 1;
    for (int k = 0; k < kCurvePoints; ++k) alloy.weight[k] = 0.2f + 0.6f * (float)k / 255.0f;
    p.events.push_back(alloy);
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 6.0f, 0.5f, 0.8f, 0.6f));
}

TEST_F(BuildPass, SameSeedSameLayers)
{
    Project a, b, c;
    AddMixedEvents(a);
    AddMixedEvents(b);
    AddMixedEvents(c);
    Build(a);
    Build(b);
    Build(c, -1, -1, -1, 0x9E3779B1u);
    ASSERT_FALSE(a.layers.empty());
    EXPECT_EQ(Keys(a), Keys(b));
    EXPECT_NE(Keys(a), Keys(c));  // another variation seed, other choices
    EXPECT_EQ(a.stableLayerCount.load(), (int32_t)a.layers.size());
    EXPECT_EQ(a.hasBuiltSound, 1);
    EXPECT_EQ(a.buildGeneration.load(), 1u);
    // Layers must end up in order of start time across events, with equal starts allowed.
    for (size_t i = 1; i < a.layers.size(); ++i) EXPECT_LE(a.layers[i - 1].startTime, a.layers[i].startTime);
}

TEST_F(BuildPass, WhatASinglePassBuilds)
{
    Project p;
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 0.0f, 1.0f, 0.5f, 1.0f));
    p.events[0].locked = 1;
    Event clip = MakeBuildEvent(ShapeType_Clip, 3.0f, 1.0f, 0.5f, 1.0f);
    // pinnedFile is a fixed character array, unlike the pinnedFiles list used for the bed below,
    // hence the bounded write.
    std::snprintf(clip.pinnedFile, sizeof(clip.pinnedFile), "/nowhere/clip.wav");
    p.events.push_back(clip);
    Event bed = MakeBuildEvent(ShapeType_Bed, 4.0f, 2.0f, 0.5f, 1.0f);
    bed.pinnedFiles = {"/nowhere/bed.wav"};
    p.events.push_back(bed);
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 6.0f, 1.0f, 0.5f, 1.0f));

    Build(p, 0);  // the locked event, built alone
    EXPECT_EQ(p.events[0].locked, 1);
    EXPECT_FALSE(LayersOf(p, 0).empty());
    EXPECT_EQ(LayersOf(p, 1).size(), 1u);  // Clip and Bed without layers come along
    EXPECT_EQ(LayersOf(p, 2).size(), 1u);
    EXPECT_TRUE(LayersOf(p, 3).empty());

    // Taken after the single build, so the comparison below shows that the lock kept these very
    // layers, not merely similar ones.
    const std::vector<uint32_t> locked = UidsOf(p, 0);
    Build(p, -1, 2.0f, 2.0f);  // an empty range counts as none: every unlocked event
    EXPECT_FALSE(LayersOf(p, 3).empty());
    EXPECT_EQ(UidsOf(p, 0), locked);
}

TEST_F(BuildPass, RangeRebuildsOverlappingEventsOnly)
{
    Project p;
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 0.0f, 2.0f, 0.5f, 1.0f));  // ends inside [1, 5)
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 5.0f, 1.0f, 0.5f, 1.0f));  // starts at its end
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 7.0f, 1.0f, 0.5f, 1.0f));
    Build(p);
    const std::vector<uint32_t> first = UidsOf(p, 0), second = UidsOf(p, 1), third = UidsOf(p, 2);
    ASSERT_FALSE(first.empty());
    // The range is half-open. The first event spans 0 to 2 and overlaps [1, 5); the second starts
    // exactly at 5 and stays out.
    Build(p, -1, 1.0f, 5.0f);
    const std::vector<uint32_t> firstAfter = UidsOf(p, 0);
    ASSERT_FALSE(firstAfter.empty());
    // An overlapping event is rebuilt whole: none of its old layers may survive, not even those
    // starting before the range.
    for (uint32_t uid : firstAfter) EXPECT_EQ(std::count(first.begin(), first.end(), uid), 0);
    EXPECT_EQ(UidsOf(p, 1), second);
    EXPECT_EQ(UidsOf(p, 2), third);
}

TEST_F(BuildPass, LayerTargetAndItsHeroCap)
{
    // Spread 0.5 and a peak of 1: target 6, as a hero 9 capped at 8. An Alloy event fills its target
    // with one morph layer and peak layers; each takes four sounds, so the library is larger.
    libraries = {zktest::MakeBuildLibrary(400, "/generated/large")};
    for (const auto& [hero, expected] : {std::pair{0, 6u}, std::pair{1, 8u}}) {
        Project p;
        Event e = MakeBuildEvent(ShapeType_Spot, 1.0f, 2.0f, 0.5f, 1.0f);
        e.alloy = 1;
        e.hero = (uint8_t)hero;
        p.events.push_back(e);
        Build(p);
        EXPECT_EQ(p.layers.size(), expected) << "hero " << hero;
    }
}

// Places finished layers by hand on events 0 and 2, then builds event 1 alone. Gains, fades and
// tracks of layers the build did not create are checked, so the finishing step has to cover the
// whole project.
TEST_F(BuildPass, FinishingGainsAndFades)
{
    Project p;
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 0.0f, 1.0f, 0.5f, 1.0f));
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 5.0f, 1.0f, 0.5f, 1.0f));
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 8.0f, 1.0f, 0.5f, 1.0f));
    p.events[2].locked = 1;
    // Expected gains for event 0 follow 1 / (1 + 0.3 n), where n is the layer's place in the event
    // and the support layer has place 0: 1 / 1.3 = 0.769, 1 / 1.6 = 0.625 and 1 / 1.9 = 0.526. On
    // these one-second layers a fade above 0.45 is cut to 0.45, each side by itself: 0.5 and 0.2
    // become 0.45 and 0.2.
    const struct {
        int32_t event;
        uint8_t support;
        float fadeIn, fadeOut;
        float gain, fadeInAfter, fadeOutAfter;
    } cases[] = {
        {0, 1, 0.1f, 0.1f, 1.0f, 0.1f, 0.1f},
        {0, 0, 0.6f, 0.6f, 1.0f / 1.3f, 0.45f, 0.45f},
        {0, 0, 0.5f, 0.2f, 1.0f / 1.6f, 0.45f, 0.2f},
        {0, 0, 0.1f, 0.1f, 0.526f, 0.1f, 0.1f},  // the third plain layer after one support layer
        {2, 0, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f},    // a locked event keeps its gain
    };
    std::vector<uint32_t> uids;
    for (const auto& c : cases) {
        Layer l;
        l.eventIdx = c.event;
        l.support = c.support;
        l.startTime = p.events[c.event].time;
        l.duration = 1.0f;
        l.fadeIn = c.fadeIn;
        l.fadeOut = c.fadeOut;
        // Differs from every gain expected on event 0, so a layer the finishing skipped would show
        // up; on the locked event this same value must remain.
        l.layerGain = 0.9f;
        l.filepath = "/kept.wav";
        // The copy stored in the project keeps this uid. Positions cannot be used later, because
        // the build adds layers and orders them.
        uids.push_back(l.uid);
        p.layers.push_back(l);
    }
    Build(p, 1);
    for (size_t i = 0; i < uids.size(); ++i) {
        auto it = std::find_if(p.layers.begin(), p.layers.end(), [&](const Layer& l) { return l.uid == uids[i]; });
        ASSERT_NE(it, p.layers.end());
        EXPECT_NEAR(it->layerGain, cases[i].gain, 0.001f) << "layer " << i;
        EXPECT_NEAR(it->fadeIn, cases[i].fadeInAfter, 1e-5f) << "layer " << i;
        EXPECT_NEAR(it->fadeOut, cases[i].fadeOutAfter, 1e-5f) << "layer " << i;
        EXPECT_GE(it->track, 0);
    }
}

// The event pins a path that is out of date together with a file id. The id leads through the
// registry to the present path, which must reach both the layer and the event's own pin list.
TEST_F(BuildPass, PinnedFileFollowsItsIdAndIsWrittenBack)
{
    const std::filesystem::path dir = zktest::MakeScratchDir("pins");
    const std::string moved = (dir / "moved.wav").string();
    zktest::SoundSpec spec;
    spec.sample = zktest::Sine(300.0, 48000);
    zktest::WriteSound(moved, spec);
    RegisterFile(GetFileRegistry(), {"77aa55aa33aa11aa", moved, 0, 0});
    // The library record gets the same path and id, which lets the test expect the record's name
    // on the layer instead of one made from the path.
    libraries[0].files[3].path = moved;
    libraries[0].files[3].fileId = "77aa55aa33aa11aa";

    Project p;
    Event e = MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, 0.5f, 0.2f);
    e.pinnedFiles = {"/old/place/sound.wav"};
    e.pinnedFileIds = {"77aa55aa33aa11aa"};
    e.exactLayers = 1;
    p.events.push_back(e);
    p.supportLayers = 0;  // the pin's weight is far from the event's: keep support layers out of this
    Build(p);
    EXPECT_EQ(p.events[0].pinnedFiles[0], moved);
    ASSERT_EQ(p.layers.size(), 1u);  // exact layers: the pin alone
    EXPECT_EQ(p.layers[0].filepath, moved);
    EXPECT_EQ(p.layers[0].name, libraries[0].files[3].name);
    EXPECT_EQ(p.layers[0].fmt, 0);
}

TEST_F(BuildPass, UsedSourcesArePenalisedInLaterEvents)
{
    libraries = {zktest::MakeBuildLibrary(2, "/twins")};
    // The twins differ in path alone, so weight, keywords and measurements give neither an
    // advantage and any preference comes from the penalty.
    libraries[0].files[1] = libraries[0].files[0];
    libraries[0].files[1].path = "/twins/other.wav";
    int samePick = 0, existingPick = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Project p;
        // With an intensity of 0.1 each event gets a single layer, so a repeat is one plain
        // comparison per seed.
        p.events.push_back(MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, 0.5f, 0.1f));
        p.events.push_back(MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, 0.5f, 0.1f));
        Build(p, -1, -1, -1, seed * 7919u);
        const auto first = LayersOf(p, 0), second = LayersOf(p, 1);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        samePick += first[0]->filepath == second[0]->filepath;

        // An unmuted layer already in place counts the same way.
        Project q;
        q.events.push_back(MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, 0.5f, 0.1f));
        q.events.push_back(MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, 0.5f, 0.1f));
        // The lock keeps the hand-placed layer in the project; otherwise the pass would rebuild
        // event 0 and replace it.
        q.events[0].locked = 1;
        Layer kept;
        kept.eventIdx = 0;
        kept.startTime = 1.0f;
        kept.duration = 1.0f;
        kept.filepath = libraries[0].files[0].path;
        q.layers.push_back(kept);
        Build(q, -1, -1, -1, seed * 7919u);
        existingPick += LayersOf(q, 1).at(0)->filepath == kept.filepath;
    }
    // Unpenalised, either count would be about 20 of 40.
    EXPECT_LE(samePick, 10);
    EXPECT_LE(existingPick, 10);
}

TEST_F(BuildPass, PlaceholdersWithoutALibrary)
{
    libraries.clear();
    Project p;
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, 0.5f, 1.0f));  // 5 hits
    Event alloy = MakeBuildEvent(ShapeType_Contour, 4.0f, 2.0f, 0.5f, 1.0f);
    alloy.alloy = 1;
    for (int k = 0; k < kCurvePoints; ++k) alloy.weight[k] = 0.2f + 0.3f * (float)k / 255.0f;
    p.events.push_back(alloy);
    Build(p);
    const auto spot = LayersOf(p, 0), alloyLayers = LayersOf(p, 1);
    ASSERT_EQ(spot.size(), 5u);
    for (const Layer* l : spot) {
        EXPECT_EQ(l->name, "[Sketch] Spot");
        EXPECT_TRUE(l->auxFlag1);
    }
    ASSERT_EQ(alloyLayers.size(), 2u);  // no peak layers without sounds
    // Both morph layers cover the same event, so their order says nothing; the weights are sorted
    // before being compared with the two ends of the curve, 0.2 and 0.5.
    std::vector<float> weights;
    for (const Layer* l : alloyLayers) {
        EXPECT_EQ(l->name, "[Sketch] Alloy");
        EXPECT_TRUE(l->auxFlag1);
        EXPECT_EQ(l->procMode, 3);
        weights.push_back(l->weight);
    }
    std::sort(weights.begin(), weights.end());
    EXPECT_NEAR(weights[0], 0.2f, 1e-4f);
    EXPECT_NEAR(weights[1], 0.5f, 1e-4f);
}

// Checks how an alloy event divides its layers: morph layers centred on the ends of its weight
// curve, then shorter layers over the stretches where intensity exceeds a threshold.
TEST_F(BuildPass, AlloyCentresAndPeakLayers)
{
    Project p;
    Event e = MakeBuildEvent(ShapeType_Contour, 0.0f, 4.0f, 0.5f, 0.0f);
    e.alloy = 1;
    e.spread = 0.0f;  // target 4: two morph layers and two peak layers
    for (int k = 0; k < kCurvePoints; ++k) {
        e.weight[k] = 0.2f + 0.3f * (float)k / 255.0f;
        // Over the 4 seconds this gives 0.5 from 0 to 2, 1.0 from 2 to 3 and silence after that. A
        // low threshold therefore yields a stretch of 3 seconds, a high one a stretch of 1 second
        // starting at 2.
        e.intensity[k] = k < 128 ? 0.5f : (k < 192 ? 1.0f : 0.0f);
    }
    p.events.push_back(e);
    // A flat weight curve needs one morph layer, so a single layer on this event means that no
    // peak layer was added.
    Event quiet = MakeBuildEvent(ShapeType_Spot, 10.0f, 2.0f, 0.5f, 0.1f);
    quiet.alloy = 1;
    p.events.push_back(quiet);
    Build(p);

    std::vector<float> centres;
    std::vector<const Layer*> peaks;
    for (const Layer* l : LayersOf(p, 0)) {
        EXPECT_EQ(l->procMode, 3);
        // Both conditions are needed: the longer peak layer may also start at 0, and just its
        // duration of about 3 sets it apart from a morph layer.
        if (l->startTime == 0.0f && l->duration == 4.0f)
            centres.push_back(l->weight);
        else
            peaks.push_back(l);
    }
    std::sort(centres.begin(), centres.end());
    ASSERT_EQ(centres.size(), 2u);
    EXPECT_NEAR(centres[0], 0.2f, 1e-4f);
    EXPECT_NEAR(centres[1], 0.5f, 1e-4f);
    // Threshold 0.08 takes the whole loud part from the start, 0.93 only the second quarter.
    ASSERT_EQ(peaks.size(), 2u);
    std::sort(peaks.begin(), peaks.end(), [](const Layer* a, const Layer* b) { return a->startTime < b->startTime; });
    EXPECT_NEAR(peaks[0]->startTime, 0.0f, 0.121f);
    EXPECT_NEAR(peaks[0]->duration, 3.0f, 0.25f);
    EXPECT_NEAR(peaks[1]->startTime, 2.0f, 0.121f);
    EXPECT_NEAR(peaks[1]->duration, 1.0f, 0.25f);
    EXPECT_FALSE(peaks[1]->alloyMid.filepath.empty());

    EXPECT_EQ(LayersOf(p, 1).size(), 1u);  // a peak of 0.1 adds no peak layers
}

}  // namespace
