// The event menu of the timeline in the real program, opened with a right click and driven item
// by item: Lock, then Unlock, Group over two events, Ungroup, and Delete, each checked on the
// project. Hero and Remove Hero, and the Export Variations submenu: its count buttons, its option
// buttons (saved at once) and its name field, whose Enter cleans the name and queues the run.
// On a Bed the program built: another section of its fill from the layers' menu, again for a
// third part of the sound; Rebuild of the Bed and of a Clip; Bounce to Clip, and the Clip's Revert
// to Recipe and Revert to Source.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "base/paths.h"
#include "build/single_event_builds.h"
#include "imgui.h"
#include "library/event_files.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/variations_export.h"
#include "session/prefs.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/stand_in_xdg_open.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/shell/icons.h"
#include "ui/timeline/bus_lanes.h"
#include "ui/timeline/timeline.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

TEST(EventContextMenuWindow, EachItemDoesWhatItSaysOnTheSelection)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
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

TEST(EventContextMenuWindow, TheBuildItemsActOnABuiltBedAndItsBouncedClip)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    const fs::path scratch = zktest::MakeScratchDir("event_menu_built");
    const fs::path rain = scratch / "rain.wav";
    zktest::SoundSpec spec;
    spec.frames = 8 * 48000;
    spec.sample = zktest::Noise(0.3);
    zktest::WriteSound(rain.string(), spec);

    // A Bed of the rain over 20 s: the program lays out its fill and renders it.
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        activeProject.totalDuration = 30.0f;
        {
            ScopedEventEdit edit;
            const int32_t i = AddEvent(activeProject, 2.0f, ShapeType_Bed, 0.5f);
            activeProject.events[size_t(i)].duration = 20.0f;
        }
        SetBedFiles(activeProject, 0, {rain.string()}, &libraryManager);
        appState.viewStart = 0.0f;
        appState.viewLength = 30.0f;
        appState.activeTab = SideTab_Library;  // the menu's items alone carry their names
        appState.selection = {0};
        appState.selectedEvent = 0;
    }));
    static const auto idle = [] {
        return !appState.busyWork.busy.load() && !appState.deferredRebuild.load() && appState.pendingBedLoad < 0;
    };
    const auto rendered = [&] {
        return idle() && activeProject.hasBuiltSound && activeProject.layers.size() == 1 &&
               activeProject.layers[0].fillChunks.size() >= 2 && liveMixEngine.voicesReady.load() &&
               liveMixEngine.voices.size() == 1;
    };
    // Its sound loads as a file dropped on the Bed has it load, once its layer is laid out.
    ASSERT_TRUE(program.WaitUntil([] { return idle() && activeProject.layers.size() == 1; }, 100000, 60));
    ASSERT_TRUE(program.OnProgram([] { appState.pendingBedLoad = 0; }));
    ASSERT_TRUE(program.WaitUntil(rendered, 100000, 120)) << "the Bed was not built";

    // Another section from the layers' menu, twice: each a part of the sound not tried before, in
    // one undo step, or the message that none is left.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(program.OnProgram([&] { ASSERT_TRUE(LastBlockRect(0, x0, y0, x1, y1)); }));
    std::vector<uint32_t> starts;
    int32_t section = -1;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        program.OnProgram([] { appState.statusMessage.clear(); });
        ASSERT_TRUE(program.ClickAt(x0 + 0.55f * (x1 - x0), 0.5f * (y0 + y1), 3));
        size_t undo = 0, sections = 0;
        uint32_t uid = 0;
        ASSERT_TRUE(program.OnProgram([&] {
            section = appState.contextSectionIndex;
            sections = activeProject.layers[0].fillChunks.size();
            if (section >= 0 && size_t(section) < sections) starts.push_back(activeProject.layers[0].fillChunks[size_t(section)].s);
            undo = UndoStackSize();
            uid = activeProject.layers[0].uid;
        }));
        ASSERT_GE(section, 0);
        char label[96];
        std::snprintf(label, sizeof label, "Try another section here (%d of %d)", section + 1, int(sections));
        ASSERT_TRUE(program.Click(label));
        ASSERT_TRUE(program.Frames(2));
        std::string status;
        size_t sectionsAfter = 0, undoAfter = 0;
        uint32_t start = 0, uidAfter = 0;
        ASSERT_TRUE(program.OnProgram([&] {
            const Layer& l = activeProject.layers[0];
            status = appState.statusMessage;
            sectionsAfter = l.fillChunks.size();
            if (size_t(section) < sectionsAfter) start = l.fillChunks[size_t(section)].s;
            uidAfter = l.uid;
            undoAfter = UndoStackSize();
        }));
        ASSERT_EQ(sectionsAfter, sections);
        // The first try finds another part; a later one may find none left, and then changes nothing.
        if (round == 1 && status == "No other part of this sound fits this section") {
            EXPECT_EQ(start, starts.back());
            EXPECT_EQ(uidAfter, uid);
            EXPECT_EQ(undoAfter, undo);
            continue;
        }
        EXPECT_EQ(status, "Section replaced - Undo to go back, or try again for another");
        EXPECT_EQ(std::count(starts.begin(), starts.end(), start), 0) << "the section came back from a part already tried";
        EXPECT_NE(uidAfter, uid) << "a replaced layer gets a new identity";
        EXPECT_EQ(undoAfter, undo + 1);
    }

    // Over the event lane from here on.
    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
    float eventX = 0;
    ASSERT_TRUE(program.OnProgram([&] { eventX = TimeToX(3.0f); }));
    // Items by their whole label (icon and text).
    const auto pick = [&](const std::string& item) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(program.WaitUntil(idle, 100000, 120));
        ASSERT_TRUE(program.ClickAt(eventX, lane.rect.GetCenter().y, 3));
        ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
        zktest::DrawnItem choice;
        ASSERT_TRUE(zktest::WaitForExactItem(program, item, choice));
        ASSERT_TRUE(program.ClickAt(choice.rect.GetCenter().x, choice.rect.GetCenter().y));
        ASSERT_TRUE(program.Frames(3));
        ASSERT_TRUE(program.WaitUntil(idle, 100000, 120));
    };

    // Rebuild frees a locked event and builds it again (after which, as after every build, it is
    // locked once more).
    pick(ICON_LOCK "  Lock");
    size_t undo = 0;
    bool sawUnlocked = false, sawBuild = false;
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    program.EveryFrame([&] {
        sawUnlocked = sawUnlocked || !activeProject.events[0].locked;
        sawBuild = sawBuild || appState.busyWork.busy.load();
    });
    pick(ICON_REBUILD "  Rebuild");
    program.EveryFrame(nullptr);
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_TRUE(sawUnlocked);
        EXPECT_TRUE(sawBuild);
        EXPECT_TRUE(activeProject.events[0].locked);
        EXPECT_EQ(UndoStackSize(), undo + 1);
        EXPECT_EQ(activeProject.layers.size(), 1u);
    }));

    // Bounce to Clip, then each revert gives the Bed back; the Clip's file carries what made it.
    const auto bounce = [&] {
        pick(ICON_BOUNCE "  Bounce to Clip");
        ASSERT_TRUE(program.OnProgram([] {
            ASSERT_EQ(activeProject.events.size(), 1u);
            const Event& e = activeProject.events[0];
            EXPECT_EQ(e.shape, ShapeType_Clip);
            ASSERT_EQ(e.bounceSource.size(), 1u);
            EXPECT_EQ(e.bounceSource[0].shape, ShapeType_Bed);
            EXPECT_TRUE(fs::exists(e.pinnedFile));
            EXPECT_TRUE(ClipHasDeliveredManifest(e));
        }));
    };
    for (const char* revert : {ICON_SHUFFLE "  Revert to Recipe", ICON_REVERT_SOURCE "  Revert to Source"}) {
        SCOPED_TRACE(revert);
        bounce();
        if (revert[std::strlen(revert) - 1] == 'e') {
            // Rebuild on a Clip builds it at once, its length taken from its layer.
            ASSERT_TRUE(program.OnProgram([&] {
                activeProject.events[0].duration = 3.0f;
                undo = UndoStackSize();
            }));
            pick(ICON_REBUILD "  Rebuild");
            ASSERT_TRUE(program.OnProgram([&] {
                ASSERT_EQ(activeProject.layers.size(), 1u);
                EXPECT_EQ(activeProject.events[0].shape, ShapeType_Clip);
                EXPECT_NEAR(activeProject.events[0].duration, activeProject.layers[0].duration, 1e-4f);
                EXPECT_GT(activeProject.events[0].duration, 19.0f);
                EXPECT_EQ(UndoStackSize(), undo + 1);
            }));
        }
        ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
        pick(revert);
        ASSERT_TRUE(program.OnProgram([&] {
            ASSERT_EQ(activeProject.events.size(), 1u);
            const Event& e = activeProject.events[0];
            EXPECT_EQ(e.shape, ShapeType_Bed);
            EXPECT_NEAR(e.time, 2.0f, 1e-3f);
            ASSERT_EQ(e.pinnedFiles.size(), 1u);
            EXPECT_EQ(fs::path(e.pinnedFiles[0]).filename(), "rain.wav");
            EXPECT_EQ(activeProject.layers.size(), 1u);
            EXPECT_EQ(UndoStackSize(), undo + 1);
        }));
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
