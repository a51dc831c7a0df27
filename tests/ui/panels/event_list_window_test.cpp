// The event list in the real program, driven with the window's own mouse and keys: a list long
// enough to scroll, scrolled down, then rows clicked, right-clicked and deleted near its bottom.
// The list stays where it was, so the row under the pointer is the one the next click edits; a
// selection made elsewhere (the key map's Down) still brings its row into view.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

std::string CueName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "Cue%02d", i);
    return name;
}

// The screen y of the event's name (its keyword, capitalised) in the last frame; -1 when the
// list does not show it (the timeline's labels carry a leading space).
float NameY(zktest::ProgramDriver& program, const std::string& name)
{
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (run.text == name) return run.rect.Min.y;
    return -1;
}

int Selected(zktest::ProgramDriver& program)
{
    int e = -2;
    program.OnProgram([&] { e = appState.selection.size() == 1 ? appState.selectedEvent : -1; });
    return e;
}

TEST(EventListWindow, ClicksAndDeletesLeaveTheListWhereItWas)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    constexpr int kEvents = 40;
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 60.0f;
        for (int i = 0; i < kEvents; i++) {
            int32_t k;
            {
                ScopedEventEdit edit;
                k = AddEvent(activeProject, 1.0f + float(i), ShapeType_Spot, 0.3f);
            }
            std::snprintf(activeProject.events[size_t(k)].keywords, sizeof(Event::keywords), "cue%02d", i);
        }
        appState.activeTab = SideTab_Events;
    }));
    float y0 = -1;
    for (int i = 0; i < 60 && y0 < 0; i++) {
        y0 = NameY(program, CueName(0));
        if (y0 < 0) program.Frames(1);
    }
    ASSERT_GE(y0, 0) << "the list shows its first event";
    const float x = [&] {
        for (const zktest::DrawnText& run : program.DrawnTexts())
            if (run.text == CueName(0)) return run.rect.GetCenter().x;
        return 0.0f;
    }();

    // Scrolled down a little, then the lowest fully shown row is clicked.
    ASSERT_TRUE(program.Wheel(x, y0 + 20, -2));
    ASSERT_TRUE(program.Frames(6));
    auto lowestShown = [&] {
        int lowest = -1;
        for (int i = 0; i < kEvents; i++)
            if (NameY(program, CueName(i)) >= 0) lowest = i;
        return lowest - 1;  // the last one may be cut by the list's edge
    };
    const int target = lowestShown();
    ASSERT_GT(target, 3);
    const float before = NameY(program, CueName(target));
    struct Step {
        const char* what;
        int button;
    };
    for (const Step& step : {Step{"click", 1}, Step{"right click", 3}}) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(program.ClickAt(x, before + 4, step.button));
        ASSERT_TRUE(program.Frames(4));
        EXPECT_EQ(Selected(program), target);
        EXPECT_FLOAT_EQ(NameY(program, CueName(target)), before) << "the list scrolled under the pointer";
        if (step.button == 3) ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));  // closes the menu
    }

    // Delete: the rows above stay, the next row slides into the deleted one's place.
    const float above = NameY(program, CueName(target - 1));
    ASSERT_TRUE(program.ClickAt(x, before + 4));
    ASSERT_TRUE(program.PressKey(SDLK_DELETE));
    ASSERT_TRUE(program.WaitUntil([] { return activeProject.events.size() == kEvents - 1; }, 30, kWait));
    ASSERT_TRUE(program.Frames(4));
    EXPECT_FLOAT_EQ(NameY(program, CueName(target - 1)), above);
    EXPECT_FLOAT_EQ(NameY(program, CueName(target + 1)), before);

    // A selection from the keyboard still brings its row into view.
    ASSERT_TRUE(program.ClickAt(x, before + 4));
    for (int i = 0; i < 8; i++) ASSERT_TRUE(program.PressKey(SDLK_DOWN));
    ASSERT_TRUE(program.Frames(4));
    const int down = Selected(program);
    ASSERT_GT(down, target);
    EXPECT_GE(NameY(program, CueName(down + 1)), 0) << "the list follows a selection made elsewhere";

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
