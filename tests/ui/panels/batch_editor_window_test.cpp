// The batch editor in the real program, with three events selected (two muted), driven with the
// window's own mouse and keys: mute, lock and hero act on the whole selection in one undo step each
// and a second click turns them back; keywords typed and committed with Enter go to every event.
// The palettes button sets the filter of every event but the Clip.
// Scale tuning (the tie shows Off), the recipe popup empty and with a recipe, and Rebuild selected
// asking for the non-Clip events alone.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "audio/voice_edit.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/event_preset.h"
#include "presets/preset_lists.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

TEST(BatchEditorWindow, MuteLockHeroAndKeywordsActOnTheWholeSelection)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        for (int i = 0; i < 3; i++) {
            int32_t k;
            {
                ScopedEventEdit edit;
                k = AddEvent(activeProject, 2.0f + 4.0f * float(i), i == 2 ? ShapeType_Clip : ShapeType_Spot, 0.3f);
            }
            activeProject.events[size_t(k)].muted = i < 2;
            activeProject.events[size_t(k)].locked = 0;
            activeProject.events[size_t(k)].hero = 0;
        }
        appState.activeTab = SideTab_Events;
        appState.selection = {0, 1, 2};
        appState.selectedEvent = 0;
    }));
    zktest::DrawnItem mute;
    ASSERT_TRUE(zktest::FindItemById(program, "##bmute", mute)) << "no batch editor";

    struct Case {
        const char* button;
        std::function<bool(const Event&)> field;
        bool first;  // every event's value after the first click
    };
    const Case cases[] = {
        {"##bmute", [](const Event& e) { return e.muted != 0; }, true},  // not all muted: mutes all
        {"##block", [](const Event& e) { return e.locked != 0; }, true},
        {"##bhero", [](const Event& e) { return e.hero != 0; }, true},
    };
    for (const Case& c : cases) {
        for (bool expect : {c.first, !c.first}) {
            SCOPED_TRACE(std::string(c.button) + (expect == c.first ? " first" : " second"));
            size_t undo = 0;
            ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
            ASSERT_TRUE(zktest::ClickItemById(program, c.button));
            ASSERT_TRUE(program.Frames(3));
            ASSERT_TRUE(program.OnProgram([&] {
                for (const Event& e : activeProject.events) EXPECT_EQ(c.field(e), expect);
                EXPECT_EQ(UndoStackSize(), undo + 1);
            }));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // not a double click
        }
    }

    // Keywords committed with Enter reach every selected event, the Clip too, in one undo step.
    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    ASSERT_TRUE(zktest::ClickItemById(program, "##batchkw"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.TypeText("rain"));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.OnProgram([&] {
        for (const Event& e : activeProject.events) EXPECT_STREQ(e.keywords, "rain");
        EXPECT_EQ(UndoStackSize(), undo + 1);
    }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

// The palettes button sets the filter of the two Spots, never the Clip's, one undo step each
// change; a right click on it empties the filter.
TEST(BatchEditorWindow, ThePalettesButtonSetsTheFilterOfAllButTheClip)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    const fs::path root = zktest::MakeScratchDir("batch_palettes");
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // The demo library's scan, queued at the start, ends first: its library would join the two
    // below (it ends later under a sanitizer).
    ASSERT_TRUE(program.WaitUntil(
        [] {
            std::lock_guard<std::mutex> lock(libraryManager.resultsMutex);
            return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty() &&
                   libraryManager.finishedScans.empty();
        },
        100000, 60));
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        for (int i = 0; i < 3; i++) {
            ScopedEventEdit edit;
            AddEvent(activeProject, 2.0f + 4.0f * float(i), i == 2 ? ShapeType_Clip : ShapeType_Spot, 0.3f);
        }
        appState.activeTab = SideTab_Events;
        appState.selection = {0, 1, 2};
        appState.selectedEvent = 0;
        libraryManager.libraries.clear();  // only these two
        for (const char* name : {"Rain", "Wind"}) {
            fs::create_directories(root / name);
            SoundLibrary l;
            l.name = name;
            l.folder = (root / name).string();
            libraryManager.libraries.push_back(l);
        }
        std::snprintf(activeProject.events[2].libFilter, sizeof activeProject.events[2].libFilter, "Clip's");
    }));
    zktest::DrawnItem palettes;
    ASSERT_TRUE(zktest::FindItemById(program, "##batchlibfilter", palettes));
    struct Pick {
        const char* click;  // in the open list; empty: a right click on the button
        const char* filter;
    };
    const Pick picks[] = {{"Rain  (0)", "Wind"}, {"None", "~none~"}, {"Wind  (0)", "Wind"}, {"", ""}};
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.click);
        size_t undo = 0;
        ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
        if (pick.click[0]) {
            ASSERT_TRUE(program.ClickAt(palettes.rect.GetCenter().x, palettes.rect.GetCenter().y));
            ASSERT_TRUE(program.Click(pick.click));
            ASSERT_TRUE(program.Frames(2));
            bool open = false;
            ASSERT_TRUE(program.OnProgram([&] { open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }));
            if (open) ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
        } else {
            ASSERT_TRUE(program.ClickAt(palettes.rect.GetCenter().x, palettes.rect.GetCenter().y, 3));
        }
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] {
            EXPECT_STREQ(activeProject.events[0].libFilter, pick.filter);
            EXPECT_STREQ(activeProject.events[1].libFilter, pick.filter);
            EXPECT_STREQ(activeProject.events[2].libFilter, "Clip's") << "a Clip keeps its filter";
            EXPECT_EQ(UndoStackSize(), undo + 1);
        }));
    }

    ASSERT_TRUE(program.OnProgram([] {
        libraryManager.libraries.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(BatchEditorWindow, ScaleTuningRecipesAndRebuildActOnTheWholeSelection)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // Two Spots, a Clip and a Fill, two of them tuned to the scale, all locked and selected.
    const int shapes[] = {ShapeType_Spot, ShapeType_Spot, ShapeType_Clip, ShapeType_Fill};
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        for (int i = 0; i < 4; i++) {
            int32_t k;
            {
                ScopedEventEdit edit;
                k = AddEvent(activeProject, 2.0f + 4.0f * float(i), shapes[i], 0.3f);
            }
            activeProject.events[size_t(k)].scaleTuneOverride = i % 2 ? 2 : 0;
            activeProject.events[size_t(k)].locked = 1;
        }
        RecipeList.clear();
        appState.activeTab = SideTab_Events;
        appState.selection = {0, 1, 2, 3};
        appState.selectedEvent = 0;
    }));
    zktest::DrawnItem item;
    ASSERT_TRUE(zktest::FindItemById(program, "##batchscaletune", item)) << "no batch editor";
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };  // no double clicks
    auto undo = [&] {
        size_t n = 0;
        program.OnProgram([&] { n = UndoStackSize(); });
        return n;
    };

    // Two on 0 and two on 2: the tie shows Off and a click sets all four to 0; the next to 2.
    for (const auto& [tooltip, after] : {std::pair<const char*, int>{"Tune to scale: Off", 0}, {"Tune to scale: Follow Project", 2}}) {
        SCOPED_TRACE(tooltip);
        ASSERT_TRUE(program.MoveMouse(item.rect.GetCenter().x, item.rect.GetCenter().y));
        EXPECT_TRUE(zktest::WaitForDrawnText(program, tooltip));
        const size_t before = undo();
        ASSERT_TRUE(zktest::ClickItemById(program, "##batchscaletune"));
        ASSERT_TRUE(program.Frames(1));
        ASSERT_TRUE(program.OnProgram([&] {
            for (const Event& e : activeProject.events) EXPECT_EQ(e.scaleTuneOverride, after);
        }));
        EXPECT_EQ(undo(), before + 1);
        pause();
    }

    // The builds asked for, seen on the frame they are posted (the program starts them later).
    auto asked = std::make_shared<std::vector<std::vector<int32_t>>>();
    auto lockedWhenAsked = std::make_shared<std::vector<int>>();
    program.EveryFrame([asked, lockedWhenAsked] {
        if (appState.buildRequest.kind != BuildRequest_None && (asked->empty() || asked->back() != appState.buildRequest.events)) {
            asked->push_back(appState.buildRequest.kind == 4 ? appState.buildRequest.events : std::vector<int32_t>{-1});
            lockedWhenAsked->clear();
            for (const Event& e : activeProject.events) lockedWhenAsked->push_back(e.locked);
        }
    });

    // Before any build Rebuild selected is off but still names itself; once the project has built
    // sound it unlocks the events that are no Clip and asks for them alone.
    ASSERT_TRUE(zktest::FindItemById(program, "##brevise", item));
    ASSERT_TRUE(program.MoveMouse(item.rect.GetCenter().x, item.rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Rebuild selected events"));
    ASSERT_TRUE(zktest::ClickItemById(program, "##brevise"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_TRUE(asked->empty()) << "a rebuild before any build";
        activeProject.hasBuiltSound = true;
    }));
    pause();
    ASSERT_TRUE(zktest::ClickItemById(program, "##brevise"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        ASSERT_EQ(asked->size(), 1u);
        EXPECT_EQ(asked->back(), (std::vector<int32_t>{0, 1, 3}));
        EXPECT_EQ(*lockedWhenAsked, (std::vector<int>{0, 0, 1, 0}));
    }));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load() && appState.buildRequest.kind == BuildRequest_None; },
                                  2000, 120));

    // With no recipe the popup says so; with one, choosing it turns the Clip into its shape at the
    // same time and asks for a build of every event that is no Clip, in one undo step.
    ASSERT_TRUE(zktest::ClickItemById(program, "##bpresetdrop"));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Apply recipe to 4 events"));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "No recipes saved"));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.OnProgram([] {
        EventPreset r;
        std::snprintf(r.name, sizeof r.name, "Thud");
        r.shape = ShapeType_Bloom;
        RecipeList.push_back(r);
        appState.selection = {0, 2};
        appState.selectedEvent = 0;
    }));
    pause();
    ASSERT_TRUE(zktest::ClickItemById(program, "##bpresetdrop"));
    const size_t before = undo();
    ASSERT_TRUE(program.WaitForItemWithText("Thud", item));
    ASSERT_TRUE(program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(activeProject.events[2].shape, ShapeType_Bloom);
        EXPECT_FLOAT_EQ(activeProject.events[2].time, 10.0f);
        EXPECT_FLOAT_EQ(activeProject.events[0].time, 2.0f);
        ASSERT_EQ(asked->size(), 2u);
        EXPECT_EQ(asked->back(), (std::vector<int32_t>{0, 2}));
    }));
    EXPECT_EQ(undo(), before + 1);

    program.EveryFrame(nullptr);
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 2000, 120));
    ASSERT_TRUE(program.OnProgram([] {
        RecipeList.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
