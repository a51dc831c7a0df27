// Busy jobs of the transport bar and the project tab seen in the real program while they run:
// a build started with the Build button takes the mouse away from every widget and shows its
// progress line over the window; a sample-rate change shows its busy label.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>

#include "base/paths.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "audio/voice_edit.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/quiet_start.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

constexpr double kWait = 60;

TEST(LiveBlockWindow, ABuildTakesTheMouseAndShowsItsProgress)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const std::filesystem::path folder = std::filesystem::path(AppDataFolder()) / "Tones";
    zktest::WriteDecayingHits(folder.string(), "Tone ", 6);
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(zktest::ScanLibraryFolder(program, folder, 6)) << "the scan of the library";
    ASSERT_TRUE(program.OnProgram([&] {
        activeProject.totalDuration = 120.0f;
        ScopedEventEdit edit;
        for (int i = 0; i < 40; i++) AddEvent(activeProject, 1.0f + 2.5f * i, i % 4, 0.3f);
    }));

    // The Build button starts the build; mid-build a click on a shape button adds nothing.
    ASSERT_TRUE(program.Click("Build"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.busyWork.busy.load() && appState.busyWork.buildRunning; }, 30, kWait));
    zktest::DrawnItem spot;
    ASSERT_TRUE(program.FindItem("Spot", spot) || program.WaitForItem("Spot", spot));
    ASSERT_TRUE(program.MoveMouse(spot.rect.GetCenter().x, spot.rect.GetCenter().y));
    bool clickedWhileBusy = false;
    ASSERT_TRUE(program.OnProgram([&] { clickedWhileBusy = appState.busyWork.busy.load(); }));
    ASSERT_TRUE(program.ClickAt(spot.rect.GetCenter().x, spot.rect.GetCenter().y));
    bool progressShown = false;
    // The progress line shows once the build has run for a moment.
    for (int i = 0; i < 600 && !progressShown; i++) {
        bool busy = false;
        ASSERT_TRUE(program.OnProgram([&] { busy = appState.busyWork.busy.load(); }));
        if (!busy) break;
        progressShown = zktest::WaitForDrawnText(program, "clips", 0);
        if (!progressShown) ASSERT_TRUE(program.Frames(1));
    }
    if (progressShown) ASSERT_TRUE(program.SaveWindowPng((zktest::ExeDir() / "live_block_mid_build.png").string()));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 100000, kWait)) << "the build ends";
    size_t events = 0;
    ASSERT_TRUE(program.OnProgram([&] { events = activeProject.events.size(); }));
    if (clickedWhileBusy) EXPECT_EQ(events, 40u) << "a click during the build reached the toolbar";
    EXPECT_TRUE(progressShown) << "the build's progress line";

    // A new sample rate rebuilds every layer as busy work under its label.
    ASSERT_TRUE(zktest::ClickSideTab(program, "Project"));
    ASSERT_TRUE(program.Frames(2));
    for (const zktest::DrawnItem& item : program.Items())
        if (item.label.find("##projectscroll") != std::string::npos)
            ASSERT_TRUE(program.Wheel(item.rect.GetCenter().x, item.rect.GetCenter().y, -3));
    bool opened = false;
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (run.text == "Sample Rate") opened = program.ClickAt(run.rect.Min.x - 16, run.rect.GetCenter().y);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(program.Click("44100 Hz"));
    bool labelShown = false;
    for (int i = 0; i < 600 && !labelShown; i++) {
        bool busy = false;
        ASSERT_TRUE(program.OnProgram([&] { busy = appState.busyWork.busy.load(); }));
        labelShown = busy && zktest::WaitForDrawnText(program, "Changing", 0);
        if (!busy && i > 30) break;
        if (!labelShown) ASSERT_TRUE(program.Frames(1));
    }
    if (labelShown) ASSERT_TRUE(program.SaveWindowPng((zktest::ExeDir() / "sample_rate_mid_job.png").string()));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 100000, kWait));
    EXPECT_TRUE(labelShown) << "the busy label of the rate change";

    ASSERT_TRUE(program.OnProgram([] {
        libraryManager.libraries.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
