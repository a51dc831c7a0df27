// The scenes lane: inserting and deleting scenes re-points event links, splits refused near the
// ends, drawing that stops at neighbours and ignores short drags, an inline rename typed through
// the keyboard, zooming to a scene and the scene under a dropped file.
#include "ui/timeline/scenes_lane.h"
#include "ui/timeline/scene_drop.h"

#include "ui/shell/command_ids.h"
#include "timeline_fixture.h"
#include "ui/panels/edit_commands.h"
#include "ui/timeline/timeline_state.h"

namespace {

class ScenesLaneTest : public TimelineTest {
protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        appState.selectedScene = -1;
        appState.sceneDrawArmed = false;
        appState.sceneNameEdit = AppState::SceneNameEdit{};
        appState.sceneBackgroundScene = -1;
        appState.activeSceneKeywords[0] = 0;
        timelineLanes = TimelineLaneState{};
        activeProject.hasBuiltSound = 0;
    }
    void AddScene(const char* name, float in, float out)
    {
        Scene sc;
        std::snprintf(sc.name, sizeof sc.name, "%s", name);
        sc.inTime = in;
        sc.outTime = out;
        activeProject.scenes.push_back(sc);
    }
    float LaneY() { return Item("##scenelane").rect.GetCenter().y; }
    void Press(float t, int button = 0)
    {
        gui.MoveMouse(ImVec2(X(t), LaneY()));
        Frames();
        gui.MouseButton(button, true);
        Frames();
        gui.MouseButton(button, false);
        Frames(2);
    }
    void DragLane(float t0, float t1) { Drag(ImVec2(X(t0), LaneY()), ImVec2(X(t1), LaneY())); }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const Scene& sc : activeProject.scenes) out.push_back(sc.name);
        return out;
    }
};

TEST_F(ScenesLaneTest, ASceneFromTheWorkAreaGoesInTimeOrderAndRepointsLaterLinks)
{
    AddScene("A", 10, 14);
    AddScene("B", 20, 24);
    const int e = AddTestEvent(21, ShapeType_Spot, 1);
    activeProject.events[size_t(e)].sceneLink = 1;
    appState.workAreaIn = 2;
    appState.workAreaOut = 6;
    Frames(2);
    Press(1, 1);  // right-click on empty lane
    ASSERT_TRUE(gui.ClickItem("New Scene from Work Area", body));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Scene 3", "A", "B"}));
    EXPECT_EQ(activeProject.events[size_t(e)].sceneLink, 2);
    EXPECT_EQ(appState.selectedScene, 0);
    EXPECT_TRUE(appState.sceneNameEdit.open);
    EXPECT_EQ(UndoStackSize(), 1u);
}

TEST_F(ScenesLaneTest, DeletingTheMiddleSceneUnlinksAndLowersLinksAndRemovesItsBackground)
{
    AddScene("One", 1, 5);
    AddScene("Two", 6, 10);
    AddScene("Three", 11, 15);
    const int a = AddTestEvent(7, ShapeType_Spot, 1);
    const int b = AddTestEvent(12, ShapeType_Spot, 1);
    const int bg = AddTestEvent(6, ShapeType_Fill, 4);
    activeProject.events[size_t(a)].sceneLink = 1;
    activeProject.events[size_t(b)].sceneLink = 2;
    activeProject.events[size_t(bg)].sceneLink = 1;
    activeProject.events[size_t(bg)].sceneFill = 1;
    Frames(2);
    Press(7, 1);  // right-click selects the scene
    EXPECT_EQ(appState.selectedScene, 1);
    ASSERT_TRUE(gui.ClickItem("Delete Scene", body));
    EXPECT_EQ(Names(), (std::vector<std::string>{"One", "Three"}));
    ASSERT_EQ(activeProject.events.size(), 2u);
    EXPECT_EQ(activeProject.events[0].sceneLink, -1);
    EXPECT_EQ(activeProject.events[1].sceneLink, 1);
    EXPECT_EQ(appState.selectedScene, -1);
    EXPECT_FALSE(HasWorkArea(appState));
    Undo();
    EXPECT_EQ(activeProject.scenes.size(), 3u);
    EXPECT_EQ(activeProject.events.size(), 3u);
}

