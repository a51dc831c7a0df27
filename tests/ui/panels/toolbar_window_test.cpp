// The transport bar's toolbar and build controls and the about box in the real program, driven
// with the window's own mouse: each shape button places its event at the playhead with the
// chosen scene's keywords and selects it on the events tab; the Clip/Bed and presets menus; the
// greyed toolbar over a trace; the lock button and a Build button without sounds; the about box
// closing on a click that reaches nothing below it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/preset_lists.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/quiet_start.h"
#include "support/test_env.h"
#include "ui/panels/ui_root.h"
#include "ui/shell/icons.h"

namespace {

constexpr double kWait = 30;

struct Placed {
    size_t events = 0;
    int shape = -1;
    float time = -1;
    bool locked = false;
    std::string keywords;
    bool onlySelected = false, eventsTab = false;
    size_t undo = 0;
};

Placed ReadLast(zktest::ProgramDriver& program)
{
    Placed p;
    program.OnProgram([&] {
        const Project& pr = activeProject;
        p.events = pr.events.size();
        p.undo = UndoStackSize();
        p.eventsTab = appState.activeTab == SideTab_Events;
        if (pr.events.empty()) return;
        const Event& e = pr.events.back();
        p.shape = e.shape;
        p.time = e.time;
        p.locked = e.locked != 0;
        p.keywords = e.keywords;
        p.onlySelected = appState.selection == std::set<int32_t>{int32_t(pr.events.size() - 1)};
    });
    return p;
}

bool ClickText(zktest::ProgramDriver& program, const std::string& text)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        for (const zktest::DrawnText& run : program.DrawnTexts())
            if (run.text.find(text) != std::string::npos)
                return program.ClickAt(run.rect.GetCenter().x, run.rect.GetCenter().y);
        if (!program.Frames(1)) return false;
    }
    return false;
}

