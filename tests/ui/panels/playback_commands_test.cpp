// The dispatcher's playback, focus and trace commands: Space on the material search, frame steps
// with their shared undo, previous and next event, audio focus and the trace lane's keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "ui/shell/command_ids.h"
#include "audio/mix_engine.h"
#include "library/audition_player.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/command_dispatch.h"
#include "ui/panels/command_fixture.h"
#include "ui/panels/playback_commands.h"

namespace {

using C = CommandId;

using zktest::Dispatch;

// Runs playback, selection, focus and trace commands against the global application state,
// project, mix engine and material search, and checks what they leave there. As those globals
// outlive a test, SetUp puts back the fields the commands depend on before each one. Most tests
// send a command through Dispatch; the frame step tests call StepFrames themselves, because it
// takes the time as an argument and the gaps between steps can then be chosen exactly.
class PlaybackCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected values below rest on these numbers: a project of 10 s at 25 frames per
        // second, so one frame is 0.04 s.
        zktest::ResetCommandProject(10.0f, 25.0f);
        AppState& s = appState;
        // The tests read a length above 0 as a running audition, so it has to start at 0.
        liveMixEngine.auditionLength.store(0);
        liveMixEngine.auditionReadPosition.store(0);
        liveMixEngine.playing.store(0);
        s.playing = false;
        s.viewLength = 4.0f;
        // Far enough before the times the tests pass in that a first step never counts as the
        // continuation of an earlier run.
        s.lastStepUndoTime = -10.0f;
        s.audioFocus = false;
        s.audioFocusEvents.clear();
        s.audioFocusLatched = false;
        s.materialFace = s.materialPanelFocused = false;
        // -1 stands for no clicked item, and in the filter below for no restriction to one source.
        s.traceClickKind = s.traceClickIndex = -1;
        s.traceSourceFilter = -1;
        s.traceImportRequested = false;
        materialSearch.results.clear();
        materialSearch.selectedResult = 0;
    }
    // Appends directly, without sorting or an undo step: indices follow the order of the calls,
    // and the undo stack holds only what the commands push.
    int AddEvent(float time, float duration = 1.0f)
    {
        Event e;
        e.time = time;
        e.duration = duration;
        activeProject.events.push_back(e);
        return int(activeProject.events.size()) - 1;
    }
    zktest::ImGuiHarness gui;  // the commands read the GUI clock
};

TEST_F(PlaybackCommands, SpaceOnTheFocusedMaterialFaceAuditionsAndAgainStops)
{
    const auto dir = zktest::MakeScratchDir("materialspace");
    const std::string path = (dir / "hit.wav").string();
    zktest::SoundSpec spec;
    // 24000 frames at 48000 Hz are 0.5 s, the duration given to the hit below.
    spec.frames = 24000;
    spec.sample = zktest::Sine(440, 48000);
    zktest::WriteSound(path, spec);
    MaterialHit hit;
    hit.path = path;
    hit.name = "hit";
    hit.duration = 0.5f;
    materialSearch.results = {hit};
    materialSearch.selectedResult = 7;  // past the end: the last result
    AppState& s = appState;
    // Space goes to the search only with both flags set and a result to play; the end of the test
    // takes away the results and then the focus, one at a time.
    s.materialFace = s.materialPanelFocused = true;

    Dispatch(C::PlayStop);
    EXPECT_GT(liveMixEngine.auditionLength.load(), 0);
    EXPECT_FALSE(s.playing);
    Dispatch(C::PlayStop);
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 0);
    EXPECT_FALSE(s.playing);

    // Without results Space plays; so it does when the click went elsewhere.
    materialSearch.results.clear();
    Dispatch(C::PlayStop);
    EXPECT_TRUE(s.playing);
    Dispatch(C::PlayStop);
    EXPECT_FALSE(s.playing);
    materialSearch.results = {hit};
    s.materialPanelFocused = false;
    Dispatch(C::PlayStop);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 0);
    StopAuditionJobs();  // the overview the audition started
}

