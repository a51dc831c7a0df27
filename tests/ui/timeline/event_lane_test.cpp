// The event lane: hit testing, moves clamped by the selection and refused for scene-linked
// events, resizes with their sync offset and source limits, one undo per drag, and the rubber band.
#include <filesystem>

#include "audio/mix_engine.h"
#include "library/waveform_peaks.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "timeline_fixture.h"
#include "ui/timeline/event_lane.h"

namespace {

TEST(EventLaneHit, NearestMarkerTieAndSpans)
{
    std::vector<Event> events(4);
    events[0].time = 10.0f;  // markers at x 100, 106, 94 (x = 10 * t)
    events[1].time = 10.6f;
    events[2].time = 9.4f;
    events[3].time = 20.0f;  // span 15..25 through its sync offset
    events[3].syncOffset = 5.0f;
    events[3].duration = 10.0f;
    for (Event& e : events)
        if (e.duration == 1.0f) e.duration = 0.5f;
    auto x = [](float t) { return t * 10.0f; };
    auto all = [](int32_t) { return true; };
    EXPECT_EQ(EventLaneHit(events, 104.0f, 10.4f, -1, x, all), 1);  // nearer than 0
    EXPECT_EQ(EventLaneHit(events, 103.0f, 10.3f, -1, x, all), 0);  // tie of 0 and 1: lower index
    EXPECT_EQ(EventLaneHit(events, 97.0f, 9.7f, -1, x, all), 0);    // tie of 0 and 2
    EXPECT_EQ(EventLaneHit(events, 170.0f, 17.0f, -1, x, all), 3);  // inside a span only
    EXPECT_EQ(EventLaneHit(events, 400.0f, 40.0f, -1, x, all), -1);
    EXPECT_EQ(EventLaneHit(events, 104.0f, 10.4f, -1, x, [](int32_t i) { return i != 1; }), 0);
}

TEST(EventLaneRows, FirstFitPacking)
{
    std::vector<Event> events(4);
    const float spans[4][2] = {{0, 2}, {1, 3}, {2, 4}, {3, 5}};
    for (int i = 0; i < 4; ++i) {
        events[i].time = spans[i][0];
        events[i].duration = spans[i][1] - spans[i][0];
    }
    std::vector<int32_t> rows;
    EXPECT_EQ(PackEventRows(events, rows), 2);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 0, 1}));
}

class EventLaneTest : public TimelineTest {
protected:
    void Press(float t, float y)
    {
        gui.MoveMouse(ImVec2(X(t), y));
        Frames();
        gui.MouseButton(0, true);
        Frames();
        gui.MouseButton(0, false);
        Frames();
    }
};

TEST_F(EventLaneTest, MoveIsClampedBySelectionAndIsOneUndo)
{
    AppState& s = appState;
    Project& p = activeProject;
    const int a = AddTestEvent(2, ShapeType_Spot, 0.5f), b = AddTestEvent(4, ShapeType_Spot, 0.5f),
              c = AddTestEvent(8, ShapeType_Spot, 0.5f);
    Layer layer;
    layer.eventIdx = c;
    layer.startTime = 8;
    layer.duration = 0.5f;
    p.layers.push_back(layer);
    MixVoice voice;
    voice.eventIndex = c;
    voice.startTime = voice.rawStartTime = 8;
    liveMixEngine.voices.push_back(voice);
    s.selection = {a, b, c};
    s.selectedEvent = b;
    Frames();
    const size_t undo0 = UndoStackSize();
    // Drag b far left: a stops at the timeline start and the others keep their distances.
    Drag(ImVec2(X(4), EventLaneY()), ImVec2(X(0.5f), EventLaneY()));
    EXPECT_NEAR(p.events[a].time, 0.0f, 1e-4);
    EXPECT_NEAR(p.events[b].time, 2.0f, 1e-4);
    EXPECT_NEAR(p.events[c].time, 6.0f, 1e-4);
    EXPECT_NEAR(p.layers[0].startTime, 6.0f, 1e-4);
    EXPECT_NEAR(liveMixEngine.voices.back().startTime, 6.0f, 1e-4);
    EXPECT_EQ(UndoStackSize(), undo0 + 1);
    EXPECT_NEAR(s.playhead, 2.0f, 1e-4);  // follows the grabbed event
    EXPECT_FALSE(s.timelineDragging);

    // Dragging right stops the latest event at the content's end.
    p.totalDuration = 20;
    Frames();
    Drag(ImVec2(X(2), EventLaneY()), ImVec2(X(29), EventLaneY()));
    EXPECT_NEAR(p.events[c].time, 20.0f, 1e-4);
    EXPECT_NEAR(p.events[a].time, 14.0f, 1e-4);
    EXPECT_EQ(UndoStackSize(), undo0 + 2);

    // A click on a selected event without moving pushes nothing and moves nothing.
    Press(16, EventLaneY());
    EXPECT_EQ(UndoStackSize(), undo0 + 2);
    EXPECT_NEAR(p.events[b].time, 16.0f, 1e-4);
    liveMixEngine.voices.clear();
}

