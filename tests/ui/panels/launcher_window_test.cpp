// The launcher card in the real program, driven with the window's own mouse and keys: each way
// of closing it (Escape, a click on the dimmed area, New Project) closes the card and does
// nothing else; a single click on a recent row does nothing, a double click on a missing one
// drops it; the start-up switch is saved at once.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/paths.h"
#include "model/app_state.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/quiet_start.h"
#include "support/test_env.h"
#include "ui/panels/launcher.h"

namespace {

constexpr double kWait = 30;

std::string PrefsText()
{
    std::ifstream in(std::filesystem::path(AppDataFolder()) / "com.zelkora.prefs");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool OpenLauncher(zktest::ProgramDriver& program)
{
    return program.PressKey(SDLK_1, KMOD_LCTRL | KMOD_LSHIFT) &&
           program.WaitUntil([] { return launcherVisible && !launcherDismissed; }, 10, kWait) && program.Frames(2);
}

TEST(LauncherWindow, EachWayOfClosingClosesTheCardAndDoesNothingElse)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));

    // The event lane open and the playhead at 3 s: what an Escape reaching the key map (Cancel)
    // or a click reaching the ruler below the card would change.
    auto arm = [] {
        appState.eventLaneExpanded = true;
        appState.playhead = 3.0f;
    };
    zktest::DrawnItem ruler;
    ASSERT_TRUE(program.WaitForItem("##ruler", ruler));
    struct Close {
        const char* what;
        int key;          // a key to press, or 0
        const char* button;  // a button to click, or null: a click on the ruler, outside the card
    };
    for (const Close& c : {Close{"Escape", SDLK_ESCAPE, nullptr}, Close{"a click outside", 0, nullptr},
                           Close{"New Project", 0, "New Project##lnch"}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(program.OnProgram(arm));
        ASSERT_TRUE(OpenLauncher(program));
        if (c.key) ASSERT_TRUE(program.PressKey(c.key));
        else if (c.button) ASSERT_TRUE(program.Click(c.button));
        else ASSERT_TRUE(program.ClickAt(ruler.rect.Max.x - 30, ruler.rect.GetCenter().y));  // right of the card
        ASSERT_TRUE(program.WaitUntil([] { return !launcherVisible; }, 10, kWait));
        ASSERT_TRUE(program.Frames(2));
        bool lane = false;
        float playhead = 0;
        ASSERT_TRUE(program.OnProgram([&] {
            lane = appState.eventLaneExpanded;
            playhead = appState.playhead;
        }));
        EXPECT_TRUE(lane) << "the key that closed the card also reached the key map";
        if (!c.button) EXPECT_EQ(playhead, 3.0f) << "the click reached the timeline under the card";
    }

    // Recent rows: a single click does nothing; a double click on a missing file drops exactly
    // that entry and says so.
    const std::string missing = (std::filesystem::path(AppDataFolder()) / "Gone.zkproj").string();
    const std::string other = (std::filesystem::path(AppDataFolder()) / "Other.zkproj").string();
    ASSERT_TRUE(program.OnProgram([&] { appState.recentProjects = {missing, other}; }));
    ASSERT_TRUE(OpenLauncher(program));
    zktest::DrawnItem row;
    ASSERT_TRUE(program.WaitForItem("##r", row));
    ASSERT_TRUE(program.ClickAt(row.rect.GetCenter().x, row.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    size_t recent = 0;
    ASSERT_TRUE(program.OnProgram([&] { recent = appState.recentProjects.size(); }));
    EXPECT_EQ(recent, 2u);
    EXPECT_TRUE(launcherVisible);
    ASSERT_TRUE(program.ClickAt(row.rect.GetCenter().x, row.rect.GetCenter().y, 1, 2));
    ASSERT_TRUE(program.WaitUntil([] { return appState.recentProjects.size() == 1; }, 10, kWait));
    std::string left;
    ASSERT_TRUE(program.OnProgram([&] { left = appState.recentProjects[0]; }));
    EXPECT_EQ(left, other);
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "removed from recent")) << "the footer says why the row went";
    EXPECT_TRUE(launcherVisible) << "the card stays up";

    // The start-up switch is written to the preferences at once.
    ASSERT_TRUE(program.Click("Don't show on startup"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.showLauncherOnStartup; }, 5, kWait));
    EXPECT_NE(PrefsText().find("showLauncherOnStartup=1"), std::string::npos);
    ASSERT_TRUE(program.Click("Don't show on startup"));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.showLauncherOnStartup; }, 5, kWait));
    EXPECT_NE(PrefsText().find("showLauncherOnStartup=0"), std::string::npos);

    ASSERT_TRUE(program.OnProgram([] {
        CloseLauncher();
        appState.recentProjects.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
