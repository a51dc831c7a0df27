// The settings tab's picture-output row on a machine with a second display: its own process and X
// server (one wide screen split into two monitors by RandR). The two quality buttons and the
// display offset change their setting and the preferences file as they say; once the picture is
// sent there, the row names the display, until the pinned mixer hands the picture back.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <SDL.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/paths.h"
#include "model/app_state.h"
#include "session/picture_output.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/two_monitor_display.h"
#include "support/window_steps.h"
#include "video_fixtures.h"
#include "picture/video_player.h"

namespace {

namespace fs = std::filesystem;

// The value the preferences file holds for key ("" when absent).
std::string Saved(const std::string& key)
{
    const std::string text = "\n" + zktest::ReadText(fs::path(AppDataFolder()) / "com.zelkora.prefs");
    const size_t p = text.rfind("\n" + key + "=");
    if (p == std::string::npos) return "";
    const size_t from = p + key.size() + 2, end = text.find_first_of("\r\n", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void Walk()
{
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    zktest::SetRandrMonitor(dpy, "LEFT", 0, 0, 1920, 1080, true);
    zktest::SetRandrMonitor(dpy, "RIGHT", 1920, 0, 640, 360, false);
    XCloseDisplay(dpy);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] {
        pictureOutputPrefs.pictureQuality = 0;
        pictureOutputPrefs.pictureOutputOffsetMs = 0;
    }));
    ASSERT_TRUE(program.PressKey(SDLK_COMMA, KMOD_LCTRL));
    ASSERT_TRUE(program.WaitUntil([] { return appState.activeTab == SideTab_Settings; }, 30, 30));
    auto quality = [&] {
        int q = -1;
        program.OnProgram([&] { q = pictureOutputPrefs.pictureQuality; });
        return q;
    };
    zktest::DrawnItem item;
    ASSERT_TRUE(zktest::ScrollIntoView(program, "Draft##pq", "##settingsscroll", item)) << "no picture-output row";
    EXPECT_TRUE(zktest::ShowsText(program, "V sends the picture to the other display"));

    // Native is on: a click on it saves nothing; Draft and Native again each save.
    const fs::path prefs = fs::path(AppDataFolder()) / "com.zelkora.prefs";
    const std::string before = zktest::ReadText(prefs);
    ASSERT_TRUE(program.Click("Native##pq") && program.Frames(2));
    EXPECT_EQ(quality(), 0);
    EXPECT_EQ(zktest::ReadText(prefs), before) << "a click on the button that is on saved";
    ASSERT_TRUE(program.Click("Draft##pq") && program.Frames(2));
    EXPECT_EQ(quality(), 1);
    EXPECT_EQ(Saved("pictureQuality"), "1");
    ASSERT_TRUE(program.Click("Native##pq") && program.Frames(2));
    EXPECT_EQ(quality(), 0);
    EXPECT_EQ(Saved("pictureQuality"), "0");

    // The display offset: 0.5 ms a pixel in whole milliseconds, held to 250 either way, saved on release.
    auto offset = [&] {
        float v = 0;
        program.OnProgram([&] { v = pictureOutputPrefs.pictureOutputOffsetMs; });
        return v;
    };
    struct Case {
        float dx, ms;
    };
    for (const Case c : {Case{40, 20}, Case{-100, -30}, Case{-900, -250}}) {
        SCOPED_TRACE(c.dx);
        ASSERT_TRUE(zktest::ScrollIntoView(program, "##pictureoffset", "##settingsscroll", item));
        const ImVec2 m = item.rect.GetCenter();
        const std::string saved = Saved("pictureOutputOffsetMs");
        ASSERT_TRUE(program.PressAt(m.x, m.y));
        for (int i = 1; i <= 10; ++i) ASSERT_TRUE(program.MoveMouse(m.x + c.dx * i / 10, m.y) && program.Frames(1));
        EXPECT_FLOAT_EQ(offset(), c.ms);
        EXPECT_EQ(Saved("pictureOutputOffsetMs"), saved) << "saved while held";
        ASSERT_TRUE(program.ReleaseAt(m.x + c.dx, m.y) && program.Frames(2));
        EXPECT_EQ(std::atof(Saved("pictureOutputOffsetMs").c_str()), c.ms);
    }

    // With the picture sent to the other display, the row names that display in place of the hint.
    const fs::path clip = zktest::MakeScratchDir("picture_output_settings") / "reel.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(clip, 320, 180, false));
    ASSERT_TRUE(program.DropFiles({clip.string()}, 200, 200));
    ASSERT_TRUE(program.WaitUntil([] { return videoPlayer.loaded && videoLoadState.load() == 0; }, 100000, 60));
    ASSERT_TRUE(program.Click("##picturesend"));
    ASSERT_TRUE(program.WaitUntil([] { return pictureManager.pictureOutputActive && appState.mixerPinned; }, 100000, 30))
        << "the output did not open";
    ASSERT_TRUE(zktest::ScrollIntoView(program, "Draft##pq", "##settingsscroll", item));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "640x360", 10)) << "the output display's line";
    EXPECT_FALSE(zktest::ShowsText(program, "V sends the picture"));
    // The mixer pinned in the video area hands the picture back: the row shows the hint again.
    ASSERT_TRUE(program.Click("##pictureback"));
    ASSERT_TRUE(program.WaitUntil([] { return !pictureManager.pictureOutputActive && !appState.mixerPinned; }, 100000, 30))
        << "the picture did not come back";
    ASSERT_TRUE(zktest::ScrollIntoView(program, "Draft##pq", "##settingsscroll", item));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "V sends the picture to the other display", 10));
    EXPECT_EQ(program.Quit(), 0);
}

[[noreturn]] void WalkOnTwoMonitors()
{
    // A death test's child reports a failed assertion only by its exit: they are gathered here
    // and written to the error output, which the parent shows.
    testing::TestPartResultArray failures;
    int code = 1;
    {
        testing::ScopedFakeTestPartResultReporter gather(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
                                                         &failures);
        const pid_t xvfb = zktest::StartWideXvfb();
        if (xvfb > 0) {
            Walk();
            code = 0;
            zktest::StopXvfb(xvfb);
        } else {
            std::fprintf(stderr, "no wide X server\n");
        }
    }
    for (int i = 0; i < failures.size(); i++) {
        const testing::TestPartResult& f = failures.GetTestPartResult(i);
        std::fprintf(stderr, "%s:%d: %s\n", f.file_name() ? f.file_name() : "?", f.line_number(), f.message());
        if (f.failed()) code = 1;
    }
    std::fflush(stderr);
    std::_Exit(code);
}

TEST(PictureOutputSettingsWindow, QualityButtonsAndDisplayOffsetDoWhatTheySay)
{
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: run by hand with ZK_SANITIZE_ALL";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WalkOnTwoMonitors(), testing::ExitedWithCode(0), "");
}

}  // namespace
