// Undo and redo in the real program, driven as a person edits: an event moved by a drag on the
// timeline, then its gain dragged in the inspector, taken back with Ctrl+Z twice and brought back
// with Ctrl+Shift+Z twice: each key walks one edit, and redo gives back both the move and the gain.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <filesystem>

#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/timeline/timeline.h"

namespace {

namespace fs = std::filesystem;

struct Edited {
    float time = 0, gain = 0;
};

Edited Look(zktest::ProgramDriver& program)
{
    Edited out;
    program.OnProgram([&] {
        if (activeProject.events.empty()) return;
        out.time = activeProject.events[0].time;
        out.gain = activeProject.events[0].gain;
    });
    return out;
}

TEST(UndoRedoWindow, RedoGivesBackTheMoveAndTheGainDrag)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("undo_redo_window");
    const fs::path tone = zktest::WriteToneFile(scratch / "tone.wav");
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Redo.zkproj", {{tone, "hit", 0, 2.0f, 1.0f}}, 10.0f));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));

    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
    const float y = lane.rect.GetCenter().y;
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    const Edited original = Look(program);
    ASSERT_FLOAT_EQ(original.time, 2.0f);

    // The move: a click selects the event, a drag of it moves it about a second later.
    ASSERT_TRUE(program.ClickAt(x(2.5f), y));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.Drag(x(2.5f), y, x(3.5f), y, 12));
    ASSERT_TRUE(program.Frames(2));
    const Edited moved = Look(program);
    ASSERT_GT(moved.time, 2.5f) << "the drag did not move the event";
    ASSERT_FLOAT_EQ(moved.gain, original.gain);

    // The gain: the inspector's dB field dragged 60 px to the left, about -6 dB.
    ASSERT_TRUE(zktest::ClickSideTab(program, "Events"));
    zktest::DrawnItem gain;
    ASSERT_TRUE(program.WaitForItem("##evgain", gain));
    const ImVec2 g = gain.rect.GetCenter();
    ASSERT_TRUE(program.Drag(g.x, g.y, g.x - 60, g.y, 12));
    ASSERT_TRUE(program.Frames(2));
    const Edited both = Look(program);
    ASSERT_FLOAT_EQ(both.time, moved.time);
    ASSERT_NEAR(20.0f * std::log10(both.gain), -6.0f, 1.0f) << "the drag did not lower the gain";

    // Ctrl+Z twice: first the gain, then the move goes.
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    ASSERT_TRUE(program.Frames(2));
    Edited now = Look(program);
    EXPECT_FLOAT_EQ(now.time, moved.time) << "the first undo took back more than the gain";
    EXPECT_FLOAT_EQ(now.gain, original.gain) << "the first undo did not take back the gain";
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    ASSERT_TRUE(program.Frames(2));
    now = Look(program);
    EXPECT_FLOAT_EQ(now.time, original.time);
    EXPECT_FLOAT_EQ(now.gain, original.gain);

    // Ctrl+Shift+Z twice: the move, then the gain come back.
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT));
    ASSERT_TRUE(program.Frames(2));
    now = Look(program);
    EXPECT_FLOAT_EQ(now.time, moved.time) << "the first redo did not bring back the move";
    EXPECT_FLOAT_EQ(now.gain, original.gain);
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT));
    ASSERT_TRUE(program.Frames(2));
    now = Look(program);
    EXPECT_FLOAT_EQ(now.time, moved.time);
    EXPECT_FLOAT_EQ(now.gain, both.gain) << "the second redo did not bring back the gain";

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));  // the steps left unsaved changes
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
