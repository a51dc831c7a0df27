// The keep-above line of trace mode in the real program, driven with the window's own mouse
// events: its tag says what it does, a drag that starts on the tag moves the line and keeps the
// side, and a click on the tag flips the side. The marker lane: a click on an event's line, the
// arrows with and without Shift, the rubber band, the line dragged from the middle of the track,
// and the menu's On, Off and Import; its Recipe submenu, shown only when recipes exist, whose rows
// carry each recipe's shape glyph and name.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "presets/preset_lists.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/events_tab.h"
#include "ui/timeline/trace_lanes.h"
#include "ui/timeline/timeline.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

// Ten seconds of reading with trace events at heights 0.2, 0.5 and 0.9.
void FillTrace(TraceAnalysis& t)
{
    t = TraceAnalysis{};
    t.valid = 1;
    t.analysisFps = 10;
    t.durationSec = 20;
    t.frames.assign(201, TraceFrame());
    for (size_t i = 0; i < t.frames.size(); ++i) t.frames[i].time = float(i) / 10.0f;
    for (float time : {2.0f, 5.0f, 9.0f}) {
        TraceEvent e;
        e.time = time;
        e.sliceHeight = time / 10.0f;
        t.events.push_back(e);
    }
}

TEST(TraceLanesWindow, TheKeepTagDragsTheLineAndAClickFlipsTheSide)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        FillTrace(appState.trace);
        appState.traceKeepAbove = false;
        appState.opticalDetail = 0.6f;  // events 0 and 1 pass
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.activeTab = SideTab_Trace;
    }));
    zktest::DrawnItem block;
    ASSERT_TRUE(program.WaitForItem("##traceBlock", block));
    const float energyTop = block.rect.Min.y, energyH = 0.6f * block.rect.GetHeight();
    const float tagX = block.rect.Max.x - 6;
    auto keepY = [&] {
        float level = 0;
        program.OnProgram([&] { level = appState.opticalDetail; });
        return energyTop + (1 - level) * energyH;
    };
    struct Keep {
        bool inverted = false;
        float level = 0;
        size_t passing = 0;
    };
    auto read = [&] {
        Keep k;
        program.OnProgram([&] {
            k.inverted = appState.traceKeepAbove;
            k.level = appState.opticalDetail;
            k.passing = PassingTraceEvents(appState, appState.trace).size();
        });
        return k;
    };

    // Hovering the tag says what a click and a drag do.
    ASSERT_TRUE(program.MoveMouse(tagX, keepY()));
    ASSERT_TRUE(program.Frames(4));
    EXPECT_TRUE(ShowsText(program, "drag to move the line")) << "the tag's tooltip";

    // A drag from the tag moves the line; the side kept stays.
    const float y0 = keepY();
    ASSERT_TRUE(program.Drag(tagX, y0, tagX, energyTop + 0.7f * energyH, 10));
    ASSERT_TRUE(program.Frames(2));
    Keep k = read();
    EXPECT_FALSE(k.inverted) << "a drag that started on the tag flipped the side";
    EXPECT_NEAR(k.level, 0.3f, 0.05f);
    EXPECT_EQ(k.passing, 1u) << "only the lowest event lies below the lowered line";

    // A click on the tag flips the side and leaves the line.
    ASSERT_TRUE(program.ClickAt(tagX, keepY()));
    ASSERT_TRUE(program.Frames(2));
    const Keep flipped = read();
    EXPECT_TRUE(flipped.inverted);
    EXPECT_FLOAT_EQ(flipped.level, k.level);
    EXPECT_EQ(flipped.passing, 2u);

    ASSERT_TRUE(program.OnProgram([] {
        appState.trace = TraceAnalysis{};
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(TraceLanesWindow, MarkerClicksArrowsBandAndMenuDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        FillTrace(appState.trace);
        appState.traceKeepAbove = false;
        appState.opticalDetail = 0.95f;  // every event passes
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.playhead = 0.0f;
        appState.activeTab = SideTab_Trace;
    }));
    zktest::DrawnItem block;
    ASSERT_TRUE(program.WaitForItem("##traceBlock", block));
    std::vector<int32_t> passing;
    ASSERT_TRUE(program.OnProgram([&] { passing = PassingTraceEvents(appState, appState.trace); }));
    ASSERT_EQ(passing.size(), 3u);
    const float markY = block.rect.Max.y - 0.1f * block.rect.GetHeight();
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    struct Marks {
        int kind = -2, index = -2;
        std::vector<int32_t> selected;
        float playhead = -1;
    };
    auto read = [&] {
        Marks m;
        program.OnProgram([&] {
            m.kind = appState.traceClickKind;
            m.index = appState.traceClickIndex;
            m.selected = appState.selectedTraceEvents;
            m.playhead = appState.playhead;
        });
        return m;
    };
    const float times[] = {2.0f, 5.0f, 9.0f};

    // A click on an event's line makes it the clicked one and takes the playhead to it.
    ASSERT_TRUE(program.ClickAt(x(5.0f) + 2, markY));
    Marks m = read();
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.index, 1);
    EXPECT_FLOAT_EQ(m.playhead, 5.0f);

    // The arrows walk the events from the clicked one; Shift+Right adds the current and the next,
    // Shift+Left drops the last added; a plain arrow clears the list; Right on the last does
    // nothing. The playhead goes to each event reached, and nowhere else.
    struct Step {
        int key, mods;
        int clicked;
        std::vector<int32_t> selected;
    };
    const Step steps[] = {
        {SDLK_LEFT, 0, 0, {}},
        {SDLK_RIGHT, KMOD_LSHIFT, 1, {0, 1}},
        {SDLK_RIGHT, KMOD_LSHIFT, 2, {0, 1, 2}},
        {SDLK_RIGHT, 0, 2, {0, 1, 2}},
        {SDLK_LEFT, KMOD_LSHIFT, 1, {0, 1}},
        {SDLK_LEFT, 0, 0, {}},
        {SDLK_LEFT, 0, 0, {}},
    };
    for (size_t k = 0; k < std::size(steps); k++) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(program.PressKey(steps[k].key, steps[k].mods));
        ASSERT_TRUE(program.Frames(1));
        m = read();
        EXPECT_EQ(m.index, steps[k].clicked);
        EXPECT_EQ(m.selected, steps[k].selected);
        EXPECT_FLOAT_EQ(m.playhead, times[steps[k].clicked]);
    }

    // A drag on empty marker lane from 4 s to 10 s selects the events inside and clears the
    // clicked one.
    ASSERT_TRUE(program.Drag(x(4.0f), markY, x(10.0f), markY));
    m = read();
    EXPECT_EQ(m.index, -1);
    EXPECT_EQ(m.selected, (std::vector<int32_t>{1, 2}));

    // The keep-above line also drags from the middle of the track, away from its tag.
    float lineY = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        lineY = block.rect.Min.y + (1 - appState.opticalDetail) * 0.6f * block.rect.GetHeight();
    }));
    ASSERT_TRUE(program.Drag(x(7.0f), lineY, x(7.0f), block.rect.Min.y + 0.3f * 0.6f * block.rect.GetHeight()));
    float level = 0;
    ASSERT_TRUE(program.OnProgram([&] { level = appState.opticalDetail; }));
    EXPECT_NEAR(level, 0.7f, 0.05f);
    EXPECT_EQ(read().selected, (std::vector<int32_t>{1, 2})) << "the line's drag is no rubber band";
    ASSERT_TRUE(program.OnProgram([] { appState.opticalDetail = 0.95f; }));

    // The menu over the selection: Off clears the events' flag and leaves Import disabled; On
    // sets it and Import asks for the import.
    auto accepted = [&](int i) {
        int on = -1;
        program.OnProgram([&] { on = appState.trace.events[size_t(i)].accepted; });
        return on;
    };
    ASSERT_TRUE(program.ClickAt(x(12.0f), markY, 3));
    ASSERT_TRUE(program.Click("  Off"));
    EXPECT_EQ(accepted(1), 0);
    EXPECT_EQ(accepted(2), 0);
    EXPECT_NE(accepted(0), 0) << "only the selected events";
    ASSERT_TRUE(program.ClickAt(x(12.0f), markY, 3));
    zktest::DrawnItem import;
    ASSERT_TRUE(program.WaitForItem("  Import", import));
    ASSERT_TRUE(program.Click("  Import"));
    bool requested = true;
    ASSERT_TRUE(program.OnProgram([&] { requested = appState.traceImportRequested; }));
    EXPECT_FALSE(requested) << "Import is disabled while every chosen event is off";
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.ClickAt(x(12.0f), markY, 3));
    ASSERT_TRUE(program.Click("  On"));
    EXPECT_EQ(accepted(1), 1);
    ASSERT_TRUE(program.ClickAt(x(12.0f), markY, 3));
    ASSERT_TRUE(program.Click("  Import"));
    EXPECT_TRUE(program.WaitUntil([] { return appState.traceImportRequested || !activeProject.events.empty(); }, 10, kWait))
        << "Import asked for the import";

    ASSERT_TRUE(program.OnProgram([] {
        appState.trace = TraceAnalysis{};
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(TraceLanesWindow, TheRecipeSubmenuGivesTheChosenEventsARecipe)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    std::vector<EventPreset> kept;
    ASSERT_TRUE(program.OnProgram([&] {
        kept = RecipeList;
        RecipeList.clear();
        NewProject();
        activeProject.totalDuration = 20.0f;
        FillTrace(appState.trace);
        appState.traceKeepAbove = false;
        appState.opticalDetail = 0.95f;
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.activeTab = SideTab_Trace;
    }));
    zktest::DrawnItem block, item;
    ASSERT_TRUE(program.WaitForItem("##traceBlock", block));
    const float markY = block.rect.Max.y - 0.1f * block.rect.GetHeight();
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    auto presets = [&] {
        std::vector<std::string> out;
        program.OnProgram([&] {
            for (const TraceEvent& e : appState.trace.events) out.push_back(e.presetName);
        });
        return out;
    };
    auto openMenu = [&] {
        ASSERT_TRUE(program.ClickAt(x(12.0f), markY, 3));
        ASSERT_TRUE(program.WaitForItem("  On", item));
        ASSERT_TRUE(program.Frames(1));
    };
    // The events at 5 s and 9 s, chosen with a band.
    ASSERT_TRUE(program.Drag(x(4.0f), markY, x(10.0f), markY));
    std::vector<int32_t> chosen;
    ASSERT_TRUE(program.OnProgram([&] { chosen = appState.selectedTraceEvents; }));
    ASSERT_EQ(chosen, (std::vector<int32_t>{1, 2}));

    openMenu();
    EXPECT_FALSE(program.FindItem("  Recipe", item)) << "no recipes, no submenu";
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.OnProgram([] {
        RecipeList.resize(2);
        std::snprintf(RecipeList[0].name, sizeof RecipeList[0].name, "Door");
        RecipeList[0].shape = ShapeType_Spot;
        std::snprintf(RecipeList[1].name, sizeof RecipeList[1].name, "Rain");
        RecipeList[1].shape = ShapeType_Bed;
    }));
    struct Pick {
        std::string row;
        std::vector<std::string> after;
    };
    const Pick picks[] = {
        {std::string(ShapeIcon(ShapeType_Bed)) + "  Rain", {"", "Rain", "Rain"}},
        {std::string(ShapeIcon(ShapeType_Spot)) + "  Door", {"", "Door", "Door"}},
        {"(none)", {"", "", ""}},
    };
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.row);
        openMenu();
        ASSERT_TRUE(program.Click("  Recipe"));
        ASSERT_TRUE(program.WaitForItem(pick.row, item)) << "no such row in the submenu";
        ASSERT_TRUE(program.Frames(1));
        ASSERT_TRUE(program.Click(pick.row));
        ASSERT_TRUE(program.Frames(2));
        EXPECT_EQ(presets(), pick.after);
    }

    ASSERT_TRUE(program.OnProgram([&] {
        RecipeList = kept;
        appState.trace = TraceAnalysis{};
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
