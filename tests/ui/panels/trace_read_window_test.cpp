// The trace tab's picture read in the real program: a dropped video is read by itself once the
// Trace tab shows, the result is cleared with the card's control and no read starts by itself
// until "Read the Picture" asks for one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ui/shell/icons.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "session/trace_driver.h"
#include "picture/video_fixtures.h"
#include "picture/video_player.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/panels/trace_import.h"

namespace {

namespace fs = std::filesystem;

// Takes one generated clip through a whole session of the running program: load, first read,
// clear, and a second read on request. The steps build on each other, so their order matters.
// Program state is reached through the driver, which runs lambdas in the program or waits for a
// condition, while clicks and drawn text stand for what the user does and sees.
constexpr double kWait = 60;

// Looks at the drawn text once and does not wait, so let frames pass after a change before calling
// it.
bool ShowsText(zktest::ProgramDriver& program, const std::string& text)
{
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (run.text.find(text) != std::string::npos) return true;
    return false;
}

TEST(TraceReadWindow, ADroppedVideoIsReadClearedAndReadAgainOnlyWhenAsked)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    // The stream below does not create missing folders, and the preferences must be on disk before
    // the program starts.
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path clip = zktest::MakeScratchDir("trace_read_window") / "red then blue.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(clip, 320, 180, false));

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    // Stands in for a real drop by filling in the path the program picks up.
    ASSERT_TRUE(program.OnProgram([&] { appState.dropState.videoToLoad = clip.string(); }));
    ASSERT_TRUE(program.WaitUntil([] { return videoPlayer.loaded; }, 600, kWait)) << "the dropped video loads";

    ASSERT_TRUE(program.Click("Trace")) << "the tab strip's Trace tab";
    ASSERT_TRUE(program.WaitUntil([] { return TraceResultReady(appState); }, 2000, kWait))
        << "the loaded picture is read without being asked";
    ASSERT_TRUE(program.Frames(2));
    // Either outcome will do: this checks that a finished read is reported, not what it found.
    EXPECT_TRUE(ShowsText(program, "events") || ShowsText(program, "No clear events found."));
    program.SaveWindowPng((zktest::ExeDir() / "trace_read.png").string());

    ASSERT_TRUE(program.Click(ICON_CLOSE "##srcClrPic")) << "the PICTURE card's clear control";
    // Leaves time for an unwanted automatic read to start, so that the checks below would catch
    // it.
    ASSERT_TRUE(program.Frames(10));
    // Each starts at the opposite of the expected value, so a value that was never read cannot
    // pass.
    bool valid = true, running = true, blocked = false;
    ASSERT_TRUE(program.OnProgram([&] {
        valid = appState.trace.valid;
        running = traceRunning.load();
        blocked = appState.traceAutoReadBlocked;
    }));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(running) << "a cleared read does not start again by itself";
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(ShowsText(program, "Read the picture."));

    zktest::DrawnItem again;
    ASSERT_TRUE(program.WaitForItemWithText("Read the Picture", again));
    ASSERT_TRUE(program.ClickAt(again.rect.GetCenter().x, again.rect.GetCenter().y));
    // The earlier result was cleared, so a ready result here has to come from a new read.
    EXPECT_TRUE(program.WaitUntil([] { return TraceResultReady(appState); }, 2000, kWait))
        << "Read the Picture reads it again";
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
