// Keys tapped on the real keyboard while the program's frames are slow (a film-sized project can
// take a quarter of a second or more to draw one): the taps wait for the frame to end and reach
// the window together, and a busy display hands them on within a millisecond or two of each
// other. Each tap must still count as one press for the shortcuts, and a key held down must still
// repeat as it always did.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "model/app_state.h"
#include "model/undo.h"
#include "model/project.h"
#include "platform/main_window.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/outside_hand.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/edit_commands.h"
#include "ui/timeline/timeline.h"

namespace {

namespace fs = std::filesystem;
using zktest::OutsideHand;
using zktest::ProgramDriver;

constexpr int kSlowFrameMs = 20;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Quick taps of one key, as the display hands them on when it was busy: every press and release
// together, nothing between them.
void TapBurst(OutsideHand& hand, unsigned long keysym, int taps)
{
    for (int i = 0; i < taps; i++) {
        hand.Key(keysym, true);
        hand.Key(keysym, false);
    }
}

// A quiet program with one event every half second, and the display's pointer over its window
// (the keyboard goes to the window under the pointer).
bool StartWithEvents(ProgramDriver& program, OutsideHand& hand, const fs::path& scratch, int events)
{
    const fs::path tone = zktest::WriteToneFile(scratch / "tone.wav");
    std::vector<zktest::PlacedSound> sounds;
    for (int i = 0; i < events; i++) sounds.push_back({tone, "hit", 0, 0.5f + 0.5f * float(i), 0.25f});
    if (!zktest::StartQuietProgram(program) || !hand.Attach(program)) return false;
    if (!zktest::OpenPlacedSounds(program, scratch / "Keys.zkproj", sounds, 0.5f * float(events) + 2.0f)) return false;
    int x = 0, y = 0, w = 0, h = 0;
    hand.Geometry(x, y, w, h);
    hand.MovePointer(w / 2, h / 2);
    return program.PressKey(SDLK_ESCAPE) && program.Frames(3);
}

TEST(SlowFrameKeysWindow, EveryTapOfSelectNextStepsAndAHeldKeyRepeatsAsBefore)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    OutsideHand hand;
    if (!hand.Ok()) GTEST_SKIP() << hand.Error();
    const fs::path scratch = zktest::MakeScratchDir("slow_frame_keys");
    ProgramDriver program;
    constexpr int kEvents = 34, kTaps = 30;
    ASSERT_TRUE(StartWithEvents(program, hand, scratch, kEvents));

    // Selection steps, counted as the frames show them, from nothing selected.
    int steps = 0;
    int32_t last = -1;
    bool slow = false, playing = false;
    int playToggles = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        ClearEventSelection();
        last = appState.selectedEvent;
        playing = appState.playing;
    }));
    program.EveryFrame([&] {
        if (appState.selectedEvent != last) steps++;
        last = appState.selectedEvent;
        if (appState.playing != playing) playToggles++;
        playing = appState.playing;
        if (slow) Pause(kSlowFrameMs);
    });
    ASSERT_TRUE(program.OnProgram([&] { slow = true; }));
    TapBurst(hand, XK_Down, kTaps);
    program.WaitUntil([&] { return steps >= kTaps; }, 4 * kTaps, 60);
    ASSERT_TRUE(program.Frames(4));
    int32_t selected = -1;
    ASSERT_TRUE(program.OnProgram([&] {
        slow = false;
        selected = appState.selectedEvent;
    }));
    EXPECT_EQ(steps, kTaps) << "taps lost";
    EXPECT_EQ(selected, kTaps - 1);

    // Held past the display's own repeat delay, the select-next key goes on stepping at the GUI's
    // repeat rate, and a key without repeat (play and stop) acts once.
    ASSERT_TRUE(program.OnProgram([&] {
        ClearEventSelection();
        last = appState.selectedEvent;
        steps = 0;
    }));
    hand.Key(XK_Down, true);
    Pause(900);
    hand.Key(XK_Down, false);
    ASSERT_TRUE(program.Frames(3));
    int held = 0;
    ASSERT_TRUE(program.OnProgram([&] { held = steps; }));
    EXPECT_GT(held, 1) << "a held key stopped repeating";
    hand.Key(XK_space, true);
    Pause(900);
    hand.Key(XK_space, false);
    ASSERT_TRUE(program.Frames(3));
    int toggles = 0;
    ASSERT_TRUE(program.OnProgram([&] { toggles = playToggles; }));
    EXPECT_EQ(toggles, 1) << "a held Space played and stopped more than once";

    program.EveryFrame(nullptr);
    ASSERT_TRUE(program.PressKey(SDLK_SPACE));  // stops
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