TEST_F(PlaybackCommands, StepsCloseTogetherShareOneUndo)
{
    AddEvent(2.0f);
    appState.selection = {0};
    appState.selectedEvent = 0;
    // The gaps are 0.3, 0.4, 0.4, 0.9 and 0.2 s. The fourth step comes 1.1 s after the first and
    // still shares its undo, so the gap is measured from the previous step, not from the start of
    // the run.
    const float times[] = {1.0f, 1.3f, 1.7f, 2.1f, 3.0f, 3.2f};
    for (float t : times) StepFrames(1, t);
    EXPECT_EQ(UndoStackSize(), 2u) << "a run, a pause of 0.9 s, another run";
    // Sharing an undo step drops no movement: all six steps count, 2 + 6 * 0.04 = 2.24.
    EXPECT_NEAR(activeProject.events[0].time, 2.0f + 6.0f / 25.0f, 1e-5);
    EXPECT_NEAR(appState.playhead, activeProject.events[0].time, 1e-6);
}

// The clock starts again with each GUI context: a step taken on an earlier one holds no undo back.
TEST_F(PlaybackCommands, AStepTimeFromAnotherClockDoesNotShareTheUndo)
{
    AddEvent(2.0f);
    appState.selection = {0};
    appState.selectedEvent = 0;
    // Later than the step's own time of 1.0, so the difference is -39, which a bare "less than the
    // limit" test would take for a quick repeat.
    appState.lastStepUndoTime = 40.0f;
    StepFrames(1, 1.0f);
    EXPECT_EQ(UndoStackSize(), 1u);
}

TEST_F(PlaybackCommands, AnEventAtZeroSteppedBackStaysWithItsLayersAndVoices)
{
    AddEvent(0.0f);
    AddEvent(3.0f);
    Layer a, b;
    a.eventIdx = 0;
    a.startTime = 0.25f;
    b.eventIdx = 1;
    b.startTime = 3.0f;
    activeProject.layers = {a, b};
    MixVoice v0, v1;
    v0.eventIndex = 0;
    v0.startTime = 0.25f;
    v1.eventIndex = 1;
    v1.startTime = 3.0f;
    liveMixEngine.voices.push_back(v0);
    liveMixEngine.voices.push_back(v1);
    // Both events are in the selection, and the one held at 0 must not keep the other from moving.
    appState.selection = {0, 1};
    appState.selectedEvent = 1;
    StepFrames(-1, 5.0f);
    EXPECT_FLOAT_EQ(activeProject.events[0].time, 0.0f);
    // 0.25 - 0.04 would still be a valid time, but the layer follows the distance its event really
    // moved, here 0. The voice in the mix engine obeys the same rule.
    EXPECT_FLOAT_EQ(activeProject.layers[0].startTime, 0.25f);
    EXPECT_FLOAT_EQ(liveMixEngine.voices[0].startTime.load(), 0.25f);
    EXPECT_NEAR(activeProject.events[1].time, 3.0f - 0.04f, 1e-6);
    EXPECT_NEAR(activeProject.layers[1].startTime, 3.0f - 0.04f, 1e-6);
    EXPECT_NEAR(liveMixEngine.voices[1].startTime.load(), 3.0f - 0.04f, 1e-6);
}

