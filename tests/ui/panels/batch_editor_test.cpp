// The batch editor for several selected events: its actions and its mix row.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "presets/event_preset.h"
#include "selected_event_fixture.h"
#include "support/imgui_harness.h"
#include "ui/panels/batch_editor.h"
#include "ui/panels/batch_mix_row.h"
#include "ui/panels/events_tab.h"

namespace {

// Checks the batch actions by calling them directly on the global activeProject and appState, then
// reading back the events, the build request and the undo stack. Each test fills
// activeProject.events, selects them with SelectAll and compares every event with what the whole
// selection should have become. Tests of what the panel offers call Show first, because items and
// text are looked up in what was drawn. Undo counts are absolute, so a test needs the stack empty
// when it starts.
Event MakeEvent(int32_t shape, float time = 0.0f)
{
    Event e;
    e.shape = shape;
    e.time = time;
    return e;
}

// Inverse of the pow(10, dB / 20) used to set the gains: 0.5 gives about -6.02. A gain of 0 gives
// minus infinity, so silence can't be compared through it.
float Db(float gain) { return 20.0f * std::log10(gain); }

using BatchEditor = zktest::InspectorFixture;

TEST_F(BatchEditor, FlagsMuteLockAndHero)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Fill), MakeEvent(ShapeType_Clip)};
    // Two of three muted is a mixed state: the toggle must mute the third, not flip each event on
    // its own.
    activeProject.events[0].muted = activeProject.events[1].muted = 1;
    SelectAll();
    appState.selection.insert(17);  // invalid indices are skipped
    BatchFlags f = ComputeBatchFlags();
    EXPECT_FALSE(f.allMuted);
    EXPECT_TRUE(f.anyNonClip);
    EXPECT_TRUE(f.canBuild);
    BatchToggleMute();
    for (const Event& e : activeProject.events) EXPECT_EQ(e.muted, 1);
    // One step for the whole batch, not one per event.
    EXPECT_EQ(activeProject.muteGeneration, 1u);

    BatchToggleHero();
    for (const Event& e : activeProject.events) EXPECT_EQ(e.hero, 1);
    // Hero changes ask only for a new layout, unlike a rebuild or a recipe, which list events to
    // build.
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_RelayoutOnly);
    BatchToggleHero();
    for (const Event& e : activeProject.events) EXPECT_EQ(e.hero, 0);
    BatchToggleLock();
    for (const Event& e : activeProject.events) EXPECT_EQ(e.locked, 1);
    // One step per call, whatever the number of events: mute, hero twice, lock.
    EXPECT_EQ(UndoStackSize(), 4u);

    // The selection still holds non-Clips, so only the running work can turn canBuild off.
    appState.busyWork.busy.store(true);
    EXPECT_FALSE(ComputeBatchFlags().canBuild);
}

TEST_F(BatchEditor, RebuildListsOnlyTheNonClips)
{
    activeProject.events = {MakeEvent(ShapeType_Fill), MakeEvent(ShapeType_Clip), MakeEvent(ShapeType_Fill)};
    for (Event& e : activeProject.events) e.locked = 1;
    SelectAll();
    BatchRebuild();
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_ListedEvents);
    EXPECT_EQ(appState.buildRequest.events, (std::vector<int32_t>{0, 2}));
    // Rebuilding unlocks the events it lists; the Clip between them is not listed and keeps its
    // lock.
    EXPECT_EQ(activeProject.events[0].locked, 0);
    EXPECT_EQ(activeProject.events[1].locked, 1);

    activeProject.events = {MakeEvent(ShapeType_Clip), MakeEvent(ShapeType_Clip)};
    SelectAll();
    Show();
    const zktest::DrawnItem* rebuild = ItemEndingWith("##brevise");
    ASSERT_NE(rebuild, nullptr);
    h.Click(rebuild->rect.GetCenter(), Body());  // disabled for Clips only
    // The one step is from the BatchRebuild call above; the click added none.
    EXPECT_EQ(UndoStackSize(), 1u);
}

