// The placement pads of the events tab in the real program, driven with the window's own mouse
// and keys: on the selected event's pad a drag places the event by hand, a right click hands it
// back to the automatic placement (and does nothing on an automatic one), the height bar sets the
// height and makes the placement manual; on the pad of a selection the same acts on every
// selected event. Each is one undo step.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <vector>

#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "model/undo.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace fs = std::filesystem;

namespace {

struct Placement {
    bool manual = false, remembered = false;
    float x = 0, y = 0, z = 0;
};

struct Seen {
    std::vector<Placement> events;
    size_t undo = 0;
    bool dirty = false;
};

Seen Read(zktest::ProgramDriver& program)
{
    Seen s;
    program.OnProgram([&] {
        for (const Event& e : activeProject.events)
            s.events.push_back({e.panManual != 0, e.panWasManual != 0, e.panX, e.panY, e.panZ});
        s.undo = UndoStackSize();
        s.dirty = appState.dirty;
    });
    return s;
}

TEST(PanPadWindow, DragsRightClicksAndHeightPlaceTheEventsAsTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("pan_pad_window");
    const fs::path door = zktest::WriteToneFile(scratch / "door.wav");

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Pads.zkproj",
                                         {{door, "knock", 0, 1.0f, 1.0f}, {door, "slam", 0, 3.0f, 1.0f}}, 8.0f))
        << "the project opens and its sound is rendered";
    ASSERT_TRUE(program.OnProgram([] {
        appState.activeTab = SideTab_Events;
        appState.selection = {0};
        appState.selectedEvent = 0;
        appState.pannerOpen = false;
        appState.dirty = false;
    }));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_p)) << "P opens the panner";
    zktest::DrawnItem pad, height;
    ASSERT_TRUE(zktest::FindItemById(program, "##spacepan", pad)) << "the selected event's pad";
    ASSERT_TRUE(zktest::FindItemById(program, "##spacepan_hgt", height));
    const ImVec2 c = pad.rect.GetCenter();
    const float half = pad.rect.GetWidth() / 2;

    // A right click on an automatic event changes nothing and pushes no undo step.
    Seen before = Read(program);
    ASSERT_FALSE(before.events[0].manual);
    ASSERT_TRUE(program.ClickAt(c.x, c.y, SDL_BUTTON_RIGHT));
    ASSERT_TRUE(program.Frames(2));
    Seen now = Read(program);
    EXPECT_FALSE(now.events[0].manual);
    EXPECT_FALSE(now.events[0].remembered);
    EXPECT_EQ(now.undo, before.undo);

    // A drag places the event where it ends: manual, one undo step, the project changed.
    ASSERT_TRUE(program.Drag(c.x, c.y, c.x + half / 2, c.y - half / 2));
    now = Read(program);
    EXPECT_TRUE(now.events[0].manual);
    EXPECT_NEAR(now.events[0].x, 0.5f, 0.1f);
    EXPECT_NEAR(now.events[0].y, 0.5f, 0.1f) << "up on the pad is forward";
    EXPECT_EQ(now.undo, before.undo + 1);
    EXPECT_TRUE(now.dirty);
    EXPECT_FALSE(now.events[1].manual) << "the other event";

    // A right click now hands it back to the automatic placement and remembers the hand-made one.
    before = now;
    ASSERT_TRUE(program.ClickAt(c.x, c.y, SDL_BUTTON_RIGHT));
    ASSERT_TRUE(program.Frames(2));
    now = Read(program);
    EXPECT_FALSE(now.events[0].manual);
    EXPECT_TRUE(now.events[0].remembered);
    EXPECT_EQ(now.undo, before.undo + 1);

    // The height bar of an automatic event: the height follows the pointer, the placement turns
    // manual and keeps the earlier position; a right click on the bar sets the height to 0.
    before = now;
    ASSERT_TRUE(program.Drag(height.rect.GetCenter().x, height.rect.Max.y - 2, height.rect.GetCenter().x,
                             height.rect.GetCenter().y));
    now = Read(program);
    EXPECT_TRUE(now.events[0].manual);
    EXPECT_NEAR(now.events[0].z, 0.5f, 0.1f);
    EXPECT_FLOAT_EQ(now.events[0].x, before.events[0].x);
    EXPECT_FLOAT_EQ(now.events[0].y, before.events[0].y);
    EXPECT_EQ(now.undo, before.undo + 1);
    ASSERT_TRUE(program.ClickAt(height.rect.GetCenter().x, height.rect.GetCenter().y, SDL_BUTTON_RIGHT));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FLOAT_EQ(Read(program).events[0].z, 0.0f);

    // Both events selected: the selection's pad places both, and its right click hands both back.
    ASSERT_TRUE(program.OnProgram([] {
        appState.selection = {0, 1};
        appState.selectedEvent = 0;
    }));
    zktest::DrawnItem batch;
    ASSERT_TRUE(zktest::FindItemById(program, "##batchspacepan", batch)) << "the selection's pad";
    const ImVec2 b = batch.rect.GetCenter();
    const float bhalf = batch.rect.GetWidth() / 2;
    before = Read(program);
    ASSERT_TRUE(program.Drag(b.x, b.y, b.x - bhalf / 2, b.y + bhalf / 2));
    now = Read(program);
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(now.events[size_t(k)].manual);
        EXPECT_NEAR(now.events[size_t(k)].x, -0.5f, 0.1f);
        EXPECT_NEAR(now.events[size_t(k)].y, -0.5f, 0.1f);
    }
    EXPECT_EQ(now.undo, before.undo + 1);
    before = now;
    ASSERT_TRUE(program.ClickAt(b.x, b.y, SDL_BUTTON_RIGHT));
    ASSERT_TRUE(program.Frames(2));
    now = Read(program);
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(now.events[size_t(k)].manual);
        EXPECT_TRUE(now.events[size_t(k)].remembered);
    }
    EXPECT_EQ(now.undo, before.undo + 1);
}

}  // namespace
