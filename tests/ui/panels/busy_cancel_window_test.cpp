// A cancellable job in the real program, looked at mid-job and stopped as a person stops it: the
// variations export started from an event's menu shows its label, its bar and Cancel over the
// dimmed window; Escape, or a click on Cancel, stops it after the take being rendered, and the
// status line counts the takes written. The pictures are kept in the screenshots folder.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imgui.h"
#include "model/app_state.h"
#include "model/project.h"
#include "presets/variations_export.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/timeline/timeline_frame.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 60;

// The second take waits until the test lets it go: the job is caught while it runs.
std::atomic<bool> heldAtSecondTake{false}, letGo{false};
void HoldSecondTake(int32_t take)
{
    if (take != 1) return;
    heldAtSecondTake = true;
    while (!letGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(BusyCancelWindow, EscapeAndCancelStopTheVariationsExportAfterTheTakeInHand)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("busy_cancel_window");
    const fs::path shots = zktest::ExeDir() / "screenshots";
    fs::create_directories(shots);
    const fs::path door = zktest::WriteToneFile(scratch / "door.wav");

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPinnedClip(program, door, scratch / "Takes.zkproj"));
    ASSERT_TRUE(program.OnProgram([] {
        appState.varCount = 4;
        variationTakeStarted = HoldSecondTake;
    }));
    ASSERT_TRUE(program.WaitUntil([] { return activeProject.layers.size() == 1 && !appState.busyWork.busy.load(); }, 100000, kWait));

    const struct {
        const char* name;
        std::function<bool()> stop;
    } ways[] = {
        {"Escape", [&] { return program.PressKey(SDLK_ESCAPE); }},
        {"Cancel", [&] { return program.Click("Cancel"); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        heldAtSecondTake = false;
        letGo = false;
        ASSERT_TRUE(program.Frames(3));
        std::vector<uint8_t> rest, busy;
        int w = 0, h = 0, bw = 0, bh = 0;
        ASSERT_TRUE(program.SaveWindowPng((shots / "variations_rest.png").string(), &rest, &w, &h));

        // The event's menu: a click selects it, the right button opens the menu.
        TimelineFrame f;
        ASSERT_TRUE(program.OnProgram([&] { f = LastTimelineFrame(); }));
        const float x = f.TimeToX(1.0f) + 4, y = f.eventTop + 0.5f * std::min(f.eventHeight, 24.0f);
        ASSERT_TRUE(program.ClickAt(x, y));
        ASSERT_TRUE(program.ClickAt(x, y, 3));
        ASSERT_TRUE(program.Click("Export Variations"));
        zktest::DrawnItem exportItem;
        ASSERT_TRUE(program.WaitForItemWithText("Export 4", exportItem));
        ASSERT_TRUE(program.ClickAt(exportItem.rect.GetCenter().x, exportItem.rect.GetCenter().y));

        // Mid-job, fully shown: the label, the bar's take and Cancel over the dimmed window.
        ASSERT_TRUE(program.WaitUntil(
            [] {
                return heldAtSecondTake.load() && appState.busyWork.backdropTexture &&
                       ImGui::GetTime() - appState.busyWork.startTime >= 0.5;
            },
            100000, kWait))
            << "the job never reached its second take with the overlay shown";
        ASSERT_TRUE(program.Frames(2));
        EXPECT_TRUE(zktest::ShowsText(program, "Rendering 4 variations\xE2\x80\xA6"));
        ASSERT_TRUE(program.SaveWindowPng((shots / (std::string("variations_midjob_") + way.name + ".png")).string(), &busy, &bw, &bh));
        ASSERT_EQ(bw, w);
        ASSERT_EQ(bh, h);
        EXPECT_LT(zktest::MeanBrightness(busy), zktest::MeanBrightness(rest)) << "the window behind the overlay is not dimmed";

        ASSERT_TRUE(way.stop());
        ASSERT_TRUE(program.OnProgram([] { EXPECT_TRUE(appState.busyWork.cancelRequested.load()); }));
        letGo = true;
        std::string status;
        ASSERT_TRUE(program.WaitUntil(
            [&] {
                status = appState.statusMessage;
                return !appState.busyWork.busy.load() && status.rfind("Exported", 0) == 0;
            },
            100000, kWait));
        EXPECT_EQ(status, "Exported 2 variations") << "the take in hand is finished, no later one starts";
        ASSERT_TRUE(program.OnProgram([] { appState.statusMessage.clear(); }));
    }
    ASSERT_TRUE(program.OnProgram([] {
        variationTakeStarted = nullptr;
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