TEST_F(ScenesLaneTest, SplitIsRefusedWithinTwoFramesOfEitherEnd)
{
    Scene sc;
    sc.inTime = 10;
    sc.outTime = 20;
    const float frame = 1.0f / 25;
    for (const auto& [t, ok] : {std::pair<float, bool>{10 + frame, false}, {10 + 2 * frame, false}, {10 + 3 * frame, true},
                                {15, true}, {20 - 2 * frame, false}, {25, false}})
        EXPECT_EQ(SceneSplitAllowed(sc, t, 25), ok) << t;

    AddScene("Long", 10, 20);
    appState.playhead = 10 + frame;
    Frames(2);
    Press(12, 1);
    EXPECT_FLOAT_EQ(appState.playhead, 10 + frame) << "the right click leaves the playhead";
    ASSERT_TRUE(gui.ClickItem("Split Scene at Playhead", body));
    EXPECT_EQ(activeProject.scenes.size(), 1u);
    appState.playhead = 14;
    Press(10.5f, 1);  // the first click outside closes the menu the refused item left open
    Press(10.5f, 1);
    EXPECT_FLOAT_EQ(appState.playhead, 14.0f) << "the right click leaves the playhead";
    ASSERT_TRUE(gui.ClickItem("Split Scene at Playhead", body));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Long", "Long (B)"}));
    EXPECT_EQ(activeProject.scenes[0].outTime, 14.0f);
    EXPECT_EQ(activeProject.scenes[1].inTime, 14.0f);
    EXPECT_EQ(appState.selectedScene, 0);
    EXPECT_EQ(appState.workAreaOut, 14.0f);
}

TEST_F(ScenesLaneTest, DrawingStopsAtNeighboursIgnoresShortDragsAndTakesATypedName)
{
    AddScene("Next", 10, 14);
    appState.sceneDrawArmed = true;
    Frames(2);
    DragLane(5.0f, 5.02f);  // less than two frames
    EXPECT_EQ(activeProject.scenes.size(), 1u);
    EXPECT_EQ(appState.selectedScene, -1);

    DragLane(5.0f, 12.0f);  // across the next scene's start
    ASSERT_EQ(activeProject.scenes.size(), 2u);
    EXPECT_EQ(Names()[0], "Scene 2");
    EXPECT_NEAR(activeProject.scenes[0].inTime, 5.0f, 0.05f);  // on the frame grid near the press
    EXPECT_FLOAT_EQ(activeProject.scenes[0].outTime, 10.0f);
    EXPECT_FALSE(appState.sceneDrawArmed);
    EXPECT_EQ(UndoStackSize(), 1u);

    ASSERT_TRUE(appState.sceneNameEdit.open);
    Frames(2);
    gui.PressKey(ImGuiMod_Ctrl | ImGuiKey_A, body);
    gui.Chars("Chase");
    Frames();
    gui.PressKey(ImGuiKey_Enter, body);
    EXPECT_EQ(Names()[0], "Chase");
    EXPECT_FALSE(appState.sceneNameEdit.open);
    EXPECT_EQ(appState.sceneBackgroundScene, 0);  // the background popup follows a new scene's name
}

TEST_F(ScenesLaneTest, ClickingTheSelectedSceneZoomsToItAndBack)
{
    AddScene("Wide", 6, 12);
    Frames(2);
    Press(8);
    EXPECT_EQ(appState.selectedScene, 0);
    EXPECT_EQ(appState.workAreaIn, 6.0f);
    EXPECT_EQ(appState.playhead, 6.0f);
    Press(8);
    EXPECT_FLOAT_EQ(appState.viewStart, 6.0f);
    EXPECT_FLOAT_EQ(appState.viewLength, 6.0f);
    Press(9);
    EXPECT_FLOAT_EQ(appState.viewStart, 0.0f);
    EXPECT_FLOAT_EQ(appState.viewLength, 30.0f);

    // The scene under a window point, for dropped files.
    const ImRect lane = Item("##scenelane").rect;
    EXPECT_EQ(SceneAtWindowPoint(X(9), lane.GetCenter().y), 0);
    EXPECT_EQ(SceneAtWindowPoint(X(3), lane.GetCenter().y), -1);
    EXPECT_EQ(SceneAtWindowPoint(X(9), lane.Max.y + 30), -1);
}

// Esc with a scene chosen ends its zoom along with the choice: a scene chosen later zooms from the
// view of that moment, never back to a view put aside before the Esc.
TEST_F(ScenesLaneTest, EscEndsTheSceneZoom)
{
    AddScene("Wide", 6, 12);
    Frames(2);
    Press(8);
    Press(8);
    ASSERT_FLOAT_EQ(appState.viewStart, 6.0f);
    RunEditCommand(int32_t(CommandId::Cancel));
    EXPECT_EQ(appState.selectedScene, -1);
    EXPECT_FLOAT_EQ(appState.viewStart, 6.0f) << "the view itself stays";

    appState.viewStart = 14.0f;  // the user scrolls on, then saves the work area as a scene
    appState.viewLength = 16.0f;
    appState.workAreaIn = 20.0f;
    appState.workAreaOut = 26.0f;
    RunEditCommand(int32_t(CommandId::SaveScene));
    ASSERT_EQ(appState.selectedScene, 1);
    appState.sceneNameEdit.open = false;  // the name taken as offered
    Frames(2);
    Press(23);
    EXPECT_FLOAT_EQ(appState.viewStart, 20.0f) << "clicking the chosen scene zooms to it";
    EXPECT_FLOAT_EQ(appState.viewLength, 6.0f);
}

}  // namespace
