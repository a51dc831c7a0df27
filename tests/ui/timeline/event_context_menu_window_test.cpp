// The event menu of the timeline in the real program, opened with a right click and driven item
// by item: Lock, then Unlock, Group over two events, Ungroup, and Delete, each checked on the
// project.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "imgui.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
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

}  // namespace