TEST_F(BatchEditor, RecipeKeepsTimesAndTurnsAClipIntoItsShape)
{
    activeProject.events = {MakeEvent(ShapeType_Clip, 3.0f), MakeEvent(ShapeType_Spot, 8.5f)};
    std::snprintf(activeProject.events[0].pinnedFile, 512, "%s", "/nowhere/clip.wav");
    SelectAll();
    EventPreset bloom;
    bloom.shape = ShapeType_Bloom;
    bloom.duration = 4.0f;
    std::snprintf(bloom.name, sizeof bloom.name, "%s", "Swell");
    ApplyRecipeToSelection(bloom);
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Bloom);
    EXPECT_FLOAT_EQ(activeProject.events[0].time, 3.0f);
    EXPECT_FLOAT_EQ(activeProject.events[1].time, 8.5f);
    EXPECT_FLOAT_EQ(activeProject.events[1].duration, 4.0f);
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_ListedEvents);
    // Index 0 is listed although it began as a Clip: by the time the build is asked for it has the
    // recipe's shape.
    EXPECT_EQ(appState.buildRequest.events, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(UndoStackSize(), 1u);

    appState.busyWork.busy.store(true);  // refused while work runs
    EventPreset spot;
    spot.shape = ShapeType_Spot;
    ApplyRecipeToSelection(spot);
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Bloom);
    // The refusal comes before the undo step is pushed, so no empty step is left behind.
    EXPECT_EQ(UndoStackSize(), 1u);
}

TEST_F(BatchEditor, KeywordsReplaceAndTheFilterSkipsClips)
{
    activeProject.events = {MakeEvent(ShapeType_Clip), MakeEvent(ShapeType_Bed), MakeEvent(ShapeType_Scatter)};
    for (Event& e : activeProject.events) {
        std::snprintf(e.keywords, sizeof e.keywords, "%s", "old words");
        e.locked = 1;
    }
    SelectAll();
    // Keywords reach the Clip as well and unlock every event, while the palette filter below
    // passes the Clip over.
    BatchSetKeywords("glass, crash");
    for (const Event& e : activeProject.events) {
        EXPECT_STREQ(e.keywords, "glass, crash");
        EXPECT_EQ(e.locked, 0);
    }
    BatchSetPaletteFilter("Foley");
    EXPECT_STREQ(activeProject.events[0].libFilter, "");
    EXPECT_STREQ(activeProject.events[1].libFilter, "Foley");
    EXPECT_STREQ(activeProject.events[2].libFilter, "Foley");
}

TEST_F(BatchEditor, ScaleTuningTieShowsOffAndAClickFollowsTheProject)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot)};
    activeProject.events[2].scaleTuneOverride = activeProject.events[3].scaleTuneOverride = 2;
    SelectAll();
    // Two events on 0 and two on 2 tie, and 2 (Off) wins. The click then starts from this shown
    // value and writes 0 (follow the project) to all four; flipping each event would only swap the
    // halves.
    EXPECT_EQ(BatchScaleTuneShown(), 2);
    BatchToggleScaleTune();
    for (const Event& e : activeProject.events) EXPECT_EQ(e.scaleTuneOverride, 0);
    EXPECT_EQ(BatchScaleTuneShown(), 0);
}

