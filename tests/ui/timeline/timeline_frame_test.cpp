// The timeline frame: ruler ticks and labels, In/Out points and the work-area drag, scrubbing,
// zoom, follow-playhead paging, draw mode and the lane-mode button.
#include <cmath>

#include "timeline_fixture.h"

namespace {

TEST(TimelineRuler, TickIntervalTable)
{
    EXPECT_FLOAT_EQ(RulerTickInterval(800, 1), 0.1f);
    EXPECT_FLOAT_EQ(RulerTickInterval(800, 30), 5.0f);
    EXPECT_FLOAT_EQ(RulerTickInterval(800, 36000), 3600.0f);
    EXPECT_FLOAT_EQ(RulerTickInterval(100, 360000), 3600.0f);
}

TEST_F(TimelineTest, RulerLabelsFollowTheInterval)
{
    activeProject.fps = 10;  // 0.1 s is one frame
    appState.viewLength = 1.0f;
    Frames(2);
    const std::string text = gui.DrawnText();
    EXPECT_NE(text.find("00:00:00:01"), std::string::npos) << text;
    EXPECT_NE(text.find("00:00:00:09"), std::string::npos) << text;

    activeProject.totalDuration = 36000;
    appState.viewLength = 36000;
    Frames(2);
    const std::string hours = gui.DrawnText();
    EXPECT_NE(hours.find("01:00:00:00"), std::string::npos) << hours;
    EXPECT_NE(hours.find("09:00:00:00"), std::string::npos) << hours;
    EXPECT_EQ(hours.find("00:30:00:00"), std::string::npos) << hours;
}

TEST_F(TimelineTest, GutterInAndOutButtons)
{
    AppState& s = appState;
    Frames();
    s.playhead = 5;
    s.workAreaOut = 4;  // at or before the playhead: setting In clears it
    s.selectedScene = 0;
    ASSERT_TRUE(gui.ClickItem("##gIn", body));
    EXPECT_FLOAT_EQ(s.workAreaIn, 5);
    EXPECT_EQ(s.workAreaOut, -1);
    EXPECT_EQ(s.selectedScene, -1);
    s.playhead = 3;  // Out before In clears In
    ASSERT_TRUE(gui.ClickItem("##gOut", body));
    EXPECT_FLOAT_EQ(s.workAreaOut, 3);
    EXPECT_EQ(s.workAreaIn, -1);
    ASSERT_TRUE(gui.ClickItem("##gOut", body));
    EXPECT_EQ(s.workAreaOut, -1);
}

TEST_F(TimelineTest, WorkAreaDragStopsShortOfTheOtherEnd)
{
    AppState& s = appState;
    s.workAreaIn = 2;
    s.workAreaOut = 4;
    Frames();
    Drag(ImVec2(X(2) + 1, RulerY()), ImVec2(X(8), RulerY()));
    EXPECT_NEAR(s.workAreaIn, 3.99f, 1e-4);
    EXPECT_FLOAT_EQ(s.workAreaOut, 4);
    EXPECT_EQ(s.workAreaDrag, 0);
    s.workAreaIn = 2;
    Frames();
    Drag(ImVec2(X(4), RulerY()), ImVec2(X(1), RulerY()));
    EXPECT_FLOAT_EQ(s.workAreaIn, 2);
    EXPECT_NEAR(s.workAreaOut, 2.01f, 1e-4);
}

TEST_F(TimelineTest, ScrubbingSnapsAndIgnoresPlayback)
{
    AppState& s = appState;
    Frames();
    Drag(ImVec2(X(10.013f), RulerY()), ImVec2(X(12.013f), RulerY()), 3);
    EXPECT_NEAR(s.playhead, 12.0f, 1e-4);  // on the 25 fps grid
    s.playing = true;
    Drag(ImVec2(X(5), RulerY()), ImVec2(X(6), RulerY()), 2);
    EXPECT_NEAR(s.playhead, 12.0f, 1e-4);
    s.playing = false;
    activeProject.fps = 0;  // counts as 25
    s.playhead = 1.013f;
    SnapPlayPositionToFrame();
    EXPECT_NEAR(s.playhead, 1.0f, 1e-5);
}

TEST_F(TimelineTest, ScrubEdgeSpeeds)
{
    AppState& s = appState;
    const Project& p = activeProject;
    struct Case {
        float overshoot;  // px right of the inner boundary of the right edge zone
        float spansPerSecond;
    };
    for (const Case c : {Case{120, 1.0f}, Case{18, 0.15f}, Case{1, 0.15f}, Case{600, 3.0f}}) {
        s.viewStart = 10;
        s.viewLength = 10;
        bool moved = false;
        // Track from x 100, 800 px wide: the right zone starts at 876.
        ScrubTimeAtMouse(s, p, 100, 800, 876 + c.overshoot, 0.1f, &moved);
        EXPECT_TRUE(moved);
        EXPECT_NEAR(s.viewStart, 10 + c.spansPerSecond * 10 * 0.1f, 1e-4) << c.overshoot;
    }
    s.viewStart = 10;
    bool moved = true;
    EXPECT_NEAR(ScrubTimeAtMouse(s, p, 100, 800, 500, 0.1f, &moved), 15.0f, 1e-4);
    EXPECT_FALSE(moved);
    s.viewStart = 0;  // at the start, the left zone cannot scroll
    EXPECT_NEAR(ScrubTimeAtMouse(s, p, 100, 800, 90, 0.1f, &moved), 0.0f, 0.02f);
    EXPECT_FALSE(moved);
}

TEST_F(TimelineTest, ZoomFloorCapAndDrawRange)
{
    AppState& s = appState;
    s.viewLength = 1;
    ZoomTimelineAround(s, 0.1f, 0, 60);
    EXPECT_FLOAT_EQ(s.viewLength, 0.5f);
    s.viewLength = 50;
    ZoomTimelineAround(s, 1.4f, 25, 60);
    EXPECT_FLOAT_EQ(s.viewLength, 60.0f);
    EXPECT_FLOAT_EQ(s.viewStart, 0.0f);
    ZoomTimelineAround(s, 3, 0, 0.2f);
    EXPECT_FLOAT_EQ(s.viewLength, 0.5f);
    // The anchor keeps its place.
    s.viewStart = 10;
    s.viewLength = 20;
    ZoomTimelineAround(s, 0.5f, 15, 60);
    EXPECT_FLOAT_EQ(s.viewLength, 10);
    EXPECT_FLOAT_EQ(s.viewStart, 12.5f);
    // In draw mode the span stays within 1.1 x the range and the view near it.
    s.drawMode = s.drawViewSaved = true;
    s.drawRangeStart = 20;
    s.drawRangeEnd = 24;
    ZoomTimelineAround(s, 10, 22, 60);
    EXPECT_NEAR(s.viewLength, 4.4f, 1e-5);
    EXPECT_NEAR(s.viewStart, 19.8f, 1e-4);
    ZoomTimelineAround(s, 0.2f, 40, 60);
    EXPECT_LE(s.viewStart, 24 - s.viewLength + 0.2f + 1e-4);

    // The mouse wheel over the lanes zooms in around the pointer.
    s.drawMode = s.drawViewSaved = false;
    s.viewStart = 0;
    s.viewLength = 30;
    Frames();
    gui.MoveMouse(ImVec2(X(15), EventLaneY()));
    Frames();
    ImGui::GetIO().AddMouseWheelEvent(0, 1);
    Frames();
    EXPECT_NEAR(s.viewLength, 30 * 0.85f, 1e-4);
    EXPECT_NEAR(s.viewStart, 15 - 0.5f * 30 * 0.85f, 0.05f);
}

TEST_F(TimelineTest, FollowPlayheadPages)
{
    AppState& s = appState;
    const Project& p = activeProject;
    activeProject.totalDuration = 120;
    s.playing = true;
    struct Case {
        float viewStart, playhead, expected;
    };
    // Inside: no change; beyond the right edge by less than half a span: 2 % from the left;
    // further out, or before the view: 10 % from the left.
    const Case cases[] = {{0, 15, 0}, {0, 31, 31 - 0.6f}, {0, 50, 47}, {20, 5, 2}, {20, 1, 0}};
    for (const Case& c : cases) {
        s.viewStart = c.viewStart;
        s.viewLength = 30;
        s.playhead = c.playhead;
        FollowPlayhead(s, p);
        EXPECT_NEAR(s.viewStart, c.expected, 1e-4) << c.playhead;
    }
    s.playing = false;
    s.viewStart = 0;
    s.playhead = 50;
    FollowPlayhead(s, p);
    EXPECT_EQ(s.viewStart, 0);
}

TEST_F(TimelineTest, LaneModeButtonCycles)
{
    Frames();
    for (const char* label : {"Tracks", "Curves", "Curves+"}) {
        EXPECT_NE(gui.DrawnText().find(label), std::string::npos) << label;
        ASSERT_TRUE(gui.ClickItem(label, body)) << label;
        Frames();
    }
    EXPECT_EQ(appState.laneMode, 0);
    EXPECT_NE(gui.DrawnText().find("Tracks"), std::string::npos);
}

TEST_F(TimelineTest, DrawModeSavesAndRestoresTheView)
{
    AppState& s = appState;
    const int e = AddTestEvent(20, ShapeType_Contour, 4, 0);
    s.viewStart = 3;
    s.viewLength = 25;
    s.laneMode = 1;
    Frames();
    ASSERT_TRUE(gui.ClickItem("##draw", body));
    EXPECT_FALSE(s.drawMode);  // disabled without a selection
    SelectEvent(s, e);
    ASSERT_TRUE(gui.ClickItem("##draw", body));
    ASSERT_TRUE(s.drawMode);
    EXPECT_EQ(s.laneMode, 2);
    EXPECT_NEAR(s.viewStart, 19.8f, 1e-4);
    EXPECT_NEAR(s.viewLength, 4.4f, 1e-4);
    ASSERT_TRUE(gui.ClickItem("##fit", body));  // back to the drawn range
    EXPECT_NEAR(s.viewLength, 4.4f, 1e-4);
    ASSERT_TRUE(gui.ClickItem("##draw", body));
    EXPECT_FALSE(s.drawMode);
    EXPECT_FLOAT_EQ(s.viewStart, 3);
    EXPECT_FLOAT_EQ(s.viewLength, 25);
    EXPECT_EQ(s.laneMode, 1);

    // A selection that no longer qualifies ends draw mode at the next frame.
    ASSERT_TRUE(gui.ClickItem("##draw", body));
    ASSERT_TRUE(s.drawMode);
    s.selection.clear();
    Frames();
    EXPECT_FALSE(s.drawMode);
    EXPECT_FLOAT_EQ(s.viewLength, 25);
}

}  // namespace
