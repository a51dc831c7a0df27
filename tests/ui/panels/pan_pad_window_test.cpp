// The panner of the inspector in the real program, driven with the window's own mouse and keys:
// P and the panner button open and close it (P never opens it over a muted event, and does nothing
// with no event selected), Escape closes it, the placement button switches between automatic and
// hand placement and takes back the last hand position, and the pad's drag, right click,
// loudspeaker markers and height bar place the event, each one undo step.
#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>
#include <string>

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

// One snapshot of the state the placement cases judge, taken once before the input and once after
// it. ShowOneEvent first builds a project with a single event from a PanSetup, the case's input
// then acts on the drawn window, and the case's check compares the two snapshots. Undo steps are
// therefore counted as a difference, which keeps a case independent of what the earlier ones
// pushed.
struct PanState {
    bool open = false, manual = false;
    float x = 0, y = 0, z = 0;
    size_t undo = 0;
    bool dirty = false;
};

// Reads the program's globals, so it is called inside OnProgram, and it needs at least one event,
// which ShowOneEvent provides. The returned list is positional and must keep the field order of
// PanState.
PanState ReadPan()
{
    const Event& e = activeProject.events[0];
    return {appState.pannerOpen, e.panManual != 0, e.panX, e.panY, e.panZ, UndoStackSize(), appState.dirty};
}

// The defaults describe the common start: panner open, one selected, unmuted, automatic event at x
// 0, y 1. A case overrides only what it is about.
struct PanSetup {
    bool open = true, muted = false, manual = false, selected = true;
    float x = 0, y = 1, z = 0;
};

// Puts the state in place by direct writes, not through the interface, so a case can start from
// any combination. It starts from a new project so that no event or placement is left from the
// previous case.
void ShowOneEvent(const PanSetup& s)
{
    NewProject();
    Project& p = activeProject;
    p.totalDuration = 20.0f;
    AddEvent(p, 3.0f, ShapeType_Spot, 0.5f);
    Event& e = p.events[0];
    e.muted = s.muted ? 1 : 0;
    e.panManual = s.manual ? 1 : 0;
    e.panX = s.x;
    e.panY = s.y;
    e.panZ = s.z;
    appState.activeTab = SideTab_Events;
    appState.pannerOpen = s.open;
    // Selection and selectedEvent are two records of the same choice, so both are cleared and then
    // both set; otherwise the previous case's choice would show through.
    appState.selection.clear();
    appState.selectedEvent = -1;
    if (s.selected) {
        appState.selection = {0};
        appState.selectedEvent = 0;
    }
    // Cleared last, after the event was added, so that a set flag in the later snapshot comes from
    // the input.
    appState.dirty = false;
}