// A move and a quick drag of the dB field, then both taken back and brought back by shortcuts
// tapped quickly with their modifiers held, all during slow frames: the drag lowers the gain as
// one undo step, Ctrl+Z twice takes back the gain and the move, Ctrl+Shift+Z twice brings back
// both.
TEST(SlowFrameKeysWindow, UndoAndRedoTappedTwiceWalkBothEdits)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    OutsideHand hand;
    if (!hand.Ok()) GTEST_SKIP() << hand.Error();
    const fs::path scratch = zktest::MakeScratchDir("slow_frame_undo_keys");
    ProgramDriver program;
    ASSERT_TRUE(StartWithEvents(program, hand, scratch, 1));
    struct Edited {
        float time = 0, gain = 0;
    };
    auto look = [&] {
        Edited out;
        program.OnProgram([&] { out = {activeProject.events[0].time, activeProject.events[0].gain}; });
        return out;
    };
    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
    const float y = lane.rect.GetCenter().y;
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    const Edited original = look();

    // The move, then the inspector's dB field.
    ASSERT_TRUE(program.ClickAt(x(0.6f), y));
    ASSERT_TRUE(program.Drag(x(0.6f), y, x(1.6f), y, 12));
    ASSERT_TRUE(program.Frames(2));
    const Edited moved = look();
    ASSERT_GT(moved.time, original.time + 0.5f) << "the drag did not move the event";
    ASSERT_TRUE(zktest::ClickSideTab(program, "Events"));
    zktest::DrawnItem gain;
    ASSERT_TRUE(program.WaitForItem("##evgain", gain));
    const ImVec2 g = gain.rect.GetCenter();
    size_t undoSteps = 0;
    ASSERT_TRUE(program.OnProgram([&] { undoSteps = UndoStackSize(); }));

    bool slow = false;
    program.EveryFrame([&] {
        if (slow) Pause(kSlowFrameMs);
    });
    // The drag by the display's pointer, quicker than a slow frame: press, 60 px to the left in
    // small moves, release.
    hand.MovePointer(int(g.x * uiScale), int(g.y * uiScale));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.OnProgram([&] { slow = true; }));
    hand.Button(true);
    for (int i = 1; i <= 12; i++) {
        hand.MovePointer(int((g.x - 5.0f * float(i)) * uiScale), int(g.y * uiScale));
        Pause(2);
    }
    hand.Button(false);
    ASSERT_TRUE(program.Frames(6));
    ASSERT_TRUE(program.OnProgram([&] {
        slow = false;
        undoSteps = UndoStackSize() - undoSteps;
    }));
    const Edited both = look();
    ASSERT_FLOAT_EQ(both.time, moved.time);
    ASSERT_LT(both.gain, original.gain * 0.8f) << "the quick drag did not lower the gain";
    EXPECT_EQ(undoSteps, 1u) << "the drag is one undo step";
    auto tapWithHeld = [&](std::vector<unsigned long> modifiers) {
        program.OnProgram([&] { slow = true; });
        for (unsigned long m : modifiers) hand.Key(m, true);
        TapBurst(hand, XK_z, 2);
        for (unsigned long m : modifiers) hand.Key(m, false);
        program.Frames(10);
        program.OnProgram([&] { slow = false; });
    };

    tapWithHeld({XK_Control_L});
    Edited now = look();
    EXPECT_FLOAT_EQ(now.time, original.time) << "the move was not taken back";
    EXPECT_FLOAT_EQ(now.gain, original.gain) << "the gain was not taken back";
    tapWithHeld({XK_Control_L, XK_Shift_L});
    now = look();
    EXPECT_FLOAT_EQ(now.time, moved.time) << "the move did not come back";
    EXPECT_FLOAT_EQ(now.gain, both.gain) << "the gain did not come back";

    program.EveryFrame(nullptr);
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));  // the steps left unsaved changes
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
