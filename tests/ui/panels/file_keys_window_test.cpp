// The file and session keys in the real program: Ctrl+S on an untitled project asks for a name
// only once it holds events, Ctrl+Shift+S asks always, Ctrl+O opens what the dialog names, Ctrl+W
// on unsaved work asks first, and the keys that show the export tab, the settings and the
// launcher show them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/app_state.h"
#include "model/project.h"
#include "platform/file_dialog_hooks.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/launcher.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> asked;  // the titles the dialogs were opened with
std::string answer;              // what the dialog gives back
std::string SaveDialog(const char* title, const char*)
{
    asked.emplace_back(title);
    return answer;
}
std::string OpenDialog(const char* title, const char*)
{
    asked.emplace_back(title);
    return answer;
}

struct Session {
    size_t events = 0;
    std::string path;
    int32_t tab = 0, prompt = 0;
    bool launcher = false;
};

Session Look(zktest::ProgramDriver& program)
{
    Session s;
    program.OnProgram([&] {
        s.events = activeProject.events.size();
        s.path = appState.projectPath;
        s.tab = appState.activeTab;
        s.prompt = appState.unsavedPrompt;
        s.launcher = launcherVisible;
    });
    return s;
}

TEST(FileKeysWindow, SaveOpenCloseAndTheTabKeysDoWhatTheirCommandsSay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("file_keys_window");
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    FileDialogHooks kept;
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();  // an untitled, empty project, whatever an earlier program in this process left
        kept = fileDialogHooks;
        fileDialogHooks.saveFile = SaveDialog;
        fileDialogHooks.openFile = OpenDialog;
    }));
    auto press = [&](int key, int mods) { return program.PressKey(key, mods) && program.Frames(3); };

    // Untitled and empty: Ctrl+S asks nothing, Ctrl+Shift+S asks, and its cancel saves nothing.
    asked.clear();
    answer.clear();
    ASSERT_TRUE(press(SDLK_s, KMOD_LCTRL));
    EXPECT_TRUE(asked.empty()) << "nothing to save yet";
    ASSERT_TRUE(press(SDLK_s, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_EQ(asked, std::vector<std::string>{"Save Zelkora Project As"});
    EXPECT_TRUE(Look(program).path.empty());

    // A Spot (key 1) gives the project an event: Ctrl+S asks for a name and saves there.
    ASSERT_TRUE(press(SDLK_1, 0));
    ASSERT_EQ(Look(program).events, 1u);
    asked.clear();
    answer = (scratch / "Keys").string();
    ASSERT_TRUE(press(SDLK_s, KMOD_LCTRL));
    EXPECT_EQ(asked, std::vector<std::string>{"Save Zelkora Project"});
    ASSERT_TRUE(program.WaitUntil([] { return !appState.projectPath.empty(); }, 60, 30));
    const fs::path saved = Look(program).path;
    EXPECT_EQ(saved.filename(), "Keys.zkproj");
    EXPECT_TRUE(fs::exists(saved));
    // Titled: Ctrl+S saves without asking.
    asked.clear();
    ASSERT_TRUE(press(SDLK_s, KMOD_LCTRL));
    EXPECT_TRUE(asked.empty());

    // Unsaved work: Ctrl+W asks first; Escape keeps the work.
    ASSERT_TRUE(press(SDLK_2, 0));
    ASSERT_EQ(Look(program).events, 2u);
    ASSERT_TRUE(press(SDLK_w, KMOD_LCTRL));
    EXPECT_EQ(Look(program).prompt, 1);
    ASSERT_TRUE(press(SDLK_ESCAPE, 0));
    Session s = Look(program);
    EXPECT_EQ(s.prompt, 0);
    EXPECT_EQ(s.events, 2u);

    // Ctrl+Shift+S under another name, then Ctrl+O of the first file opens it again.
    asked.clear();
    answer = (scratch / "Keys two.zkproj").string();
    ASSERT_TRUE(press(SDLK_s, KMOD_LCTRL | KMOD_LSHIFT));
    ASSERT_TRUE(program.WaitUntil([] { return appState.projectPath.find("Keys two") != std::string::npos; }, 60, 30));
    answer = saved.string();
    ASSERT_TRUE(press(SDLK_o, KMOD_LCTRL));
    EXPECT_EQ(asked, (std::vector<std::string>{"Save Zelkora Project As", "Open Zelkora Project"}));
    ASSERT_TRUE(program.WaitUntil(
        [] { return fs::path(appState.projectPath).filename() == "Keys.zkproj" && activeProject.events.size() == 1; }, 600,
        30));

    // The keys that show a place.
    struct TabCase {
        const char* name;
        int key, mods, tab;
    };
    const TabCase tabs[] = {{"Ctrl+Shift+E", SDLK_e, KMOD_LCTRL | KMOD_LSHIFT, SideTab_Export},
                            {"Ctrl+,", SDLK_COMMA, KMOD_LCTRL, SideTab_Settings},
                            {"Ctrl+3", SDLK_3, KMOD_LCTRL, SideTab_Trace},
                            {"Ctrl+1", SDLK_1, KMOD_LCTRL, SideTab_Events}};
    for (const TabCase& t : tabs) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(press(t.key, t.mods));
        EXPECT_EQ(Look(program).tab, t.tab);
    }
    ASSERT_TRUE(press(SDLK_1, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_TRUE(Look(program).launcher) << "Ctrl+Shift+1 shows the launcher";
    ASSERT_TRUE(press(SDLK_ESCAPE, 0));
    EXPECT_FALSE(Look(program).launcher);

    ASSERT_TRUE(program.OnProgram([&] { fileDialogHooks = kept; }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