TEST(PanPadWindow, KeysButtonsAndPadGesturesPlaceTheEvent)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));

    // The pad's square and height bar, as the last frame laid them out.
    struct Pad {
        ImRect square, height;
    };
    using Input = std::function<void(zktest::ProgramDriver&, const Pad&)>;
    // One row of the table. The inputs and checks are void lambdas, so a failed ASSERT inside one
    // leaves only that lambda and the loop goes on with the same case.
    struct Case {
        const char* name;
        PanSetup setup;
        Input input;
        std::function<void(const PanState& before, const PanState& after)> check;
    };
    // The key is captured by value because the returned lambda runs long after this call has
    // ended.
    const auto key = [](int sdlKey) {
        return [sdlKey](zktest::ProgramDriver& p, const Pad&) { ASSERT_TRUE(p.PressKey(sdlKey)); };
    };
    const auto click = [](const char* id) {
        return [id](zktest::ProgramDriver& p, const Pad&) { ASSERT_TRUE(zktest::ClickItemById(p, id)); };
    };
    // Turns fractions of a rectangle into a screen point, with y growing downwards; fractions
    // outside 0 to 1 give a point outside it. On the pad, fx means x = 2 * fx - 1 and fy means y =
    // 1 - 2 * fy.
    const auto at = [](const ImRect& r, float fx, float fy) {
        return ImVec2(r.Min.x + fx * r.GetWidth(), r.Min.y + fy * r.GetHeight());
    };
    PanSetup closed;
    closed.open = false;
    PanSetup closedMuted = closed;
    closedMuted.muted = true;
    PanSetup nothingSelected;
    nothingSelected.selected = false;
    // Its x, y and z all differ from the defaults, so a kept position can be told from a reset
    // one.
    PanSetup handPlaced;
    handPlaced.manual = true;
    handPlaced.x = 0.5f;
    handPlaced.y = -0.5f;
    handPlaced.z = 0.6f;

    const Case cases[] = {
        {"P opens the panner", closed, key(SDLK_p),
         [](const PanState&, const PanState& a) { EXPECT_TRUE(a.open); }},
        {"P closes the panner", PanSetup{}, key(SDLK_p), [](const PanState&, const PanState& a) { EXPECT_FALSE(a.open); }},
        {"P does not open the panner over a muted event", closedMuted, key(SDLK_p),
         [](const PanState&, const PanState& a) { EXPECT_FALSE(a.open); }},
        {"P with nothing selected closes the panner", nothingSelected, key(SDLK_p),
         [](const PanState&, const PanState& a) { EXPECT_FALSE(a.open); }},
        {"Escape closes the panner", PanSetup{}, key(SDLK_ESCAPE), [](const PanState&, const PanState& a) { EXPECT_FALSE(a.open); }},
        {"the panner button opens it", closed, click("##spacemode"),
         [](const PanState&, const PanState& a) { EXPECT_TRUE(a.open); }},
        {"the panner button closes it", PanSetup{}, click("##spacemode"),
         [](const PanState&, const PanState& a) { EXPECT_FALSE(a.open); }},
        {"placement of a never placed event goes to the front centre", PanSetup{}, click("##spaceauto"),
         [](const PanState& b, const PanState& a) {
             EXPECT_TRUE(a.manual);
             EXPECT_FLOAT_EQ(a.x, 0.0f);
             EXPECT_FLOAT_EQ(a.y, 1.0f);
             EXPECT_EQ(a.undo, b.undo + 1);
             EXPECT_TRUE(a.dirty);
         }},
        {"placement switched off and on again takes back the hand position", handPlaced,
         [&](zktest::ProgramDriver& p, const Pad&) {
             ASSERT_TRUE(zktest::ClickItemById(p, "##spaceauto"));
             // The first click has to take effect before the state is read and the button is
             // clicked again.
             ASSERT_TRUE(p.Frames(2));
             ASSERT_TRUE(p.OnProgram([] { EXPECT_FALSE(activeProject.events[0].panManual) << "not automatic"; }));
             ASSERT_TRUE(zktest::ClickItemById(p, "##spaceauto"));
         },
         [](const PanState& b, const PanState& a) {
             EXPECT_TRUE(a.manual);
             EXPECT_FLOAT_EQ(a.x, 0.5f);
             EXPECT_FLOAT_EQ(a.y, -0.5f);
             // Each of the two clicks is its own undo step.
             EXPECT_EQ(a.undo, b.undo + 2);
         }},
        {"a pad drag places the event by hand where the pointer is", PanSetup{},
         [&](zktest::ProgramDriver& p, const Pad& pad) {
             // The end at 0.75, 0.75 is x = 2 * 0.75 - 1 = 0.5 and y = 1 - 2 * 0.75 = -0.5: right
             // of the centre and behind it.
             const ImVec2 from = at(pad.square, 0.5f, 0.5f), to = at(pad.square, 0.75f, 0.75f);
             ASSERT_TRUE(p.Drag(from.x, from.y, to.x, to.y, 8));
         },
         [](const PanState& b, const PanState& a) {
             EXPECT_TRUE(a.manual);
             EXPECT_NEAR(a.x, 0.5f, 0.05f);
             EXPECT_NEAR(a.y, -0.5f, 0.05f);
             EXPECT_EQ(a.undo, b.undo + 1);
             EXPECT_TRUE(a.dirty);
         }},
        {"a pad drag out of the square keeps the position on its border", PanSetup{},
         [&](zktest::ProgramDriver& p, const Pad& pad) {
             // The end would be x -2 and y 2; both are limited to the pad's range, which is why
             // the check can compare exactly with -1 and 1.
             const ImVec2 from = at(pad.square, 0.5f, 0.5f), to = at(pad.square, -0.5f, -0.5f);
             ASSERT_TRUE(p.Drag(from.x, from.y, to.x, to.y, 8));
         },
         [](const PanState&, const PanState& a) {
             EXPECT_FLOAT_EQ(a.x, -1.0f);
             EXPECT_FLOAT_EQ(a.y, 1.0f);
         }},
        {"a right click on the pad of an automatic event does nothing", PanSetup{},
         [&](zktest::ProgramDriver& p, const Pad& pad) {
             const ImVec2 c = at(pad.square, 0.3f, 0.3f);
             ASSERT_TRUE(p.ClickAt(c.x, c.y, 3));
         },
         [](const PanState& b, const PanState& a) {
             EXPECT_FALSE(a.manual);
             // Neither an undo step nor the changed flag may appear, as nothing was edited.
             EXPECT_EQ(a.undo, b.undo);
             EXPECT_FALSE(a.dirty);
         }},
        {"a right click on the pad of a hand-placed event makes it automatic", handPlaced,
         [&](zktest::ProgramDriver& p, const Pad& pad) {
             const ImVec2 c = at(pad.square, 0.3f, 0.3f);
             ASSERT_TRUE(p.ClickAt(c.x, c.y, 3));
         },
         [](const PanState& b, const PanState& a) {
             EXPECT_FALSE(a.manual);
             // The click lands at x -0.4, so 0.5 also shows that it was not taken as a placement.
             EXPECT_FLOAT_EQ(a.x, 0.5f) << "the hand position was not kept";
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
        {"the rear right marker places the event there", PanSetup{}, click("##spacepan_Rs"),
         [](const PanState& b, const PanState& a) {
             EXPECT_TRUE(a.manual);
             // Compared exactly: the marker stands for the corner itself, whatever point inside it
             // was clicked.
             EXPECT_FLOAT_EQ(a.x, 1.0f);
             EXPECT_FLOAT_EQ(a.y, -1.0f);
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
        {"a height bar drag sets the height and places by hand", PanSetup{},
         [&](zktest::ProgramDriver& p, const Pad& pad) {
             // The bar runs from 0 at the bottom to 1 at the top, unlike the pad's -1 to 1, so
             // ending a quarter of the way down gives 1 - 0.25 = 0.75.
             const ImVec2 from = at(pad.height, 0.5f, 0.95f), to = at(pad.height, 0.5f, 0.25f);
             ASSERT_TRUE(p.Drag(from.x, from.y, to.x, to.y, 8));
         },
         [](const PanState& b, const PanState& a) {
             EXPECT_NEAR(a.z, 0.75f, 0.05f);
             EXPECT_TRUE(a.manual);
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
        {"a right click on the height bar sets the height to 0", handPlaced,
         [&](zktest::ProgramDriver& p, const Pad& pad) {
             // The middle of the bar would mean 0.5 and the event starts at 0.6, so only a reset
             // gives 0.
             const ImVec2 c = at(pad.height, 0.5f, 0.5f);
             ASSERT_TRUE(p.ClickAt(c.x, c.y, 3));
         },
         [](const PanState& b, const PanState& a) {
             EXPECT_FLOAT_EQ(a.z, 0.0f);
             // Unlike a right click on the pad, this one leaves the event placed by hand.
             EXPECT_TRUE(a.manual);
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(program.OnProgram([&] { ShowOneEvent(c.setup); }));
        // The panel must be drawn with the new state before its items are looked up, or the
        // rectangles could be those of the previous case.
        ASSERT_TRUE(program.Frames(3));
        Pad pad;
        // The pad is only looked up where the setup shows it. The other cases get empty
        // rectangles, and their inputs are keys or clicks by id, which ignore the pad.
        if (c.setup.open && c.setup.selected) {
            zktest::DrawnItem square, height;
            ASSERT_TRUE(zktest::WaitForExactItem(program, "##spacepan", square));
            ASSERT_TRUE(zktest::WaitForExactItem(program, "##spacepan_hgt", height));
            pad = {square.rect, height.rect};
            // At 40 pixels one pixel is 0.05 of the pad's range, the tolerance of the drag checks;
            // a smaller pad could miss it by rounding alone.
            ASSERT_GT(pad.square.GetWidth(), 40.0f);
        }
        // Taken after the setup has been drawn, so that only the input lies between the two
        // snapshots.
        PanState before;
        ASSERT_TRUE(program.OnProgram([&] { before = ReadPan(); }));
        c.input(program, pad);
        ASSERT_TRUE(program.Frames(3));
        PanState after;
        ASSERT_TRUE(program.OnProgram([&] { after = ReadPan(); }));
        c.check(before, after);
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
