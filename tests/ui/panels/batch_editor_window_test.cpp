// The batch editor in the real program, with three events selected (two muted), driven with the
// window's own mouse and keys: mute, lock and hero act on the whole selection in one undo step each
// and a second click turns them back; keywords typed and committed with Enter go to every event.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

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

}  // namespace