TEST_F(PlaybackCommands, StepsWithoutASelectionMoveThePlayheadByOneFrame)
{
    struct Case {
        float fps, playhead;
        int dir;
        float expected;
    };
    // NaN fails every ordered comparison, so a check written as fps <= 0 would let it through to
    // the division.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {25.0f, 1.0f, 1, 1.04f},     {25.0f, 0.0f, -1, 0.0f},  {25.0f, 10.0f, 1, 10.0f},
        {0.0f, 1.0f, 1, 1.0f + 1.0f / 24.0f},  // no usable rate: film frames
        {nan, 1.0f, -1, 1.0f - 1.0f / 24.0f},  {-30.0f, 1.0f, 1, 1.0f + 1.0f / 24.0f},
    };
    for (const Case& c : cases) {
        activeProject.fps = c.fps;
        appState.playhead = c.playhead;
        // Set again for each case, in the application state and in the engine, because the step
        // has to stop both.
        appState.playing = true;
        liveMixEngine.playing.store(1);
        StepFrames(c.dir, 1.0f);
        // The tolerance is well below the 0.0017 s between a frame at 24 and one at 25 per second,
        // so the fallback rate cannot pass for the project's.
        EXPECT_NEAR(appState.playhead, c.expected, 1e-4) << c.fps << " " << c.playhead;
        EXPECT_FALSE(appState.playing) << "a step stops playback";
        EXPECT_EQ(liveMixEngine.playing.load(), 0);
    }
    // Moving the playhead edits nothing, so no undo step is pushed.
    EXPECT_EQ(UndoStackSize(), 0u);
}

TEST_F(PlaybackCommands, PreviousAndNextStepThroughEveryEventByTimeThenIndex)
{
    AddEvent(5.0f);
    AddEvent(1.0f);
    AddEvent(5.0f);
    AddEvent(3.0f, 0.5f);
    Dispatch(C::SelectNext);
    EXPECT_EQ(appState.selectedEvent, 1) << "nothing selected: the earliest";
    EXPECT_TRUE(appState.scrollEventListToSelection);
    // By time the events are 1 (1 s), 3 (3 s), then 0 and 2, both at 5 s and so ordered by index.
    // The repeated 2 shows that the last event stays selected instead of wrapping round.
    const int order[] = {3, 0, 2, 2};
    for (int expected : order) {
        Dispatch(C::SelectNext);
        EXPECT_EQ(appState.selectedEvent, expected);
    }
    EXPECT_FLOAT_EQ(appState.playhead, 5.0f);
    // The view is 4 s long, so centring the event's start at 5 s gives 5 - 2 = 3.
    EXPECT_FLOAT_EQ(appState.viewStart, 3.0f) << "the event was outside the view: centred";
    Dispatch(C::SelectPrevious);
    EXPECT_EQ(appState.selectedEvent, 0);
    appState.selection.clear();
    appState.selectedEvent = -1;
    Dispatch(C::SelectPrevious);
    EXPECT_EQ(appState.selectedEvent, 2) << "nothing selected: the latest";

    // During playback only the selection moves. The event at 5 s lies outside a view starting at 6
    // s, so a stopped program would have moved the view.
    appState.playing = true;
    appState.playhead = 7.0f;
    appState.viewStart = 6.0f;
    Dispatch(C::SelectPrevious);
    EXPECT_EQ(appState.selectedEvent, 0);
    EXPECT_FLOAT_EQ(appState.playhead, 7.0f);
    EXPECT_FLOAT_EQ(appState.viewStart, 6.0f);
}

