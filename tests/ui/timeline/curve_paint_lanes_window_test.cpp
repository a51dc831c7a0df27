// The Weight lane in the real program: a plain click selects the event under the pointer and
// paints nothing; a drag with Alt held paints the selected event's weight curve where the pointer
// runs, at the pointer's height, as one undo step.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/timeline/timeline.h"

namespace {

namespace fs = std::filesystem;

TEST(CurvePaintLanesWindow, AClickSelectsAndAnAltDragPaintsOneUndoStep)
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
            const int32_t i = AddEvent(activeProject, 2.0f, ShapeType_Bloom, 0.5f);
            Event& e = activeProject.events[size_t(i)];
            e.duration = 8.0f;
            e.syncOffset = 0.0f;
            e.weightAny = 0;
            for (float& v : e.weight) v = 0.5f;
        }
        activeProject.totalDuration = 20.0f;
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.selection.clear();
        appState.selectedEvent = -1;
    }));
    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##wlane", lane));
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    auto weightAt = [&](float share) {
        float v = 0;
        program.OnProgram([&] { v = activeProject.events[0].weight[int(share * 255)]; });
        return v;
    };

    ASSERT_TRUE(program.ClickAt(x(4.0f), lane.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(appState.selectedEvent, 0);
        EXPECT_EQ(appState.selection.size(), 1u);
    }));
    EXPECT_EQ(weightAt(0.25f), 0.5f) << "a plain click painted";

    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    const float top = lane.rect.Min.y + 0.1f * lane.rect.GetHeight();
    ASSERT_TRUE(program.HoldModifier(SDLK_LALT, KMOD_LALT, true));
    ASSERT_TRUE(program.Drag(x(3.6f), top, x(5.2f), top, 12));
    ASSERT_TRUE(program.HoldModifier(SDLK_LALT, 0, false));
    ASSERT_TRUE(program.Frames(2));
    // 3.6..5.2 s of the 2..10 s span is 0.2..0.4 of the curve.
    EXPECT_GT(weightAt(0.3f), 0.75f) << "the stroke did not paint at the pointer's height";
    EXPECT_EQ(weightAt(0.8f), 0.5f) << "the stroke painted away from the pointer";
    ASSERT_TRUE(program.OnProgram([&] { EXPECT_EQ(UndoStackSize(), undo + 1); }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
