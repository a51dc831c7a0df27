// Scene-linked events following their scenes, and the timeline's deletion request.
#include <gtest/gtest.h>

#include <random>

#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "build/single_event_builds.h"
#include "ui/panels/model_upkeep.h"

namespace {

class ModelUpkeep : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        activeProject.events.assign(3, Event{});
        appState.dirty = false;
    }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.scenes.clear();
        appState.selection.clear();
        appState.pendingDeleteEvent = -1;
        appState.busyWork.busy.store(false);
        exportState.exporting.store(false);
    }
};

TEST_F(ModelUpkeep, SceneLinksFollowTheirScenesAndALinkPastTheEndIsDropped)
{
    Scene scene;
    scene.inTime = 10;
    scene.outTime = 14.5f;
    activeProject.scenes.push_back(scene);
    Event& linked = activeProject.events[0];
    linked.sceneLink = 0;
    linked.syncOffset = 0.2f;
    Event& gone = activeProject.events[1];
    gone.sceneLink = 3;
    gone.time = 7;
    gone.duration = 2;

    // While busy work runs the events are left alone (the worker reads them unlocked).
    appState.busyWork.busy.store(true);
    RefreshSceneLinkedEvents();
    EXPECT_EQ(linked.time, 0.0f);
    EXPECT_EQ(gone.sceneLink, 3);
    appState.busyWork.busy.store(false);

    RefreshSceneLinkedEvents();
    EXPECT_FLOAT_EQ(linked.time, 10);
    EXPECT_FLOAT_EQ(linked.duration, 4.5f);
    EXPECT_EQ(linked.syncOffset, 0.0f);
    EXPECT_EQ(gone.sceneLink, -1);
    EXPECT_FLOAT_EQ(gone.time, 7) << "keeps its last place";
    EXPECT_FLOAT_EQ(gone.duration, 2);
}

TEST_F(ModelUpkeep, DeletionWaitsForBusyWorkAndDropsAStaleIndex)
{
    for (int i = 0; i < 3; i++) activeProject.events[size_t(i)].time = float(i);
    Layer a, b;
    a.eventIdx = 1;
    b.eventIdx = 2;
    activeProject.layers = {a, b};
    appState.selection = {0, 2};
    appState.pendingDeleteEvent = 1;

    appState.busyWork.busy.store(true);  // a build runs
    TakePendingEventDeletion();
    EXPECT_EQ(activeProject.events.size(), 3u);
    EXPECT_EQ(appState.pendingDeleteEvent, 1) << "the request waits";
    appState.busyWork.busy.store(false);

    TakePendingEventDeletion();
    ASSERT_EQ(activeProject.events.size(), 2u);
    EXPECT_FLOAT_EQ(activeProject.events[1].time, 2);
    ASSERT_EQ(activeProject.layers.size(), 1u);
    EXPECT_EQ(activeProject.layers[0].eventIdx, 1);
    EXPECT_EQ(appState.selection, (std::set<int32_t>{0, 1}));
    EXPECT_EQ(appState.pendingDeleteEvent, -1);
    EXPECT_TRUE(appState.dirty);

    appState.pendingDeleteEvent = 5;  // no longer valid: dropped
    TakePendingEventDeletion();
    EXPECT_EQ(activeProject.events.size(), 2u);
    EXPECT_EQ(appState.pendingDeleteEvent, -1);
}

}  // namespace

#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