// A dragged event's layers move with it frame by frame and find a free lane once the drag ends:
// a drag onto another event's layer leaves the two in lanes of their own. A later drag of another
// selection moves that selection's layers and voices, none of the earlier one's.
TEST_F(EventLaneTest, DraggedLayersArePackedWhenTheDragEndsAndEachDragMovesItsOwn)
{
    AppState& s = appState;
    Project& p = activeProject;
    TrackLayout& t = p.trackLayout;
    t = TrackLayout();
    t.busCount = 1;
    t.busses[0].busId = 0;
    t.busOrder[0] = 0;
    const int a = AddTestEvent(2, ShapeType_Spot, 1.0f), b = AddTestEvent(6, ShapeType_Spot, 1.0f);
    for (int e : {a, b}) {
        p.events[size_t(e)].groupOverride = 0;
        Layer layer;
        layer.eventIdx = e;
        layer.startTime = p.events[size_t(e)].time;
        layer.duration = 1.0f;
        p.layers.push_back(layer);
        MixVoice voice;
        voice.eventIndex = e;
        voice.layerIndex = int32_t(p.layers.size()) - 1;
        voice.startTime = voice.rawStartTime = layer.startTime;
        liveMixEngine.voices.push_back(voice);
    }
    RepackAllTracks(p);
    ASSERT_EQ(p.layers[0].groupTrack, 0);
    ASSERT_EQ(p.layers[1].groupTrack, 0);
    s.selection = {b};
    s.selectedEvent = b;
    Frames();

    // b onto a (to 2.4 s): while the button is held the layer moves; on release the two get a lane each.
    const float y = EventLaneY();
    gui.MoveMouse(ImVec2(X(6.1f), y));
    Frames();
    gui.MouseButton(0, true);
    Frames();
    for (int i = 1; i <= 6; ++i) {
        gui.MoveMouse(ImVec2(X(6.1f - 3.6f * float(i) / 6.0f), y));
        Frames();
    }
    EXPECT_NEAR(p.layers[1].startTime, 2.4f, 0.05f);
    EXPECT_NEAR(liveMixEngine.voices[1].startTime, 2.4f, 0.05f);
    gui.MouseButton(0, false);
    Frames(2);
    EXPECT_NEAR(p.events[b].time, 2.4f, 0.05f);
    EXPECT_NE(p.layers[0].groupTrack, p.layers[1].groupTrack) << "overlapping layers share a lane after the drag";
    EXPECT_EQ(t.busses[0].laneCount, 2);
    EXPECT_FALSE(s.moveRepackPending);

    // Now a alone, away from b: only a's layer and voice move, and the lanes fold back to one.
    s.selection = {a};
    s.selectedEvent = a;
    Frames();
    Drag(ImVec2(X(2.0f), y), ImVec2(X(10.0f), y));
    EXPECT_NEAR(p.layers[0].startTime, 10.0f, 0.05f);
    EXPECT_NEAR(liveMixEngine.voices[0].startTime, 10.0f, 0.05f);
    EXPECT_NEAR(p.layers[1].startTime, 2.4f, 0.05f);
    EXPECT_NEAR(liveMixEngine.voices[1].startTime, 2.4f, 0.05f);
    EXPECT_EQ(t.busses[0].laneCount, 1);
    liveMixEngine.voices.clear();
    t = TrackLayout();
}

TEST_F(EventLaneTest, MoveRefusedWithSceneLinkedEventAndWhileBusy)
{
    AppState& s = appState;
    Project& p = activeProject;
    const int a = AddTestEvent(5, ShapeType_Spot, 0.5f), b = AddTestEvent(7, ShapeType_Spot, 0.5f);
    p.events[b].sceneLink = 0;
    s.selection = {a, b};
    s.selectedEvent = a;
    Frames();
    const size_t undo0 = UndoStackSize();
    s.statusMessage.clear();
    Drag(ImVec2(X(5), EventLaneY()), ImVec2(X(9), EventLaneY()));
    EXPECT_FLOAT_EQ(p.events[a].time, 5);
    EXPECT_FLOAT_EQ(p.events[b].time, 7);
    EXPECT_EQ(UndoStackSize(), undo0);
    EXPECT_EQ(s.statusMessage, kSceneLinkedMoveText) << "the refused drag says why";

    // While busy work runs (a build reads the events) nothing moves, selection still works.
    p.events[b].sceneLink = -1;
    s.busyWork.busy.store(true);
    Drag(ImVec2(X(5), EventLaneY()), ImVec2(X(9), EventLaneY()));
    EXPECT_FLOAT_EQ(p.events[a].time, 5);
    Press(7, EventLaneY());
    EXPECT_EQ(s.selectedEvent, b);
    s.busyWork.busy.store(false);
}

