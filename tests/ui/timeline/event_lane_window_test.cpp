// The event lane in the real program, driven with the window's own mouse and keys in one
// sequence: a click selects, Ctrl toggles, Shift selects a range in time order, a click on empty
// lane clears, a drag begun on an unselected event only selects it, a rubber band selects what it
// overlaps, a drag of a selected event moves the selection on the frame grid as one undo step, a
// drag of a selected event's end resizes it, a right click selects and opens the event menu, and
// the caret expands the lane.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "imgui.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/timeline/timeline.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

std::set<int32_t> Selected(zktest::ProgramDriver& program)
{
    std::set<int32_t> out;
    program.OnProgram([&] { out = std::set<int32_t>(appState.selection.begin(), appState.selection.end()); });
    return out;
}

TEST(EventLaneWindow, ClicksDragsAndTheMenuDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    float fps = 0;
    // Three 2 s events: A over 2..4, B over 6..8 (sync point 6.5), C over 12..14.
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        {
            ScopedEventEdit edit;
            for (float t : {2.0f, 6.5f, 12.0f}) {
                const int32_t i = AddEvent(activeProject, t, ShapeType_Bloom, 0.5f);
                activeProject.events[size_t(i)].duration = 2.0f;
                activeProject.events[size_t(i)].syncOffset = t == 6.5f ? 0.5f : 0.0f;
                activeProject.events[size_t(i)].sceneLink = -1;
            }
        }
        activeProject.totalDuration = 20.0f;
        fps = TimelineFps(activeProject);
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.playhead = 0.0f;
        appState.eventLaneExpanded = false;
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
    auto ctrlOrShift = [&](int key, int mod, float t) {
        ASSERT_TRUE(program.HoldModifier(key, mod, true));
        ASSERT_TRUE(program.ClickAt(x(t), y));
        ASSERT_TRUE(program.HoldModifier(key, 0, false));
        ASSERT_TRUE(program.Frames(2));
    };

    // Clicks: plain, Ctrl twice, Shift; then an empty spot.
    ASSERT_TRUE(program.ClickAt(x(3.0f), y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0}));
    ctrlOrShift(SDLK_LCTRL, KMOD_LCTRL, 7.2f);
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0, 1})) << "Ctrl adds";
    ctrlOrShift(SDLK_LCTRL, KMOD_LCTRL, 7.2f);
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0})) << "Ctrl takes away";
    ctrlOrShift(SDLK_LSHIFT, KMOD_LSHIFT, 13.0f);
    // Shift selects from the focused event (B, the last Ctrl-clicked) to the hit in time order.
    EXPECT_EQ(Selected(program), (std::set<int32_t>{1, 2})) << "Shift selects the range in time order";
    ASSERT_TRUE(program.ClickAt(x(17.0f), y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(Selected(program).empty());
    ASSERT_TRUE(program.OnProgram([] { EXPECT_EQ(appState.selectedEvent, -1); }));

    // A press on an unselected event only selects it: the drag that follows moves nothing.
    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    ASSERT_TRUE(program.Drag(x(3.0f), y, x(5.0f), y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0}));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(activeProject.events[0].time, 2.0f) << "a drag begun on an unselected event moved it";
        EXPECT_EQ(UndoStackSize(), undo);
    }));

    // A rubber band from empty lane selects every event its time range overlaps.
    ASSERT_TRUE(program.Drag(x(4.6f), y, x(12.5f), y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Selected(program), (std::set<int32_t>{1, 2}));

    // Dragging a selected event moves the whole selection by whole frames, as one undo step; the
    // playhead follows the grabbed event.
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    ASSERT_TRUE(program.Drag(x(7.2f), y, x(8.23f), y));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        const float moved = activeProject.events[1].time - 6.5f;
        EXPECT_NEAR(moved, 1.03f, 0.1f);
        EXPECT_NEAR(activeProject.events[1].time * fps, std::round(activeProject.events[1].time * fps), 1e-3f);
        EXPECT_NEAR(activeProject.events[2].time, 12.0f + moved, 1e-4f);
        EXPECT_EQ(activeProject.events[0].time, 2.0f) << "an unselected event moved";
        EXPECT_EQ(appState.playhead, activeProject.events[1].time);
        EXPECT_EQ(UndoStackSize(), undo + 1);
    }));

    // A drag from a selected event's end resizes that event alone; its sync offset keeps its share.
    float start = 0, end = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& b = activeProject.events[1];
        start = b.time - b.syncOffset;
        end = start + b.duration;
    }));
    ASSERT_TRUE(program.Drag(x(end) - 2, y, x(end + 1.0f), y));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& b = activeProject.events[1];
        EXPECT_NEAR(b.duration, 3.0f, 0.1f);
        EXPECT_NEAR(b.syncOffset, 0.5f * b.duration / 2.0f, 1e-3f);
        EXPECT_NEAR(b.time - b.syncOffset, start, 1e-4f) << "the start moved";
        EXPECT_EQ(appState.selection.size(), 1u);
        EXPECT_EQ(appState.selectedEvent, 1);
    }));

    // A right click on an unselected event selects it and opens the event menu; Escape closes it.
    ASSERT_TRUE(program.ClickAt(x(3.0f), y, 3));
    ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait)) << "no event menu";
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0}));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    EXPECT_TRUE(program.WaitUntil([] { return !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait)) << "Escape left the menu open";
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0})) << "Escape reached the selection";

    // The caret expands and collapses the lane.
    for (bool expanded : {true, false}) {
        ASSERT_TRUE(program.Click("##evExpand"));
        EXPECT_TRUE(program.WaitUntil([&] { return appState.eventLaneExpanded == expanded; }, 10, kWait));
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
