// Clicks and keys that reach the real program as one burst (a touchpad's tap, a quick hand, a key
// tapped while a frame took long): the window hands the GUI a press and its release in different
// frames, so each does what the same input given slowly does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <SDL.h>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/project_file.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/panels/launcher.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

bool Shown(zktest::ProgramDriver& program, const std::string& label, int maxFrames)
{
    zktest::DrawnItem item;
    return zktest::WaitForExactItem(program, label, item, maxFrames);
}

bool TapItem(zktest::ProgramDriver& program, const std::string& label, int clicks = 1)
{
    zktest::DrawnItem item;
    return zktest::WaitForExactItem(program, label, item) &&
           program.TapAt(item.rect.GetCenter().x, item.rect.GetCenter().y, clicks);
}

TEST(QuickInputWindow, TapsAndQuickKeysDoWhatSlowOnesDo)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path dir = zktest::MakeScratchDir("quick-input");
    const std::string saved = (dir / "Tapped.zkproj").string();

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithoutUpdateCheck(program, true));
    ASSERT_TRUE(program.WaitUntil([] { return launcherVisible; }, 200, kWait)) << "the launcher";

    // A double tap on a row of the launcher's recent list opens that project.
    bool written = false;
    ASSERT_TRUE(program.OnProgram([&] {
        ProjectSaveArgs args;
        args.project = &activeProject;
        written = WriteProjectFile(saved, args);
        appState.recentProjects = {saved};
    }));
    ASSERT_TRUE(written);
    ASSERT_TRUE(TapItem(program, "##r", 2));
    EXPECT_TRUE(program.WaitUntil(
        [&] { return !launcherVisible && appState.projectPath == saved && !appState.busyWork.busy.load(); }, 300,
        kWait))
        << "the project opens";

    // A tap on the menu button opens the menu, a tapped Escape closes it, and a tap on one of
    // its items runs the item.
    ASSERT_TRUE(TapItem(program, "##hamburger"));
    EXPECT_TRUE(Shown(program, "Composition", 30)) << "the menu opens";
    ASSERT_TRUE(program.TapKey(SDLK_ESCAPE));
    EXPECT_FALSE(Shown(program, "Composition", 4)) << "Escape closes the menu";
    ASSERT_TRUE(TapItem(program, "##hamburger"));
    ASSERT_TRUE(TapItem(program, "View"));
    ASSERT_TRUE(TapItem(program, "Mixer"));
    EXPECT_TRUE(program.WaitUntil([] { return appState.activeTab == SideTab_Mixer; }, 30, kWait)) << "View > Mixer";

    // A tapped key of the key map: "." steps the playhead one frame on.
    float before = 0, after = 0;
    ASSERT_TRUE(program.OnProgram([&] { before = appState.playhead; }));
    ASSERT_TRUE(program.TapKey(SDLK_PERIOD));
    ASSERT_TRUE(program.OnProgram([&] { after = appState.playhead; }));
    EXPECT_GT(after, before) << "one frame on";

    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        appState.recentProjects.clear();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
