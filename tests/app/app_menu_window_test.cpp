// The application menu in the real program: opened from the title bar's menu button, it holds the
// keyboard as a tracked menu does. Escape closes it and nothing else (the selection stays), and
// the first click on an item of a freshly opened menu runs the item.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <SDL.h>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

// The item laid out last frame under exactly this label (the side tabs end in the same words).
bool ExactItem(zktest::ProgramDriver& program, const std::string& label, zktest::DrawnItem& out, int maxFrames = 60)
{
    for (int i = 0; i < maxFrames; i++) {
        for (const zktest::DrawnItem& item : program.Items())
            if (item.label == label) {
                out = item;
                return true;
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

bool ClickExact(zktest::ProgramDriver& program, const std::string& label)
{
    zktest::DrawnItem item;
    return ExactItem(program, label, item) && program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y);
}

bool MenuShown(zktest::ProgramDriver& program)
{
    zktest::DrawnItem item;
    return ExactItem(program, "Composition", item, 1);
}

bool OpenMenu(zktest::ProgramDriver& program)
{
    zktest::DrawnItem item;
    return program.Click("##hamburger") && ExactItem(program, "Composition", item);
}

TEST(AppMenuWindow, EscapeClosesTheMenuAndReachesNothingElse)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        {
            ScopedEventEdit edit;
            AddEvent(activeProject, 1.0f, ShapeType_Spot, 0.3f);
        }
        SelectEvent(appState, 0);
    }));
    ASSERT_TRUE(program.Frames(4));

    // One Escape on the open menu, or on a submenu the pointer opened and still hovers: the menu
    // goes and the selected event stays selected.
    for (const char* submenu : {"", "File", "View"}) {
        SCOPED_TRACE(submenu);
        ASSERT_TRUE(OpenMenu(program));
        if (*submenu) {
            zktest::DrawnItem item;
            ASSERT_TRUE(ExactItem(program, submenu, item));
            ASSERT_TRUE(program.MoveMouse(item.rect.GetCenter().x, item.rect.GetCenter().y));
            ASSERT_TRUE(program.Frames(6));
        }
        ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
        ASSERT_TRUE(program.Frames(4));
        EXPECT_FALSE(MenuShown(program)) << "Escape closes the menu";
        size_t selected = 0;
        ASSERT_TRUE(program.OnProgram([&] { selected = appState.selection.size(); }));
        EXPECT_EQ(selected, 1u) << "Escape went on to the key map's Cancel";
    }

    // A freshly opened menu takes its first click: View > Mixer shows the mixer.
    for (const auto& [tab, item] : {std::pair<int, const char*>{SideTab_Mixer, "Mixer"}, {SideTab_Trace, "Trace"}}) {
        ASSERT_TRUE(OpenMenu(program));
        ASSERT_TRUE(ClickExact(program, "View"));
        ASSERT_TRUE(ClickExact(program, item));
        EXPECT_TRUE(program.WaitUntil([tab = tab] { return appState.activeTab == tab; }, 30, kWait)) << item;
        ASSERT_TRUE(program.Frames(4));
        EXPECT_FALSE(MenuShown(program));
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
