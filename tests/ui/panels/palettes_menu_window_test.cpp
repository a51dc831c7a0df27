// The palettes button of the selected event in the real program, driven with the window's own
// mouse: a click opens the list, "None" and "All" set the filter, a checkbox takes one library
// in or out, and a right click on the button empties the filter.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/quiet_start.h"
#include "support/test_env.h"
#include "ui/shell/icons.h"

namespace {

constexpr double kWait = 30;

std::string Filter(zktest::ProgramDriver& program)
{
    std::string f;
    program.OnProgram([&] { f = activeProject.events.empty() ? "?" : activeProject.events[0].libFilter; });
    return f;
}

TEST(PalettesMenuWindow, ClicksOnTheListAndARightClickOnTheButtonSetTheFilter)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    namespace fs = std::filesystem;
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    const fs::path root = fs::path(AppDataFolder()) / "palettes";
    ASSERT_TRUE(program.OnProgram([&] {
        libraryManager.libraries.clear();  // only these three
        for (const char* name : {"Foley", "Rain", "Wind"}) {
            fs::create_directories(root / name);
            SoundLibrary l;
            l.name = name;
            l.folder = (root / name).string();
            libraryManager.libraries.push_back(l);
        }
        {
            ScopedEventEdit edit;
            AddEvent(activeProject, 2.0f, ShapeType_Spot, 0.3f);
        }
        SelectEvent(appState, 0);
        appState.activeTab = SideTab_Events;
    }));
    const std::string button = ICON_PALETTE "##libfilterpanel";
    zktest::DrawnItem item;
    ASSERT_TRUE(program.WaitForItem(button, item));

    struct Step {
        const char* click;  // in the open list
        const char* filter;
    };
    const Step steps[] = {
        {"None", "~none~"},
        {"Rain  (0)", "Rain"},
        {"Wind  (0)", "Rain,Wind"},
        {"Foley  (0)", ""},  // every library in: the empty filter, not the list of all
        {"Foley  (0)", "Rain,Wind"},
        {"All", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.click);
        ASSERT_TRUE(program.Click(button));
        ASSERT_TRUE(program.Click(s.click));
        ASSERT_TRUE(program.Frames(2));
        EXPECT_EQ(Filter(program), s.filter);
        ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
        ASSERT_TRUE(program.Frames(2));
    }

    // A right click on the button empties a filter.
    ASSERT_TRUE(program.Click(button));
    ASSERT_TRUE(program.Click("None"));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_EQ(Filter(program), "~none~");
    ASSERT_TRUE(program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y, 3));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Filter(program), "");

    ASSERT_TRUE(program.OnProgram([] {
        libraryManager.libraries.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
