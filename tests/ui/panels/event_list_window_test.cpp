// The event list in the real program, driven with the window's own mouse and keys: a list long
// enough to scroll, scrolled down, then rows clicked, right-clicked and deleted near its bottom.
// The list stays where it was, so the row under the pointer is the one the next click edits; a
// selection made elsewhere (the key map's Down) still brings its row into view. A row's clicks
// with and without Shift and Ctrl, its menu zone, a drag's count and draw mode's re-framing.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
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
#include "support/window_steps.h"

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

TEST(EventListWindow, RowClicksMenuZoneDragAndDrawModeDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // A Spot, a Fill over 3..5 s, a Bloom over 8..12 s and a Spot, in a 30 s view.
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 30.0f;
        const std::pair<int, float> shapes[] = {
            {ShapeType_Spot, 1.0f}, {ShapeType_Fill, 3.0f}, {ShapeType_Bloom, 8.0f}, {ShapeType_Spot, 14.0f}};
        for (int i = 0; i < 4; i++) {
            int32_t k;
            {
                ScopedEventEdit edit;
                k = AddEvent(activeProject, shapes[i].second, shapes[i].first, 0.3f);
                Event& e = activeProject.events[size_t(k)];
                e.syncOffset = 0.0f;
                if (shapes[i].first != ShapeType_Spot) e.duration = shapes[i].first == ShapeType_Fill ? 2.0f : 4.0f;
            }
            std::snprintf(activeProject.events[size_t(k)].keywords, sizeof(Event::keywords), "cue%02d", i);
        }
        appState.activeTab = SideTab_Events;
        appState.viewStart = 0.0f;
        appState.viewLength = 30.0f;
        appState.selection.clear();
        appState.selectedEvent = -1;
    }));
    ASSERT_TRUE(zktest::WaitForDrawnText(program, CueName(3)));
    float x = 0;
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (run.text == CueName(0)) x = run.rect.GetCenter().x;
    auto rowY = [&](int i) { return NameY(program, CueName(i)) + 4; };
    struct Sel {
        std::set<int32_t> selection;
        int primary = -2, expanded = -2;
    };
    auto read = [&] {
        Sel v;
        program.OnProgram([&] {
            v.selection = appState.selection;
            v.primary = appState.selectedEvent;
            v.expanded = appState.expandedEvent;
        });
        return v;
    };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };  // no double clicks

    // Clicks: a row selects; the only selected row expands and collapses; Ctrl adds and takes
    // away; Shift takes the range from the primary (the last Ctrl-clicked row); a plain click on one of many selects it alone.
    struct Click {
        const char* what;
        int row;
        int mods;  // KMOD_ flags held during the click
        std::set<int32_t> selection;
        int primary, expanded;
    };
    const Click clicks[] = {
        {"click", 1, 0, {1}, 1, -1},
        {"click on the only selected", 1, 0, {1}, 1, 1},
        {"again", 1, 0, {1}, 1, -1},
        {"Ctrl adds", 3, KMOD_LCTRL, {1, 3}, 3, -1},
        {"Ctrl takes away (and still makes it the primary)", 3, KMOD_LCTRL, {1}, 3, -1},
        {"Shift takes the range from the primary", 1, KMOD_LSHIFT, {1, 2, 3}, 3, -1},
        {"a plain click on one of many", 2, 0, {2}, 2, -1},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.what);
        const int key = c.mods & KMOD_CTRL ? SDLK_LCTRL : SDLK_LSHIFT;
        if (c.mods) ASSERT_TRUE(program.HoldModifier(key, c.mods, true));
        ASSERT_TRUE(program.ClickAt(x, rowY(c.row)));
        if (c.mods) ASSERT_TRUE(program.HoldModifier(key, 0, false));
        ASSERT_TRUE(program.Frames(2));
        const Sel v = read();
        EXPECT_EQ(v.selection, c.selection);
        if (c.primary != -2) EXPECT_EQ(v.primary, c.primary);
        EXPECT_EQ(v.expanded, c.expanded);
        pause();
    }

    // The menu zone at a row's right end selects the row and opens the event menu.
    zktest::DrawnItem list;
    ASSERT_TRUE(zktest::FindItemById(program, "##dropzone", list));
    ASSERT_TRUE(program.ClickAt(list.rect.Max.x - 12, rowY(0)));
    zktest::DrawnItem item;
    EXPECT_TRUE(program.WaitForItemWithText("Delete", item)) << "the event menu opens";
    EXPECT_EQ(read().selection, (std::set<int32_t>{0}));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));

    // A drag counts what it moves: an unselected row first becomes the selection, a selected row
    // takes the whole selection along.
    struct DragCase {
        int row;
        std::set<int32_t> before;
        const char* tooltip;
        std::set<int32_t> after;
    };
    const DragCase drags[] = {{3, {0}, "Move 1 event", {3}}, {2, {1, 2, 3}, "Move 3 events", {1, 2, 3}}};
    for (const DragCase& d : drags) {
        SCOPED_TRACE(d.tooltip);
        ASSERT_TRUE(program.OnProgram([&] {
            appState.selection = d.before;
            appState.selectedEvent = *d.before.rbegin();
        }));
        pause();
        ASSERT_TRUE(program.PressAt(x, rowY(d.row)));
        for (int k = 1; k <= 4; k++) ASSERT_TRUE(program.MoveMouse(x + 6.0f * float(k), rowY(d.row) - 40.0f * float(k)));
        EXPECT_TRUE(zktest::WaitForDrawnText(program, d.tooltip, 10));
        if (d.after.size() == 1) EXPECT_FALSE(zktest::ShowsText(program, "Move 1 events"));
        EXPECT_EQ(read().selection, d.after);
        ASSERT_TRUE(program.ReleaseAt(x + 24.0f, rowY(d.row) - 160.0f));
    }

    // In draw mode a row's click frames its event with 5 % each side; a Spot's row leaves draw
    // mode and gives the view back.
    ASSERT_TRUE(program.OnProgram([] {
        appState.selection = {1};
        appState.selectedEvent = 1;
    }));
    ASSERT_TRUE(program.PressKey(SDLK_d));
    ASSERT_TRUE(program.WaitUntil([] { return appState.drawMode; }, 10, kWait));
    pause();
    ASSERT_TRUE(program.ClickAt(x, rowY(2)));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_TRUE(appState.drawMode);
        EXPECT_NEAR(appState.viewStart, 7.8f, 1e-3f);
        EXPECT_NEAR(appState.viewLength, 4.4f, 1e-3f);
    }));
    pause();
    ASSERT_TRUE(program.ClickAt(x, rowY(0)));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FALSE(appState.drawMode);
        EXPECT_FLOAT_EQ(appState.viewStart, 0.0f);
        EXPECT_FLOAT_EQ(appState.viewLength, 30.0f);
    }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
