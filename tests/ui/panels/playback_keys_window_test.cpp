// The playback keys of the main key map in the real program, on three placed sounds: the arrows
// walk the events in time order and bring the playhead along, comma and period step the selected
// events (a quick burst is one undo step) or the playhead by a frame, A focuses the view on the
// selection and gives it back, Space plays and stops.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <filesystem>

#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

namespace fs = std::filesystem;

struct Transport {
    float playhead = 0, fps = 24, viewStart = 0, viewLength = 0;
    float selectedTime = -1;  // the selected event's time, -1 none
    size_t selected = 0;
    bool playing = false, focus = false;
};

Transport Look(zktest::ProgramDriver& program)
{
    Transport t;
    program.OnProgram([&] {
        t.playhead = appState.playhead;
        t.fps = activeProject.fps;
        t.viewStart = appState.viewStart;
        t.viewLength = appState.viewLength;
        const int32_t i = appState.selectedEvent;
        if (i >= 0 && i < int32_t(activeProject.events.size())) t.selectedTime = activeProject.events[size_t(i)].time;
        t.selected = appState.selection.size();
        t.playing = appState.playing;
        t.focus = appState.audioFocus;
    });
    return t;
}

TEST(PlaybackKeysWindow, ArrowsStepsFocusAndSpaceDoWhatTheirCommandsSay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("playback_keys_window");
    const fs::path tone = zktest::WriteToneFile(scratch / "tone.wav");
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // Placed out of time order, so the arrows' order is the timeline's and not the list's.
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Keys.zkproj",
                                         {{tone, "c", 0, 5.0f, 1.0f}, {tone, "a", 1, 1.0f, 1.0f}, {tone, "b", 2, 3.0f, 1.0f}},
                                         10.0f));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_EQ(Look(program).selected, 0u);
    const float frame = 1.0f / Look(program).fps;

    // Down from no selection takes the first event in time, then the next; the last stays last.
    struct ArrowCase {
        int key;
        float time;
    };
    const ArrowCase arrows[] = {{SDLK_DOWN, 1.0f}, {SDLK_DOWN, 3.0f}, {SDLK_DOWN, 5.0f}, {SDLK_DOWN, 5.0f}, {SDLK_UP, 3.0f}};
    for (const ArrowCase& a : arrows) {
        SCOPED_TRACE(a.time);
        ASSERT_TRUE(program.PressKey(a.key));
        ASSERT_TRUE(program.Frames(2));
        const Transport t = Look(program);
        EXPECT_FLOAT_EQ(t.selectedTime, a.time);
        EXPECT_EQ(t.selected, 1u);
        EXPECT_FLOAT_EQ(t.playhead, a.time) << "the playhead comes along while stopped";
    }

    // Three quick periods move the event three frames, the playhead with it; one undo takes
    // the whole burst back.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(program.PressKey(SDLK_PERIOD));
    ASSERT_TRUE(program.Frames(2));
    Transport t = Look(program);
    EXPECT_NEAR(t.selectedTime, 3.0f + 3 * frame, 1e-4);
    EXPECT_NEAR(t.playhead, t.selectedTime, 1e-5);
    ASSERT_TRUE(program.PressKey(SDLK_COMMA));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_NEAR(Look(program).selectedTime, 3.0f + 2 * frame, 1e-4);
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] {
        for (const Event& e : activeProject.events)
            EXPECT_TRUE(e.time == 1.0f || e.time == 3.0f || e.time == 5.0f) << "the burst was one undo step: " << e.time;
    }));

    // A focuses the view on the selection; A again gives the view back. (Undo left nothing
    // selected: Down takes the first event again.)
    ASSERT_TRUE(program.PressKey(SDLK_DOWN));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_FLOAT_EQ(Look(program).selectedTime, 1.0f);
    const Transport unfocused = Look(program);
    ASSERT_TRUE(program.PressKey(SDLK_a));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(Look(program).focus);
    ASSERT_TRUE(program.PressKey(SDLK_a));
    ASSERT_TRUE(program.Frames(2));
    t = Look(program);
    EXPECT_FALSE(t.focus);
    EXPECT_FLOAT_EQ(t.viewStart, unfocused.viewStart);
    EXPECT_FLOAT_EQ(t.viewLength, unfocused.viewLength);

    // Without a selection, comma and period move the playhead by a frame and nothing else. (Escape
    // closes what an earlier program in this process left open, such as the panner, before it
    // clears the selection.)
    for (int i = 0; i < 4 && Look(program).selected > 0; i++) {
        ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
        ASSERT_TRUE(program.Frames(2));
    }
    ASSERT_EQ(Look(program).selected, 0u);
    const float from = Look(program).playhead;
    ASSERT_TRUE(program.PressKey(SDLK_COMMA));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_NEAR(Look(program).playhead, from - frame, 1e-4);
    ASSERT_TRUE(program.PressKey(SDLK_PERIOD));
    ASSERT_TRUE(program.PressKey(SDLK_PERIOD));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_NEAR(Look(program).playhead, from + frame, 1e-4);
    ASSERT_TRUE(program.OnProgram([] {
        for (const Event& e : activeProject.events) EXPECT_TRUE(e.time == 1.0f || e.time == 3.0f || e.time == 5.0f);
    }));

    // Space plays and stops.
    ASSERT_TRUE(program.PressKey(SDLK_SPACE));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(Look(program).playing);
    ASSERT_TRUE(program.PressKey(SDLK_SPACE));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FALSE(Look(program).playing);
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));  // the steps left unsaved changes
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
