// The project tab's frame and track layout editor: label width, adding busses, the busy lock and
// reordering by the row grips.
#include <gtest/gtest.h>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "ui/panels/project_tab.h"

namespace {

TEST(ProjectLabelWidth, ClampsBetweenContentAndFontSize)
{
    struct Case {
        float w, font, L;
    } cases[] = {{400, 15, 120}, {400, 25, 200}, {300, 25, 160}, {200, 10, 60}, {100, 10, -40}, {600, 20, 160}};
    for (const Case& c : cases) EXPECT_EQ(ProjectLabelWidth(c.w, c.font), c.L) << c.w << " " << c.font;
}

class ProjectTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearUndoHistory();
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.trackLayout = TrackLayout();
        InitDefaultBuses(activeProject.trackLayout);
        appState.dirty = false;
        layout.sidePanelWidth = 420;
        layout.panelHeight = 600;
        layout.fontSize = 15;
    }
    void TearDown() override { appState.busyWork.busy = false; }
    void Draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(440, 640));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar);
        DrawProjectTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    }
    UILayout layout;
    zktest::ImGuiHarness h;
};

TEST_F(ProjectTabTest, AddBusIsLockedWhileBusy)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    appState.busyWork.busy = true;
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("+ Add bus", body));
    EXPECT_EQ(activeProject.trackLayout.busCount, 3);
    appState.busyWork.busy = false;
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("+ Add bus", body));
    EXPECT_EQ(activeProject.trackLayout.busCount, 4);
    EXPECT_STREQ(activeProject.trackLayout.busses[3].name, "Bus 4");
}

TEST_F(ProjectTabTest, NormalizeSwitchReachesTheMixer)
{
    auto body = [&] { Draw(); };
    activeProject.normalizeLUFS = 1;
    liveMixEngine.normaliseToTargets = 1;
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("Normalize##s", body));
    EXPECT_EQ(activeProject.normalizeLUFS, 0);
    EXPECT_EQ(liveMixEngine.normaliseToTargets.load(), 0);
    EXPECT_TRUE(appState.dirty);
}

TEST_F(ProjectTabTest, DraggingTheLastRowAboveTheFirst)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    std::vector<ImVec2> grips;
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label == "##grip") grips.push_back(item.rect.GetCenter());
    ASSERT_EQ(grips.size(), 3u);
    h.MoveMouse(grips[2]);
    h.Frame(body);
    h.MouseButton(0, true);
    h.Frame(body);
    h.MoveMouse(ImVec2(grips[0].x, grips[0].y - 12));
    h.Frame(body);
    h.Frame(body);
    h.MouseButton(0, false);
    h.Frame(body);
    h.Frame(body);
    EXPECT_EQ(activeProject.trackLayout.busOrder[0], 2);
    EXPECT_EQ(activeProject.trackLayout.busOrder[1], 0);

    // A click on a grip without moving changes nothing.
    const size_t undo = UndoStackSize();
    h.Click(grips[1], body);
    h.Frame(body);
    EXPECT_EQ(UndoStackSize(), undo);
}

}  // namespace