TEST_F(BatchEditor, RelativeGainKeepsTheBalanceUntilTheLimits)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot)};
    activeProject.events[0].gain = std::pow(10.0f, -6.0f / 20.0f);
    activeProject.events[1].gain = std::pow(10.0f, -12.0f / 20.0f);
    // A voice already playing event 1, to show that a shift reaches the live mix too.
    MixVoice v;
    v.eventIndex = 1;
    liveMixEngine.voices = {v};
    SelectAll();
    // The average is taken over linear gains: (0.501 + 0.251) / 2 = 0.376, which is -8.5 dB.
    // Averaging the decibels would give -9 and fail.
    EXPECT_NEAR(BatchShownGainDb(), -8.5f, 0.05f);
    ShiftSelectionGainDb(3.0f);
    EXPECT_NEAR(Db(activeProject.events[0].gain), -3.0f, 1e-3);
    EXPECT_NEAR(Db(activeProject.events[1].gain), -9.0f, 1e-3);
    EXPECT_FLOAT_EQ(liveMixEngine.voices[0].eventGain, activeProject.events[1].gain);
    // From -3 and -9 dB: the first would reach +4 and stops at 0, the second moves the full 7 to
    // -2, so their distance shrinks from 6 dB to 2.
    ShiftSelectionGainDb(7.0f);
    EXPECT_NEAR(Db(activeProject.events[0].gain), 0.0f, 1e-3);
    EXPECT_NEAR(Db(activeProject.events[1].gain), -2.0f, 1e-3);
    EXPECT_TRUE(appState.dirty);

    // Without that floor a silent event could never be raised, as adding decibels to minus
    // infinity changes nothing.
    activeProject.events[0].gain = 0.0f;  // counts as -24 dB
    ShiftSelectionGainDb(4.0f);
    EXPECT_NEAR(Db(activeProject.events[0].gain), -20.0f, 1e-3);
    // The three shifts marked the project dirty but pushed no undo step themselves.
    EXPECT_EQ(UndoStackSize(), 0u);
}

TEST_F(BatchEditor, CommonPitchAndBus)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Fill)};
    activeProject.events[0].pitchVariation = 0.25f;
    activeProject.events[1].pitchVariation = 0.75f;
    for (Event& e : activeProject.events) e.locked = 1;
    SelectAll();
    // Shown pitch is the mean variation times 24: (0.25 + 0.75) / 2 * 24 = 12. Setting 6 stores 6
    // / 24 = 0.25 in both.
    EXPECT_FLOAT_EQ(BatchShownPitch(), 12.0f);
    SetSelectionPitch(6.0f);
    for (const Event& e : activeProject.events) {
        EXPECT_FLOAT_EQ(e.pitchVariation, 0.25f);
        EXPECT_EQ(e.locked, 0);
    }

    // Spot and Fill have different home busses: mixed, shown as an em dash, no item checked.
    EXPECT_EQ(SelectionCommonBus(), -1);
    Show();
    EXPECT_NE(h.DrawnText().find("\xE2\x80\x94"), std::string::npos);
    const int32_t busId = activeProject.trackLayout.busses[1].busId;
    SetSelectionBusOverride(busId);
    // SelectionCommonBus answers with an index into trackLayout.busses, while groupOverride holds
    // the busId; the two must not be mixed up.
    EXPECT_EQ(SelectionCommonBus(), 1);
    for (const Event& e : activeProject.events) EXPECT_EQ(e.groupOverride, busId);
    // -1 hands each event back to the bus of its shape.
    SetSelectionBusOverride(-1);
    for (const Event& e : activeProject.events) EXPECT_EQ(e.groupOverride, -1);
    // Both steps come from the bus calls; SetSelectionPitch pushes none.
    EXPECT_EQ(UndoStackSize(), 2u);
}

TEST_F(BatchEditor, PannerLeavesOnlyMuteAndLock)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot)};
    SelectAll();
    Show();
    EXPECT_NE(ItemEndingWith("##bhero"), nullptr);
    EXPECT_NE(h.FindItem("##batchkw"), nullptr);
    EXPECT_NE(h.DrawnText().find("3 events selected"), std::string::npos);
    appState.pannerOpen = true;
    Show();
    EXPECT_NE(ItemEndingWith("##bmute"), nullptr);
    EXPECT_NE(ItemEndingWith("##block"), nullptr);
    EXPECT_EQ(ItemEndingWith("##bhero"), nullptr);
    EXPECT_EQ(h.FindItem("##batchkw"), nullptr);
    EXPECT_NE(h.FindItem("##batchspacepan"), nullptr);

    // The panner stays open, so only the height can make the pad disappear.
    layout.panelHeight = 100;  // too small for a pad above radius 16
    Show();
    EXPECT_EQ(h.FindItem("##batchspacepan"), nullptr);
}

}  // namespace