// After a Build every event is locked and none is selected: a press and drag on one only selects
// it (nothing moves, no undo step); the next drag, on the now selected event, moves it with its
// layers as one undo step and keeps the lock.
TEST_F(EventLaneTest, APressSelectsAnUnselectedLockedEventAndTheNextDragMovesIt)
{
    AppState& s = appState;
    Project& p = activeProject;
    const int a = AddTestEvent(4, ShapeType_Spot, 1.0f), b = AddTestEvent(10, ShapeType_Spot, 1.0f);
    for (Event& e : p.events) e.locked = 1;
    Layer layer;
    layer.eventIdx = b;
    layer.startTime = 10;
    layer.duration = 1;
    p.layers.push_back(layer);
    Frames();
    const size_t undo0 = UndoStackSize();
    Press(4, EventLaneY());
    EXPECT_EQ(s.selection, (std::set<int32_t>{a}));
    EXPECT_FLOAT_EQ(p.events[a].time, 4);
    EXPECT_EQ(UndoStackSize(), undo0);

    Drag(ImVec2(X(10.2f), EventLaneY()), ImVec2(X(12.2f), EventLaneY()));
    EXPECT_EQ(s.selection, (std::set<int32_t>{b}));
    EXPECT_FLOAT_EQ(p.events[b].time, 10) << "a drag begun on an unselected event moved it";
    EXPECT_FLOAT_EQ(p.layers[0].startTime, 10);
    EXPECT_EQ(UndoStackSize(), undo0);

    Drag(ImVec2(X(10.2f), EventLaneY()), ImVec2(X(12.2f), EventLaneY()));
    EXPECT_EQ(s.selection, (std::set<int32_t>{b}));
    EXPECT_NEAR(p.events[b].time, 12.0f, 1e-3);
    EXPECT_NEAR(p.layers[0].startTime, 12.0f, 1e-3);
    EXPECT_FLOAT_EQ(p.events[a].time, 4);
    EXPECT_TRUE(p.events[b].locked) << "the move keeps the lock";
    EXPECT_EQ(UndoStackSize(), undo0 + 1);
}

TEST_F(EventLaneTest, ResizeScalesSyncOffset)
{
    AppState& s = appState;
    Project& p = activeProject;
    const int e = AddTestEvent(3, ShapeType_Bloom, 4.0f, 1.0f);  // span 2..6
    s.selection = {e};
    s.selectedEvent = e;
    Frames();
    const size_t undo0 = UndoStackSize();
    Drag(ImVec2(X(6), EventLaneY()), ImVec2(X(4), EventLaneY()));
    EXPECT_NEAR(p.events[e].duration, 2.0f, 1e-4);
    EXPECT_NEAR(p.events[e].syncOffset, 0.5f, 1e-4);
    EXPECT_NEAR(p.events[e].time - p.events[e].syncOffset, 2.0f, 1e-4);  // the start stays
    EXPECT_EQ(UndoStackSize(), undo0 + 1);
    EXPECT_EQ(s.resizeEvent, -1);
}

TEST_F(EventLaneTest, ClipStopsAtItsSourceEnd)
{
    AppState& s = appState;
    Project& p = activeProject;
    const std::string path = (zktest::MakeScratchDir("clip") / "two_seconds.wav").string();
    zktest::SoundSpec spec;
    spec.frames = 96000;
    spec.rate = 48000;
    zktest::WriteSound(path, spec);
    GetWaveformPeaks(path.c_str());
    WaitForWaveformPeaks();
    ASSERT_NE(FindWaveformPeaks(path), nullptr);
    const int e = AddTestEvent(1, ShapeType_Clip, 1.0f);
    std::snprintf(p.events[e].pinnedFile, sizeof p.events[e].pinnedFile, "%s", path.c_str());
    p.events[e].clipSourceOffset = 0.5f;
    p.fps = 10;  // the source end lies on the frame grid
    s.selection = {e};
    s.selectedEvent = e;
    Frames();
    Drag(ImVec2(X(2), EventLaneY()), ImVec2(X(9), EventLaneY()));
    EXPECT_NEAR(p.events[e].duration, 1.5f, 1e-3);
    EXPECT_NEAR(p.events[e].clipSourceDuration, 1.5f, 1e-3);
    // Off the grid, the end stops at the last frame before the source end, never past it.
    p.fps = 25;
    p.events[e].clipSourceOffset = 0.52f;
    Frames();
    Drag(ImVec2(X(2.5f), EventLaneY()), ImVec2(X(9), EventLaneY()));
    EXPECT_LE(p.events[e].duration, 1.48f + 1e-4);
    EXPECT_GE(p.events[e].duration, 1.44f - 1e-4);
}

TEST_F(EventLaneTest, ClickAndRubberBandSelection)
{
    AppState& s = appState;
    const int a = AddTestEvent(4, ShapeType_Spot, 1.0f), b = AddTestEvent(10, ShapeType_Spot, 1.0f),
              c = AddTestEvent(20, ShapeType_Spot, 1.0f);
    Frames();
    Press(10, EventLaneY());
    EXPECT_EQ(s.selection, (std::set<int32_t>{b}));
    Press(15, EventLaneY());  // empty space: clears
    EXPECT_TRUE(s.selection.empty());
    EXPECT_EQ(s.selectedEvent, -1);
    Drag(ImVec2(X(3), EventLaneY()), ImVec2(X(12), EventLaneY()));
    EXPECT_EQ(s.selection, (std::set<int32_t>{a, b}));
    EXPECT_EQ(s.selectedEvent, a);
    (void)c;
}

}  // namespace