TEST_F(PlaybackCommands, AudioFocusEndsOrFollowsTheSelection)
{
    AppState& s = appState;
    AddEvent(2.0f);
    AddEvent(6.0f);
    Dispatch(C::AudioFocus);
    EXPECT_FALSE(s.audioFocus) << "nothing selected";

    for (bool latched : {false, true}) {
        s.audioFocusLatched = latched;
        // The view that focus has to save when it begins and give back when it ends.
        s.viewStart = 1.0f;
        s.viewLength = 8.0f;
        s.selection = {0};
        s.selectedEvent = 0;
        Dispatch(C::AudioFocus);
        ASSERT_TRUE(s.audioFocus);
        // Set by hand in place of the timeline, so that a restored view differs from the current
        // one.
        s.viewStart = 1.5f;  // the timeline zooms to the focused events
        s.viewLength = 2.0f;
        s.selection = {1};
        // No command of its own, but the dispatcher still notices that the selection has changed
        // since focus began.
        Dispatch(C::None);
        if (!latched) {
            EXPECT_FALSE(s.audioFocus);
            EXPECT_FLOAT_EQ(s.viewStart, 1.0f);
            EXPECT_FLOAT_EQ(s.viewLength, 8.0f);
            continue;
        }
        EXPECT_TRUE(s.audioFocus);
        // The focus takes over the selection set; selectedEvent is still 0 here.
        EXPECT_EQ(s.audioFocusEvents, (std::set<int32_t>{1}));
        // Again with the same selection: the view saved when it began comes back.
        Dispatch(C::AudioFocus);
        EXPECT_FALSE(s.audioFocus);
        EXPECT_TRUE(s.audioFocusEvents.empty());
        EXPECT_FLOAT_EQ(s.viewStart, 1.0f);
        EXPECT_FLOAT_EQ(s.viewLength, 8.0f);
    }
}

TEST_F(PlaybackCommands, TraceKeysSelectIncludeAndImport)
{
    AppState& s = appState;
    s.trace.valid = 1;
    s.trace.events.resize(3);
    s.importedMarkers.markers.resize(2);
    // With this filter, selecting everything takes the imported markers only.
    s.traceSourceFilter = 1;
    Dispatch(C::TraceSelectAll);
    EXPECT_TRUE(s.selectedTraceEvents.empty());
    EXPECT_EQ(s.selectedImportedMarkers, (std::vector<int32_t>{0, 1}));
    Dispatch(C::TraceExclude);
    EXPECT_FALSE(s.importedMarkers.markers[0].include);
    EXPECT_FALSE(s.importedMarkers.markers[1].include);
    // Excluding touches only what is selected, so the trace events keep their accepted state.
    EXPECT_TRUE(s.trace.events[0].accepted);
    Dispatch(C::TraceInclude);
    EXPECT_TRUE(s.importedMarkers.markers[1].include);

    s.traceSourceFilter = -1;
    Dispatch(C::TraceSelectAll);
    EXPECT_EQ(s.selectedTraceEvents.size(), 3u);
    s.selectedTraceEvents = {1, 9};  // an index past the list is skipped
    s.selectedImportedMarkers.clear();
    // The item last clicked is trace event 2, which is not in the selection; the command acts on
    // it as well, so both 1 and 2 end up excluded.
    s.traceClickKind = 0;
    s.traceClickIndex = 2;
    Dispatch(C::TraceExclude);
    EXPECT_TRUE(s.trace.events[0].accepted);
    EXPECT_FALSE(s.trace.events[1].accepted);
    EXPECT_FALSE(s.trace.events[2].accepted);

    Dispatch(C::TraceImport);
    EXPECT_TRUE(s.traceImportRequested);
    EXPECT_EQ(s.selectedTraceEvents, (std::vector<int32_t>{1, 9})) << "the import reads the selection as it stands";
    s.traceImportRequested = false;
    // The marker selection was emptied earlier, so now neither list has anything to import.
    s.selectedTraceEvents.clear();
    Dispatch(C::TraceImport);
    EXPECT_FALSE(s.traceImportRequested) << "nothing selected";
}

TEST_F(PlaybackCommands, MaterialSearchOpensAndClosesTheFace)
{
    AppState& s = appState;
    // Starts on another tab so that the switch to the events tab can be seen.
    s.activeTab = SideTab_Library;
    Dispatch(C::MaterialSearch);
    EXPECT_EQ(s.activeTab, SideTab_Events);
    EXPECT_TRUE(s.materialFace && s.materialPanelFocused && s.materialFocusRequest);
    // Stands in for a running audition, which closing the face has to stop.
    liveMixEngine.auditionLength.store(100);
    Dispatch(C::MaterialSearch);
    EXPECT_FALSE(s.materialFace || s.materialPanelFocused);
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 0);
}

}  // namespace
