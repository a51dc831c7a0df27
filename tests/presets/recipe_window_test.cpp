// A recipe saved and placed in the real program as a person does it: the inspector's recipe
// button, the panel's proposed name and Save, the file in the Recipes folder; then the title
// bar's menu, Composition, Place Recipe and the recipe's row: a new event at the playhead that
// one undo takes back.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/shell/icons.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/timeline/timeline_frame.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

}  // namespace

TEST(RecipeWindow, SavedFromTheInspectorAndPlacedFromTheMenuAtThePlayhead)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    // A Contour event with its own settings.
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        Event e;
        e.shape = ShapeType_Contour;
        e.time = 1.0f;
        e.duration = 2.0f;
        e.intensityMode = 2;
        std::fill(std::begin(e.intensity), std::end(e.intensity), 0.7f);
        activeProject.events.push_back(e);
    }));

    TimelineFrame f;
    ASSERT_TRUE(program.OnProgram([&] { f = LastTimelineFrame(); }));
    const float eventY = f.eventTop + 0.5f * std::min(f.eventHeight, 24.0f);
    ASSERT_TRUE(program.ClickAt(f.TimeToX(1.0f) + 4, eventY));
    ASSERT_TRUE(program.WaitUntil([] { return appState.selection.size() == 1; }, 30, kWait));
    ASSERT_TRUE(program.Click(ICON_PRESETS "##presetdrop"));
    // The proposed name replaced by the user's.
    ASSERT_TRUE(program.Click("##pname"));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.TypeText("Slow Creak"));
    ASSERT_TRUE(program.Click(ICON_PLUS " Save##ps"));
    std::string name;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            name = activeProject.events[0].presetName;
            return !name.empty();
        },
        60, kWait))
        << "the event carries the recipe's name";
    EXPECT_EQ(name, "Slow Creak");
    EXPECT_TRUE(fs::exists(fs::path(DocumentsFolder()) / "Recipes" / "Slow Creak.zkrecipe"));

    // The playhead at 5 s (a click on the ruler), then the menu.
    zktest::DrawnItem ruler;
    ASSERT_TRUE(program.WaitForItem("##ruler", ruler));
    ASSERT_TRUE(program.OnProgram([&] { f = LastTimelineFrame(); }));
    ASSERT_TRUE(program.ClickAt(f.TimeToX(5.0f), ruler.rect.GetCenter().y));
    float playhead = 0;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            playhead = appState.playhead;
            return std::fabs(playhead - 5.0f) < 0.2f;
        },
        30, kWait));
    ASSERT_TRUE(program.Click("##hamburger"));
    ASSERT_TRUE(program.Click("Composition"));
    ASSERT_TRUE(program.Click("Place Recipe"));
    ASSERT_TRUE(program.Click(name));
    ASSERT_TRUE(program.WaitUntil([] { return activeProject.events.size() == 2; }, 60, kWait)) << "a second event";
    Event placed;
    ASSERT_TRUE(program.OnProgram([&] { placed = activeProject.events[1]; }));
    EXPECT_EQ(std::string(placed.presetName), name);
    EXPECT_EQ(placed.shape, ShapeType_Contour);
    EXPECT_EQ(placed.intensityMode, 2);
    EXPECT_FLOAT_EQ(placed.intensity[100], 0.7f);
    EXPECT_NEAR(placed.time, playhead, 1e-3f) << "at the playhead";

    ASSERT_TRUE(program.ClickAt(f.TimeToX(8.0f), eventY));  // the timeline takes the keys
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    EXPECT_TRUE(program.WaitUntil([] { return activeProject.events.size() == 1; }, 30, kWait)) << "one undo step";
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}
