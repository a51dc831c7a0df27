/*
 * Drives AddSupportLayers on a project with one event, two ordinary layers and a small library
 * whose files differ in name, path and weight. The rig's constructor lays out library, event and
 * layers; a test then alters what it needs, calls Run, and reads the outcome through Support or
 * the layer count. Weights live on two scales here: curves and targets are event weights, while
 * library files and srcW hold file weights, with FileWeight converting from the first to the
 * second. Changing the library's files after construction means building the descriptor quantiles
 * again before Run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build/build_fixture.h"
#include "build/candidate_ranking.h"
#include "build/support_layers.h"
#include "model/project.h"

namespace {

using zktest::MakeBuildEvent;

LibraryFile File(const std::string& name, float weight, float duration = 2.0f)
{
    // The five bands are equal and sum to 1, so band content gives no file in a rig an edge over
    // another.
    LibraryFile f;
    f.name = name;
    f.path = "/support/" + name + ".wav";
    f.weight = weight;
    f.duration = duration;
    f.channels = 1;
    f.sampleRate = 48000.0f;
    for (int b = 0; b < 5; ++b) f.bands[b] = 0.2f;
    return f;
}

// File weights for event weights: the file weight of event weight w is 0.8w + 0.1.
float FileWeight(float eventWeight) { return 0.8f * eventWeight + 0.1f; }

struct SupportRig {
    Project project;
    std::vector<SoundLibrary> libraries;

    // A Spot event whose weight curve runs from lo to hi, with layers of the given source weights
    // (event scale) on tracks 0, 1, ...
    SupportRig(float lo, float hi, std::vector<float> layerWeights, int shape = ShapeType_Spot)
    {
        SoundLibrary library;
        library.name = "Support";
        library.folder = "/support";
        // Eleven files, w0 to w10, sit at event weights 0.0, 0.1, ... 1.0, which are file weights
        // 0.1 to 0.9. Every target in these tests therefore has a candidate close by unless a test
        // replaces the files.
        for (int k = 0; k <= 10; ++k) library.files.push_back(File("w" + std::to_string(k), FileWeight(k / 10.0f)));
        libraries = {library};
        BuildDescriptorQuantiles(libraries);

        // The event starts at 1 s and lasts 2 s. Its flat weight of lo is overwritten just below
        // by a ramp that reaches hi at point 255.
        Event e = MakeBuildEvent(shape, 1.0f, 2.0f, lo, 0.8f);
        for (int k = 0; k < kCurvePoints; ++k) e.weight[k] = lo + (hi - lo) * (float)k / 255.0f;
        project.events.push_back(e);
        for (size_t k = 0; k < layerWeights.size(); ++k) {
            Layer l;
            l.eventIdx = 0;
            l.track = (int)k;
            // These paths are not in the library, so the ordinary layers do not rule out any
            // candidate as already used by the event.
            l.filepath = "/elsewhere/layer" + std::to_string(k) + ".wav";
            l.srcW = FileWeight(layerWeights[k]);
            l.startTime = 1.0f;
            // Each layer is a little longer than the one before (1.0 s, 1.1 s), so the longest is
            // known to be the last one. The placement checks rely on that.
            l.duration = 1.0f + 0.1f * (float)k;
            project.layers.push_back(l);
        }
    }

    std::vector<const Layer*> Support() const
    {
        // The pointers refer to elements of project.layers, so they go stale when that vector
        // grows. Call this after Run, and again after any later change to the layers.
        std::vector<const Layer*> out;
        for (const Layer& l : project.layers)
            if (l.support) out.push_back(&l);
        return out;
    }

    // With the defaults this is a pass over all events. An index of 0 or more builds that one
    // event, and a start and end restrict the pass to a stretch of time.
    void Run(int32_t index = -1, float start = -1.0f, float end = -1.0f)
    {
        AddSupportLayers(project, libraries, index, start, end);
    }
};

TEST(SupportLayers, GapGivesOneOrTwoLayers)
{
    {
        SCOPED_TRACE("gap 0.3: one at the curve's low end");
        // The lowest layer is at 0.5 and the curve goes down to 0.2, which leaves the gap of 0.3.
        // At the top the 0.625 layer already lies above 0.6, so nothing is wanted there.
        SupportRig rig(0.2f, 0.6f, {0.5f, 0.625f});
        rig.Run();
        const auto support = rig.Support();
        ASSERT_EQ(support.size(), 1u);
        EXPECT_FLOAT_EQ(support[0]->weight, 0.2f);
        EXPECT_EQ(support[0]->track, 2);
        // Undoes FileWeight to compare on the event scale. The tolerance of 0.22 accepts files up
        // to two library steps away, so w0 to w4, because the pick need not be the nearest file.
        EXPECT_NEAR((support[0]->srcW - 0.1f) / 0.8f, 0.2f, 0.22f);
        // Placed like the longest layer.
        EXPECT_FLOAT_EQ(support[0]->startTime, 1.0f);
        EXPECT_FLOAT_EQ(support[0]->duration, 1.1f);
        EXPECT_NE(support[0]->uid, rig.project.layers[1].uid);
        // The published count has to take in the new layer: two from the rig plus one support
        // layer.
        EXPECT_EQ(rig.project.stableLayerCount.load(), 3);
    }
    {
        SCOPED_TRACE("gap 0.5: two, at 0.0 and 0.1, on the next two tracks");
        // Only the low end moves: 0.5 - 0.0 leaves a gap of 0.5, which is wide enough for a second
        // layer 0.1 above the first.
        SupportRig rig(0.0f, 0.6f, {0.5f, 0.625f});
        rig.Run();
        const auto support = rig.Support();
        ASSERT_EQ(support.size(), 2u);
        EXPECT_FLOAT_EQ(support[0]->weight, 0.0f);
        EXPECT_FLOAT_EQ(support[1]->weight, 0.1f);
        EXPECT_EQ(support[0]->track, 2);
        EXPECT_EQ(support[1]->track, 3);
        EXPECT_NE(support[0]->filepath, support[1]->filepath);
    }
    {
        SCOPED_TRACE("the high end");
        // The mirror image: the highest layer is at 0.6 and the curve climbs to 0.9, a gap of 0.3,
        // while the 0.5 layer already meets the low end.
        SupportRig rig(0.5f, 0.9f, {0.5f, 0.6f});
        rig.Run();
        const auto support = rig.Support();
        ASSERT_EQ(support.size(), 1u);
        EXPECT_FLOAT_EQ(support[0]->weight, 0.9f);
    }
}

TEST(SupportLayers, EventsThatGetNone)
{
    struct Case {
        const char* what;
        void (*setup)(SupportRig&);
    };
    // Each setup changes one condition of a rig that otherwise receives two support layers, as the
    // gap 0.5 case above shows. An unchanged count is then the effect of that condition alone.
    const Case cases[] = {
        {"eight counted layers",
         [](SupportRig& r) {
             // Six copies on tracks 2 to 7 join the rig's two layers to make eight.
             for (int k = 2; k < 8; ++k) {
                 Layer l = r.project.layers[0];
                 l.track = k;
                 r.project.layers.push_back(l);
             }
         }},
        {"a support layer already", [](SupportRig& r) { r.project.layers[1].support = 1; }},
        {"Bloom", [](SupportRig& r) { r.project.events[0].shape = ShapeType_Bloom; }},
        {"Fill", [](SupportRig& r) { r.project.events[0].shape = ShapeType_Fill; }},
        {"alloy", [](SupportRig& r) { r.project.events[0].alloy = 1; }},
        {"weightAny", [](SupportRig& r) { r.project.events[0].weightAny = 1; }},
        {"locked in a pass over all", [](SupportRig& r) { r.project.events[0].locked = 1; }},
        {"support switched off", [](SupportRig& r) { r.project.supportLayers = 0; }},
        {"only placeholders", [](SupportRig& r) { for (Layer& l : r.project.layers) l.auxFlag1 = 1; }},
        {"no candidate near the target",
         [](SupportRig& r) {
             // The targets would be 0.0 and 0.1, so files that all sit at 0.6 are at least 0.5
             // away.
             for (LibraryFile& f : r.libraries[0].files) f.weight = FileWeight(0.6f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SupportRig rig(0.0f, 0.6f, {0.5f, 0.625f});
        c.setup(rig);
        // Counted after the setup, since one of the setups adds layers itself.
        const size_t before = rig.project.layers.size();
        rig.Run();
        EXPECT_EQ(rig.project.layers.size(), before);
    }
}

TEST(SupportLayers, NeverAFileTheEventUses)
{
    // The only candidates near 0.2 are the file of a muted layer of the event and one a little off.
    SupportRig rig(0.2f, 0.6f, {0.5f, 0.625f});
    SoundLibrary& lib = rig.libraries[0];
    lib.files.clear();
    lib.files.push_back(File("exact", FileWeight(0.2f)));
    lib.files.push_back(File("near", FileWeight(0.3f)));
    lib.files.push_back(File("far", FileWeight(0.6f)));
    // The constructor's quantiles describe the eleven files just thrown away, so they are rebuilt
    // for these three before the run.
    BuildDescriptorQuantiles(rig.libraries);
    Layer muted = rig.project.layers[0];
    muted.muted = 1;
    // The muted layer takes the path of the exact match. Muting must not free the file for reuse,
    // so the choice has to fall on the one at 0.3.
    muted.filepath = lib.files[0].path;
    rig.project.layers.push_back(muted);
    rig.Run();
    const auto support = rig.Support();
    ASSERT_EQ(support.size(), 1u);
    EXPECT_EQ(support[0]->filepath, lib.files[1].path);
}

TEST(SupportLayers, SameGenerationSameLayers)
{
    // Two separate but identical rigs with the same generation number. File, source offset and
    // fade are compared exactly, so any choice that depended on something other than the project's
    // own state would show up here.
    SupportRig a(0.0f, 0.6f, {0.5f, 0.625f}), b(0.0f, 0.6f, {0.5f, 0.625f});
    a.project.buildGeneration = 7;
    b.project.buildGeneration = 7;
    a.Run();
    b.Run();
    const auto sa = a.Support(), sb = b.Support();
    ASSERT_EQ(sa.size(), sb.size());
    for (size_t k = 0; k < sa.size(); ++k) {
        EXPECT_EQ(sa[k]->filepath, sb[k]->filepath);
        EXPECT_EQ(sa[k]->sourceOffset, sb[k]->sourceOffset);
        EXPECT_EQ(sa[k]->fadeIn, sb[k]->fadeIn);
    }
}

TEST(SupportLayers, RangeVisitsTheEventsItRebuilt)
{
    // The event spans 1..3 s: a range from 2.5 s rebuilds it, so it must get its support too.
    for (auto [start, end, expected] : {std::tuple{2.5f, 4.0f, 1u}, std::tuple{0.0f, 2.0f, 1u}, std::tuple{3.5f, 5.0f, 0u}}) {
        SCOPED_TRACE(start);
        SupportRig rig(0.2f, 0.6f, {0.5f, 0.625f});
        rig.Run(-1, start, end);
        EXPECT_EQ(rig.Support().size(), expected);
    }
    // The same lock that suppresses support in a pass over all events has no such effect when the
    // event is named by its index.
    SupportRig locked(0.2f, 0.6f, {0.5f, 0.625f});
    locked.project.events[0].locked = 1;
    locked.Run(0);
    EXPECT_EQ(locked.Support().size(), 1u) << "a single-event build visits its event, locked or not";
}

}  // namespace