// A Bed follows its event: built at once, passed over while nothing moved, rebuilt when its length
// changes, and left alone while the mouse is held or busy work runs.
TEST_F(ModelUpkeep, BedsFollowTheirEventOnlyWhenTheirInputsMove)
{
    const std::string file = (zktest::MakeScratchDir("beds") / "rain.wav").string();
    zktest::SoundSpec spec;
    spec.frames = 48000 * 4;
    spec.sample = zktest::Sine(200.0, 48000);
    zktest::WriteSound(file, spec);
    Event& bed = activeProject.events[1];
    bed.shape = ShapeType_Bed;
    bed.time = 2.0f;
    bed.duration = 3.0f;
    bed.pinnedFiles = {file};
    appState.deferredRebuild.store(0);

    RefreshBedEvents(true);
    EXPECT_TRUE(activeProject.layers.empty()) << "a held mouse waits";
    RefreshBedEvents(false);
    ASSERT_EQ(activeProject.layers.size(), 1u);
    EXPECT_EQ(activeProject.layers[0].eventIdx, 1);
    EXPECT_EQ(appState.deferredRebuild.exchange(0), 1);

    RefreshBedEvents(false);
    EXPECT_EQ(appState.deferredRebuild.load(), 0) << "nothing moved";

    const float before = activeProject.layers[0].duration;
    activeProject.events[1].duration = 6.0f;
    appState.busyWork.busy.store(true);
    RefreshBedEvents(false);
    EXPECT_EQ(activeProject.layers[0].duration, before) << "busy work reads the layers";
    appState.busyWork.busy.store(false);
    RefreshBedEvents(false);
    EXPECT_GT(activeProject.layers[0].duration, before);
    EXPECT_EQ(appState.deferredRebuild.exchange(0), 1);
}


// The frame's upkeep (scene links, then Beds) leaves every event at its scene and every Bed laid
// out as a fresh layout of all Beds would (which then finds nothing to change), on seeded projects
// where scenes, links and Beds move between frames and the mouse is sometimes held. A Bed linked to
// a moved scene follows it in the same frame.
TEST_F(ModelUpkeep, UpkeepKeepsLinksAndBedsAsAFreshLayoutWould)
{
    const std::string file = (zktest::MakeScratchDir("beds_walk") / "wind.wav").string();
    zktest::SoundSpec spec;
    spec.frames = 48000 * 3;
    spec.sample = zktest::Sine(300.0, 48000);
    zktest::WriteSound(file, spec);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        Project& p = activeProject;
        p.layers.clear();
        p.scenes.assign(3, Scene{});
        for (Scene& sc : p.scenes) {
            sc.inTime = uniform(0, 20);
            sc.outTime = sc.inTime + uniform(1, 8);
        }
        p.events.assign(10, Event{});
        std::vector<int32_t> beds;
        for (int32_t i = 0; i < 10; ++i) {
            Event& e = p.events[size_t(i)];
            e.time = uniform(0, 30);
            e.duration = uniform(1, 6);
            e.sceneLink = pick(3) == 0 ? -1 : pick(4) - 1;  // some past the end of the list
            if (i % 2 == 0) {
                e.shape = ShapeType_Bed;
                e.pinnedFiles = {file};
                beds.push_back(i);
            }
        }
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            switch (pick(4)) {
            case 0: {
                Scene& sc = p.scenes[size_t(pick(3))];
                sc.inTime = uniform(0, 20);
                sc.outTime = sc.inTime + uniform(1, 8);
                break;
            }
            case 1: p.events[size_t(pick(10))].sceneLink = pick(5) - 1; break;
            case 2: p.events[size_t(beds[size_t(pick(int(beds.size())))])].duration = uniform(1, 6); break;
            default: p.events[size_t(pick(10))].time = uniform(0, 30); break;
            }
            const bool held = pick(4) == 0;
            RefreshSceneLinkedEvents();
            RefreshBedEvents(held);
            for (const Event& e : p.events) {
                ASSERT_LT(e.sceneLink, 3);
                if (e.sceneLink < 0) continue;
                EXPECT_EQ(e.time, p.scenes[size_t(e.sceneLink)].inTime);
                EXPECT_EQ(e.syncOffset, 0.0f);
            }
            if (!held) EXPECT_FALSE(RebuildBedEventsLayers(p, beds)) << "a Bed was left behind its event";
        }
    }
    appState.deferredRebuild.store(0);
}

}  // namespace
