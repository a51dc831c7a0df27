// A project opened from outside the window (named on the command line, or handed over by a
// second start) is what the user works on next: the launcher card that greeted the start goes,
// so the first click reaches the window. An event a shape key places is one Undo away.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/program_run.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/launcher.h"

namespace {

namespace fs = std::filesystem;
using zktest::ProgramDriver;

// The smallest file the loader takes as a project.
fs::path WriteProject(const std::string& name)
{
    const fs::path path = fs::path(zktest::MakeScratchDir("external-open")) / name;
    std::ofstream(path) << "{\"format\":\"Zelkora\",\"version\":10,\"minReaderVersion\":1,\"events\":[],\"results\":[]}";
    return path;
}

// Preferences of a returning user who keeps the launcher at start.
void WriteLauncherPrefs()
{
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=1\n";
}

bool WaitForProject(ProgramDriver& program, const fs::path& path)
{
    return program.WaitUntil([&] { return appState.projectPath == path.string(); }, 600, 60) && program.Frames(3);
}

// The first click after the open goes to the window: a side tab shows its panel.
void ExpectFirstClickReachesTheWindow(ProgramDriver& program)
{
    bool card = true;
    ASSERT_TRUE(program.OnProgram([&] { card = launcherVisible && !launcherDismissed; }));
    EXPECT_FALSE(card) << "the launcher card is still over the window";
    zktest::DrawnItem tab;
    ASSERT_TRUE(zktest::FindItemById(program, "##sidetab" + std::to_string(SideTab_Library), tab));
    ASSERT_TRUE(program.ClickAt(tab.rect.GetCenter().x, tab.rect.GetCenter().y));
    int32_t shown = -1;
    EXPECT_TRUE(program.WaitUntil([&] { return (shown = appState.activeTab) == SideTab_Library; }, 10, 30))
        << "the first click showed tab " << shown;
}

TEST(ExternalOpenWindow, AProjectNamedOnTheCommandLineClosesTheLauncher)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    WriteLauncherPrefs();
    const fs::path project = WriteProject("from-the-command-line.zkproj");
    ProgramDriver program;
    ASSERT_TRUE(program.Start({project.string()}));
    ASSERT_TRUE(WaitForProject(program, project));
    ExpectFirstClickReachesTheWindow(program);

    // A shape key places its event, and Undo takes it away again (Redo brings it back).
    ASSERT_TRUE(program.OnProgram([] { appState.activeTab = SideTab_Events; }));
    ASSERT_TRUE(program.PressKey(SDLK_3));
    size_t events = 0;
    int32_t shape = -1;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            events = activeProject.events.size();
            if (events == 1) shape = activeProject.events[0].shape;
            return events == 1;
        },
        10, 30));
    EXPECT_EQ(shape, ShapeType_Contour);
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    EXPECT_TRUE(program.WaitUntil([&] { return (events = activeProject.events.size()) == 0; }, 10, 30))
        << events << " event(s) after Ctrl+Z";
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_TRUE(program.WaitUntil([&] { return (events = activeProject.events.size()) == 1; }, 10, 30))
        << events << " event(s) after Ctrl+Shift+Z";

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(ExternalOpenWindow, AProjectHandedOverByASecondStartClosesTheLauncher)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    WriteLauncherPrefs();
    ProgramDriver program;
    ASSERT_TRUE(program.Start());
    // The card as a user brings it back (File, Project Launcher), whether or not it showed at start.
    ASSERT_TRUE(program.PressKey(SDLK_1, KMOD_LCTRL | KMOD_LSHIFT));
    ASSERT_TRUE(program.WaitUntil([] { return launcherVisible && !launcherDismissed; }, 60, 30)) << "the launcher";

    // The second start finds this instance's socket (the same runtime folder) and hands its
    // project over.
    const fs::path project = WriteProject("handed-over.zkproj");
    zktest::ProgramHome second = zktest::MakeProgramHome("second-start");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    fs::remove_all(second.RuntimeDir());
    fs::create_directory_symlink(runtime, second.RuntimeDir());
    const std::string output = (second.root / "second.txt").string();
    EXPECT_EQ(zktest::RunProgramIn(second, {project.string()}, output, 30000), 0) << zktest::ReadText(output);
    ASSERT_TRUE(WaitForProject(program, project));
    ExpectFirstClickReachesTheWindow(program);

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