// The item whose ID ends its label: the lock button's glyph changes with what it shows.
bool WaitForId(zktest::ProgramDriver& program, const std::string& id, zktest::DrawnItem& out)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        for (const zktest::DrawnItem& item : program.Items())
            if (item.label.size() >= id.size() && item.label.compare(item.label.size() - id.size(), id.size(), id) == 0) {
                out = item;
                return true;
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

TEST(ToolbarWindow, ShapeButtonsMenusAndBuildControlsDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] {
        RecipeList.clear();
        ChainList.clear();
        appState.playhead = 4.0f;
    }));

    // Each shape button adds its shape at the playhead, selects it alone on the events tab and
    // takes one undo step; the keywords of the chosen scene go with it.
    struct Shape {
        const char* button;
        int shape;
        const char* sceneKeywords;
    };
    for (const Shape& s : {Shape{"Spot", ShapeType_Spot, "rain, night"}, Shape{"Fill", ShapeType_Fill, ""}}) {
        SCOPED_TRACE(s.button);
        ASSERT_TRUE(program.OnProgram([&] {
            std::strncpy(appState.activeSceneKeywords, s.sceneKeywords, sizeof appState.activeSceneKeywords - 1);
            appState.activeTab = SideTab_Mixer;
        }));
        const Placed before = ReadLast(program);
        ASSERT_TRUE(program.Click(s.button));
        ASSERT_TRUE(program.Frames(2));
        const Placed p = ReadLast(program);
        ASSERT_EQ(p.events, before.events + 1);
        EXPECT_EQ(p.shape, s.shape);
        EXPECT_EQ(p.time, 4.0f);
        if (s.sceneKeywords[0]) EXPECT_EQ(p.keywords, s.sceneKeywords);
        else EXPECT_NE(p.keywords, "rain, night");
        EXPECT_TRUE(p.onlySelected);
        EXPECT_TRUE(p.eventsTab);
        EXPECT_EQ(p.undo, before.undo + 1);
    }
    ASSERT_TRUE(program.OnProgram([] { appState.activeSceneKeywords[0] = 0; }));

    // "+" offers Clip and Bed; Bed places a locked Bed at the playhead.
    ASSERT_TRUE(program.Click(ICON_PLUS "##placeMaterial"));
    ASSERT_TRUE(program.Click("Bed - fixed background layers"));
    ASSERT_TRUE(program.Frames(2));
    Placed p = ReadLast(program);
    EXPECT_EQ(p.shape, ShapeType_Bed);
    EXPECT_EQ(p.time, 4.0f);
    EXPECT_TRUE(p.locked);

    // The presets menu: empty, it says so; with a recipe, its row places the recipe's shape.
    ASSERT_TRUE(program.Click(ICON_PRESETS "##presetRecall"));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "No recipes or chains saved"));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.OnProgram([] {
        EventPreset recipe;
        std::strcpy(recipe.name, "Door slam");
        recipe.shape = ShapeType_Contour;
        RecipeList.push_back(recipe);
    }));
    ASSERT_TRUE(program.Click(ICON_PRESETS "##presetRecall"));
    ASSERT_TRUE(ClickText(program, "Door slam"));
    ASSERT_TRUE(program.Frames(2));
    p = ReadLast(program);
    EXPECT_EQ(p.shape, ShapeType_Contour);
    EXPECT_EQ(p.time, 4.0f);

    // Over a trace with imported markers the toolbar is greyed and ignores clicks.
    ASSERT_TRUE(program.OnProgram([] {
        appState.activeTab = SideTab_Trace;
        appState.importedMarkers.markers.resize(1);
    }));
    ASSERT_TRUE(program.Frames(2));
    const size_t events = ReadLast(program).events;
    ASSERT_TRUE(program.Click("Spot"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ReadLast(program).events, events);
    ASSERT_TRUE(program.OnProgram([] {
        appState.importedMarkers.markers.clear();
        appState.activeTab = SideTab_Events;
    }));

    // The lock button unlocks every event in one undo step and says how many were locked.
    ASSERT_TRUE(program.OnProgram([] {
        for (Event& e : activeProject.events) e.locked = 1;
    }));
    zktest::DrawnItem lock;
    ASSERT_TRUE(WaitForId(program, "##tblock", lock));
    ASSERT_TRUE(program.MoveMouse(lock.rect.GetCenter().x, lock.rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Unlock all (4 locked)"));
    const size_t undo = ReadLast(program).undo;
    ASSERT_TRUE(program.ClickAt(lock.rect.GetCenter().x, lock.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    int locked = -1;
    ASSERT_TRUE(program.OnProgram([&] {
        locked = 0;
        for (const Event& e : activeProject.events) locked += e.locked;
    }));
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(ReadLast(program).undo, undo + 1);

    // Without a sound library the button reads "Add Sounds" and a click posts no build.
    ASSERT_TRUE(program.OnProgram([] { libraryManager.libraries.clear(); }));
    ASSERT_TRUE(program.Click("Add Sounds"));
    ASSERT_TRUE(program.Frames(2));
    int kind = -1;
    ASSERT_TRUE(program.OnProgram([&] { kind = appState.buildRequest.kind; }));
    EXPECT_EQ(kind, BuildRequest_None);

    ASSERT_TRUE(program.OnProgram([] {
        RecipeList.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(AboutWindow, TheLogoButtonOpensItAndAClickClosesItWithoutReachingBelow)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] { appState.playhead = 3.0f; }));
    zktest::DrawnItem ruler;
    ASSERT_TRUE(program.WaitForItem("##ruler", ruler));

    ASSERT_TRUE(program.Click("##aboutbtn"));
    ASSERT_TRUE(program.WaitUntil([] { return aboutVisible; }, 5, kWait));
    // Escape does not close it.
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(aboutVisible);
    // A click on the ruler, outside the box, closes it and leaves the playhead.
    ASSERT_TRUE(program.ClickAt(ruler.rect.Max.x - 30, ruler.rect.GetCenter().y));
    ASSERT_TRUE(program.WaitUntil([] { return !aboutVisible; }, 5, kWait));
    float playhead = 0;
    ASSERT_TRUE(program.OnProgram([&] { playhead = appState.playhead; }));
    EXPECT_EQ(playhead, 3.0f) << "the click went through the backdrop";

    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
