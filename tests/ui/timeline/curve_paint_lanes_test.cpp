// Painting the Weight and Intensity lanes: one undo per stroke, none for a stroke that changes
// nothing, only the qualifying selected event under the pointer is painted, an undo during a
// held stroke ends it, and the band labels need a tall lane.
#include <algorithm>

#include "timeline_fixture.h"

namespace {

class CurvePaintTest : public TimelineTest {
protected:
    float LaneY(const char* id, float value)
    {
        const ImRect r = Item(id).rect;
        return r.Min.y + (1 - value) * r.GetHeight();
    }
};

TEST_F(CurvePaintTest, StrokeIsOneUndoAndPaintsOnlyTheEventUnderThePointer)
{
    AppState& s = appState;
    Project& p = activeProject;
    const int a = AddTestEvent(2, ShapeType_Contour, 4.0f), b = AddTestEvent(10, ShapeType_Contour, 4.0f);
    std::fill(std::begin(p.events[a].intensity), std::end(p.events[a].intensity), 0.0f);
    std::fill(std::begin(p.events[b].intensity), std::end(p.events[b].intensity), 0.0f);
    s.selection = {a, b};
    s.selectedEvent = a;
    s.laneMode = 2;
    gui.Key(ImGuiMod_Alt, true);  // two selected events: painting with Alt held
    Frames();
    const size_t undo0 = UndoStackSize();
    // A stroke from inside a, through the gap, into b.
    Drag(ImVec2(X(3), LaneY("##ilane", 0.9f)), ImVec2(X(12), LaneY("##ilane", 0.9f)), 12);
    EXPECT_EQ(UndoStackSize(), undo0 + 1);
    EXPECT_GT(p.events[a].intensity[160], 0.8f);
    EXPECT_LT(p.events[a].intensity[20], 0.1f);
    EXPECT_GT(p.events[b].intensity[100], 0.8f);
    EXPECT_LT(p.events[b].intensity[200], 0.1f);
    EXPECT_FALSE(s.intensityStroke);

    // Painting the value a curve already has changes nothing and pushes nothing.
    std::fill(std::begin(p.events[a].intensity), std::end(p.events[a].intensity), 1.0f);
    Drag(ImVec2(X(3), LaneY("##ilane", 1.0f) + 0.1f), ImVec2(X(5), LaneY("##ilane", 1.0f) + 0.1f), 4);
    EXPECT_EQ(UndoStackSize(), undo0 + 1);

    // Without draw mode or Alt a click selects instead of painting.
    gui.Key(ImGuiMod_Alt, false);
    Frames();
    gui.MoveMouse(ImVec2(X(11), LaneY("##wlane", 0.5f)));
    Frames();
    gui.MouseButton(0, true);
    Frames();
    gui.MouseButton(0, false);
    Frames();
    EXPECT_EQ(UndoStackSize(), undo0 + 1);
    EXPECT_EQ(s.selectedEvent, b);
}

TEST_F(CurvePaintTest, UndoDuringAHeldStrokeEndsIt)
{
    AppState& s = appState;
    Project& p = activeProject;
    const int a = AddTestEvent(2, ShapeType_Contour, 4.0f);
    s.selection = {a};
    s.selectedEvent = a;
    s.drawMode = true;
    Frames();
    gui.MoveMouse(ImVec2(X(3), LaneY("##wlane", 0.9f)));
    Frames();
    gui.MouseButton(0, true);
    Frames(2);
    ASSERT_TRUE(s.weightStroke);
    ASSERT_EQ(s.strokeEvent, a);
    Undo();  // the event vector goes back to before the stroke
    p.events.clear();  // and the event is gone altogether
    gui.MoveMouse(ImVec2(X(4), LaneY("##wlane", 0.2f)));
    Frames(2);
    EXPECT_FALSE(s.weightStroke);
    gui.MouseButton(0, false);
    Frames();
}

TEST_F(CurvePaintTest, BandLabelsNeedATallLane)
{
    AppState& s = appState;
    const int a = AddTestEvent(2, ShapeType_Contour, 4.0f);
    s.selection = {a};
    s.selectedEvent = a;
    s.drawMode = true;
    s.laneMode = 0;
    Frames(2);
    EXPECT_EQ(gui.DrawnText().find("Air"), std::string::npos);
    EXPECT_NE(gui.DrawnText().find("Weight"), std::string::npos);
    s.laneMode = 2;
    Frames(2);
    EXPECT_NE(gui.DrawnText().find("Air"), std::string::npos);
    EXPECT_NE(gui.DrawnText().find("750"), std::string::npos);
}

}  // namespace
