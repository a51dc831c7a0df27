// The event menu of the timeline in the real program, opened with a right click and driven item
// by item: Lock, then Unlock, Group over two events, Ungroup, and Delete, each checked on the
// project. Hero and Remove Hero, and the Export Variations submenu: its count buttons, its option
// buttons (saved at once) and its name field, whose Enter cleans the name and queues the run.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "imgui.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/variations_export.h"
#include "session/prefs.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/stand_in_xdg_open.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/timeline/timeline.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

TEST(EventContextMenuWindow, EachItemDoesWhatItSaysOnTheSelection)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        {
            ScopedEventEdit edit;
            for (float t : {2.0f, 8.0f}) {
                const int32_t i = AddEvent(activeProject, t, ShapeType_Bloom, 0.5f);
                activeProject.events[size_t(i)].duration = 2.0f;
                activeProject.events[size_t(i)].syncOffset = 0.0f;
            }
        }
        activeProject.totalDuration = 20.0f;
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.selection.clear();
        appState.selectedEvent = -1;
    }));
    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
    const float y = lane.rect.GetCenter().y;
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    // Opens the menu on the event under t and picks the item.
    auto pick = [&](float t, const char* item) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(program.ClickAt(x(t), y, 3));
        ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
        ASSERT_TRUE(program.Click(item));
        ASSERT_TRUE(program.Frames(3));
    };

    pick(3.0f, "Lock");
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_TRUE(activeProject.events[0].locked);
        EXPECT_FALSE(activeProject.events[1].locked) << "an unselected event was locked";
    }));
    pick(3.0f, "Unlock");
    ASSERT_TRUE(program.OnProgram([] { EXPECT_FALSE(activeProject.events[0].locked); }));

    // Both selected (Ctrl adds the second), then Group and Ungroup from the menu.
    ASSERT_TRUE(program.HoldModifier(SDLK_LCTRL, KMOD_LCTRL, true));
    ASSERT_TRUE(program.ClickAt(x(9.0f), y));
    ASSERT_TRUE(program.HoldModifier(SDLK_LCTRL, 0, false));
    pick(9.0f, "Group");
    ASSERT_TRUE(program.OnProgram([] {
        ASSERT_EQ(appState.selection.size(), 2u) << "the right click on a selected event changed the selection";
        EXPECT_NE(activeProject.events[0].folder[0], '\0');
        EXPECT_EQ(std::string(activeProject.events[0].folder), std::string(activeProject.events[1].folder));
    }));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));  // leaves the group's name field
    pick(9.0f, "Ungroup");
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(activeProject.events[0].folder[0], '\0');
        EXPECT_EQ(activeProject.events[1].folder[0], '\0');
    }));

    // Delete removes the selected events only (a click on empty lane clears the pair first).
    ASSERT_TRUE(program.ClickAt(x(16.0f), y));
    ASSERT_TRUE(program.ClickAt(x(3.0f), y));
    pick(3.0f, "Delete");
    ASSERT_TRUE(program.OnProgram([] {
        ASSERT_EQ(activeProject.events.size(), 1u);
        EXPECT_EQ(activeProject.events[0].time, 8.0f);
    }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(EventContextMenuWindow, HeroAndTheVariationsSubmenuDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::StandInXdgOpen opener(zktest::MakeScratchDir("variations_reveal"));  // the finished run's reveal

    // A built project of one event (the submenu wants built sound).
    const fs::path scratch = zktest::MakeScratchDir("variations_menu");
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Takes.zkproj",
                                         {{zktest::WriteToneFile(scratch / "door.wav"), "door", 0, 2.0f, 2.0f}}, 20.0f));
    ASSERT_TRUE(program.OnProgram([&] {
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.varCount = 2;
        appState.varSampleRate = 48000;
        appState.varBitDepth = 24;
        appState.varChannels = 1;
        appState.varReverb = false;
    }));
    zktest::DrawnItem lane, item;
    ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
    float x = 0;
    ASSERT_TRUE(program.OnProgram([&] { x = TimeToX(3.0f); }));
    const float y = lane.rect.GetCenter().y;
    auto open = [&] {
        ASSERT_TRUE(program.ClickAt(x, y, 3));
        ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
    };

    // Hero marks the selection in one undo step; the item then reads Remove Hero and clears it.
    for (const char* label : {"Hero", "Remove Hero"}) {
        SCOPED_TRACE(label);
        size_t undo = 0;
        ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
        open();
        ASSERT_TRUE(program.Click(label));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] {
            EXPECT_EQ(activeProject.events[0].hero, label[0] == 'H' ? 1 : 0);
            EXPECT_EQ(UndoStackSize(), undo + 1);
        }));
    }

    // The submenu proposes a name and edits the settings, each saved at once.
    open();
    ASSERT_TRUE(program.Click("Export Variations"));
    ASSERT_TRUE(program.WaitForItem("##varName", item));
    std::string proposed;
    ASSERT_TRUE(program.OnProgram([&] { proposed = appState.varName; }));
    EXPECT_FALSE(proposed.empty()) << "a name is proposed";
    auto prefs = [] {
        std::ifstream in(fs::path(AppDataFolder()) / "com.zelkora.prefs");
        std::stringstream t;
        t << in.rdbuf();
        return t.str();
    };
    struct Press {
        const char* button;
        const char* saved;
    };
    const Press presses[] = {
        {"+##varInc", "varCount=3"},        {"-##varDec", "varCount=2"},         {"-##varDec", "varCount=1"},
        {"-##varDec", "varCount=1"},        {"48 kHz##varRate", "varSampleRate=96000"},
        {"96 kHz##varRate", "varSampleRate=44100"}, {"24-bit##varBits", "varBitDepth=16"},
        {"Mono##varChannels", "varChannels=2"},     {"Dry##varReverb", "varReverb=1"},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.button);
        ASSERT_TRUE(program.Click(p.button));
        ASSERT_TRUE(program.Frames(1));
        EXPECT_NE(prefs().find(p.saved), std::string::npos);
    }
    EXPECT_TRUE(program.FindItem("##varName", item)) << "the option buttons keep the submenu open";

    // Enter in the name field cleans the name, queues the run and closes the menu.
    ASSERT_TRUE(program.Click("##varName"));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.TypeText("Door: A/B? "));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.WaitUntil([] { return !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_STREQ(appState.varName, "Door AB");
        EXPECT_NE(variationExport.outputFolder.find("Door AB"), std::string::npos);
    }));
    EXPECT_TRUE(program.WaitUntil([] { return !variationExport.pending && !appState.busyWork.busy.load(); }, 2000, 120))
        << "the queued run ran";

    ASSERT_TRUE(program.OnProgram([] {
        appState.varCount = 8;
        appState.varSampleRate = 48000;
        appState.varBitDepth = 24;
        appState.varChannels = 1;
        appState.varReverb = false;
        SavePrefs();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
