// The layer that keeps a running build visible but out of reach of the mouse.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "ui/panels/busy_overlay.h"
#include "ui/panels/live_block.h"

namespace {

TEST(LiveBlock, FadeAndProgressText)
{
    const std::pair<double, float> fades[] = {{0.0, 0.0f}, {0.19, 0.0f}, {0.2, 0.0f}, {0.35, 0.5f}, {0.5, 1.0f}, {9.0, 1.0f}};
    for (const auto& [t, f] : fades) EXPECT_NEAR(BusyOverlayAlpha(t), f, 1e-5) << t;
    EXPECT_EQ(LiveBlockProgressText("Building", 2, 5, 7), "Building  event 2 / 5,  7 clips");
    EXPECT_EQ(LiveBlockProgressText("Building", 0, 0, 3), "Building  3 clips");
}

class LiveBlockFrames : public ::testing::Test {
protected:
    void TearDown() override
    {
        BusyWorkState& bw = appState.busyWork;
        bw.busy.store(false);
        bw.buildRunning = false;
        bw.label[0] = '\0';
        bw.eventsDone = 0;
        bw.eventsTotal = 0;
        liveMixEngine.renderedLayerCount = 0;
    }
    // A button under the block, then the block; `age` is how long the build has run.
    void Body(double age)
    {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("##under");
        if (ImGui::Button("Hit", ImVec2(120, 40))) clicks++;
        ImGui::End();
        appState.busyWork.startTime = ImGui::GetTime() - age;
        DrawLiveBlock();
    }
    int clicks = 0;
    zktest::ImGuiHarness gui;
};

TEST_F(LiveBlockFrames, EatsClicksDuringABuildAndShowsProgressPastTheFirstMoment)
{
    BusyWorkState& bw = appState.busyWork;
    std::strcpy(bw.label, "Building");
    bw.eventsDone = 2;
    bw.eventsTotal = 5;
    liveMixEngine.renderedLayerCount = 7;
    bw.busy.store(true);
    bw.buildRunning = true;

    // Early in the build: mouse blocked, nothing drawn.
    gui.Frame([&] { Body(0.1); });
    ASSERT_TRUE(gui.ClickItem("Hit", [&] { Body(0.1); }));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(gui.DrawnText().find("Building"), std::string::npos);

    // Later: the progress line (the harness reads runs of spaces as one).
    gui.Frame([&] { Body(1.0); });
    EXPECT_NE(gui.DrawnText().find("Building event 2 / 5, 7 clips"), std::string::npos) << gui.DrawnText();

    // Busy work that is not a build leaves the window to the busy overlay: no block.
    bw.buildRunning = false;
    ASSERT_TRUE(gui.ClickItem("Hit", [&] { Body(1.0); }));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(gui.DrawnText().find("Building"), std::string::npos);
}

}  // namespace
