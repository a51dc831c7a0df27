// The inspector's two curve boxes in the real program, driven with the window's own mouse: a
// vertical drag shifts the weight curve and scales the intensity curve (a sideways drag does
// neither), a double click resets each, the power toggle bypasses the weight curve (which then
// takes no drag and no double click), Alt+drag paints the weight curve, the sync marker follows the
// pointer within the event and brings the playhead to the event, and a Fill's intensity box, whose
// curve is the event's own envelope, takes no drag.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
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

// What one input did to the shown event, read after it.
struct BoxState {
    // All values are copies taken in a single call, so a check can compare two moments after the
    // program has moved on.
    float weightOffset = 0, intensityScale = 0, syncOffset = 0, weightMid = 0;
    int weightAny = 0, locked = 0;
    size_t undo = 0;
    float playhead = 0;
};

// Touches the program's globals, so both calls go through OnProgram. The returned values fill
// BoxState by position: keep them in the order of its fields, since swapped floats would still
// compile.
BoxState Read()
{
    const Event& e = activeProject.events[0];
    return {e.weightOffset, e.intensityScale, e.syncOffset, e.weight[128], e.weightAny, e.locked, UndoStackSize(),
            appState.playhead};
}

// One Scatter event (both curves editable, a sync marker) or one Fill event, shown alone, locked,
// with the playhead away from it.
void ShowOneEvent(int32_t shape)
{
    NewProject();
    Project& p = activeProject;
    p.totalDuration = 20.0f;
    // This 4 s start is the playhead position that the sync marker case expects.
    AddEvent(p, 4.0f, shape, 0.5f);
    Event& e = p.events[0];
    e.duration = 2.0f;
    // Half a second into a 2 s event puts the sync marker a quarter of the way across the
    // intensity box.
    e.syncOffset = 0.5f;
    e.weightOffset = 0.0f;
    e.intensityScale = 1.0f;
    e.weightAny = 0;
    // Starts locked, so that a 0 read afterwards proves the edit itself unlocked the event.
    e.locked = 1;
    // A flat curve at 0.5 makes a painted stroke near the top stand out at sample 128.
    std::fill(e.weight, e.weight + kCurvePoints, 0.5f);
    appState.activeTab = SideTab_Events;
    appState.pannerOpen = false;
    appState.selection = {0};
    appState.selectedEvent = 0;
    // Outside the event's 4 to 6 s, so a playhead found at 4 can only have been moved there by the
    // input.
    appState.playhead = 12.0f;
    appState.dirty = false;
}

// Runs a table of cases, each on a freshly built event: set up, find the boxes, read the state,
// send the input, read again, compare. Undo counts are compared as differences, so history left by
// earlier cases does not matter.
TEST(CurveBoxesWindow, DragsDoubleClicksTheBypassAndTheSyncMarkerDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));

    struct Case {
        const char* name;
        int32_t shape;
        // May be null, in which case the event stays as ShowOneEvent made it.
        std::function<void()> setup;  // on the program, after the event is shown
        // The input, given the weight box, the intensity box and the sync marker's x.
        std::function<void(zktest::ProgramDriver&, const ImRect&, const ImRect&, float)> input;
        std::function<void(const BoxState& before, const BoxState& after, float boxHeight)> check;
    };
    // A failed ASSERT in here leaves only this lambda: the failure is recorded and the case goes
    // on to its check.
    const auto drag = [](zktest::ProgramDriver& p, ImVec2 from, ImVec2 by) {
        ASSERT_TRUE(p.Drag(from.x, from.y, from.x + by.x, from.y + by.y, 10));
    };
    const Case cases[] = {
        {"weight dragged up by half its height rises by a half, unlocks, one undo step", ShapeType_Scatter, nullptr,
         [&](zktest::ProgramDriver& p, const ImRect& w, const ImRect&, float) {
             drag(p, w.GetCenter(), ImVec2(0, -w.GetHeight() * 0.5f));
         },
         [](const BoxState& b, const BoxState& a, float) {
             // A full box height is worth 1.0 of offset, so half of it gives 0 + 0.5; the
             // tolerance is 6 % of the height.
             EXPECT_NEAR(a.weightOffset, 0.5f, 0.06f);
             EXPECT_EQ(a.locked, 0);
             EXPECT_EQ(a.undo, b.undo + 1);
             EXPECT_FLOAT_EQ(a.intensityScale, b.intensityScale);
         }},
        {"weight dragged sideways stays where it was", ShapeType_Scatter, nullptr,
         [&](zktest::ProgramDriver& p, const ImRect& w, const ImRect&, float) {
             drag(p, ImVec2(w.Min.x + 10, w.GetCenter().y), ImVec2(w.GetWidth() * 0.6f, 0));
         },
         [](const BoxState& b, const BoxState& a, float) {
             EXPECT_FLOAT_EQ(a.weightOffset, b.weightOffset);
             EXPECT_EQ(a.undo, b.undo);
         }},
        {"weight drag past the top stops at 1", ShapeType_Scatter, [] { activeProject.events[0].weightOffset = 0.8f; },
         [&](zktest::ProgramDriver& p, const ImRect& w, const ImRect&, float) {
             // Starts 4 px above the bottom and ends 4 px below the top. Even in a box 30 px high
             // that is 22 / 30 = 0.73, and 0.8 + 0.73 is well past the limit of 1.
             drag(p, ImVec2(w.GetCenter().x, w.Max.y - 4), ImVec2(0, -w.GetHeight() + 8));
         },
         [](const BoxState&, const BoxState& a, float) { EXPECT_FLOAT_EQ(a.weightOffset, 1.0f); }},
        {"double click on the weight box sets its offset back to 0", ShapeType_Scatter,
         [] { activeProject.events[0].weightOffset = -0.4f; },
         [](zktest::ProgramDriver& p, const ImRect& w, const ImRect&, float) {
             ASSERT_TRUE(p.ClickAt(w.GetCenter().x, w.GetCenter().y, 1, 2));
         },
         [](const BoxState&, const BoxState& a, float) { EXPECT_FLOAT_EQ(a.weightOffset, 0.0f); }},
        {"intensity dragged down a quarter of its height halves its scale", ShapeType_Scatter, nullptr,
         [&](zktest::ProgramDriver& p, const ImRect&, const ImRect& i, float) {
             // Pressed at 80 % of the width, clear of the sync marker at 25 %, which would
             // otherwise take the drag.
             drag(p, ImVec2(i.Min.x + i.GetWidth() * 0.8f, i.GetCenter().y), ImVec2(0, i.GetHeight() * 0.25f));
         },
         [](const BoxState& b, const BoxState& a, float) {
             EXPECT_NEAR(a.intensityScale, 0.5f, 0.08f);
             EXPECT_EQ(a.locked, 0);
             EXPECT_EQ(a.undo, b.undo + 1);
             EXPECT_FLOAT_EQ(a.weightOffset, b.weightOffset);
         }},
        {"double click on the intensity box sets its scale back to 1", ShapeType_Scatter,
         [] { activeProject.events[0].intensityScale = 1.7f; },
         [](zktest::ProgramDriver& p, const ImRect&, const ImRect& i, float) {
             ASSERT_TRUE(p.ClickAt(i.Min.x + i.GetWidth() * 0.8f, i.GetCenter().y, 1, 2));
         },
         [](const BoxState&, const BoxState& a, float) { EXPECT_FLOAT_EQ(a.intensityScale, 1.0f); }},
        {"the power toggle bypasses the weight curve, which then takes no drag and no double click", ShapeType_Scatter,
         [] { activeProject.events[0].weightOffset = 0.3f; },
         [&](zktest::ProgramDriver& p, const ImRect& w, const ImRect&, float) {
             // The order matters: the bypass has to be on before the drag and the double click are
             // tried.
             ASSERT_TRUE(p.Click("##weightbypass"));
             ASSERT_TRUE(p.Frames(2));
             drag(p, w.GetCenter(), ImVec2(0, -w.GetHeight() * 0.4f));
             ASSERT_TRUE(p.ClickAt(w.GetCenter().x, w.GetCenter().y, 1, 2));
         },
         [](const BoxState& b, const BoxState& a, float) {
             EXPECT_EQ(a.weightAny, 1);
             EXPECT_EQ(a.locked, 0);
             EXPECT_EQ(a.undo, b.undo + 1) << "the toggle is one undo step and nothing else is";
             // A drag that got through would have raised the offset, and a double click would have
             // set it to 0; 0.3 rules out both.
             EXPECT_FLOAT_EQ(a.weightOffset, 0.3f);
         }},
        {"Alt+drag paints the weight curve and does not shift it", ShapeType_Scatter, nullptr,
         [&](zktest::ProgramDriver& p, const ImRect& w, const ImRect&, float) {
             // Alt goes down before the press and comes up after the release, so the whole stroke
             // is a painting one and the key is not left held for the next case.
             ASSERT_TRUE(p.HoldModifier(SDLK_LALT, KMOD_LALT, true));
             // The stroke runs level from 30 % to 70 % of the width, a tenth of the height below
             // the top, and so crosses the middle of the curve.
             drag(p, ImVec2(w.Min.x + w.GetWidth() * 0.3f, w.Min.y + w.GetHeight() * 0.1f),
                  ImVec2(w.GetWidth() * 0.4f, 0));
             ASSERT_TRUE(p.HoldModifier(SDLK_LALT, 0, false));
         },
         [](const BoxState& b, const BoxState& a, float) {
             EXPECT_GT(a.weightMid, 0.7f) << "the stroke near the top did not paint";
             EXPECT_FLOAT_EQ(a.weightOffset, b.weightOffset);
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
        {"the sync marker follows the pointer and brings the playhead to the event", ShapeType_Scatter, nullptr,
         [&](zktest::ProgramDriver& p, const ImRect&, const ImRect& i, float marker) {
             drag(p, ImVec2(marker, i.GetCenter().y), ImVec2(i.Min.x + i.GetWidth() * 0.75f - marker, 0));
         },
         [](const BoxState& b, const BoxState& a, float) {
             // 75 % of the box's width stands for 0.75 * 2 s = 1.5 s.
             EXPECT_NEAR(a.syncOffset, 1.5f, 0.05f);
             // The playhead goes to the event's start, not to the sync point at 5.5 s.
             EXPECT_FLOAT_EQ(a.playhead, 4.0f);
             EXPECT_EQ(a.undo, b.undo + 1);
             EXPECT_FLOAT_EQ(a.intensityScale, b.intensityScale) << "the marker drag also scaled the curve";
         }},
        {"the sync marker dragged past the box's right edge stops at the event's end", ShapeType_Scatter, nullptr,
         [&](zktest::ProgramDriver& p, const ImRect&, const ImRect& i, float marker) {
             // Ends 40 px outside the box, where an unlimited offset would exceed the 2 s
             // duration.
             drag(p, ImVec2(marker, i.GetCenter().y), ImVec2(i.Max.x + 40 - marker, 0));
         },
         [](const BoxState&, const BoxState& a, float) { EXPECT_FLOAT_EQ(a.syncOffset, 2.0f); }},
        {"a Fill's intensity box takes no drag", ShapeType_Fill, nullptr,
         [&](zktest::ProgramDriver& p, const ImRect&, const ImRect& i, float) {
             // The same drag that halves a Scatter's scale, so an unchanged value here comes from
             // the shape.
             drag(p, ImVec2(i.Min.x + i.GetWidth() * 0.8f, i.GetCenter().y), ImVec2(0, i.GetHeight() * 0.25f));
         },
         [](const BoxState& b, const BoxState& a, float) {
             EXPECT_FLOAT_EQ(a.intensityScale, b.intensityScale);
             EXPECT_EQ(a.undo, b.undo);
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxState before;
        ASSERT_TRUE(program.OnProgram([&] {
            ShowOneEvent(c.shape);
            if (c.setup) c.setup();
        }));
        // Lets the inspector draw the new event before its boxes are looked up.
        ASSERT_TRUE(program.Frames(3));
        zktest::DrawnItem weight, intensity;
        ASSERT_TRUE(program.WaitForItem("##cW", weight));
        ASSERT_TRUE(program.WaitForItem("##cI", intensity));
        // The drags are fractions of the height; in a very low box one pixel would be worth too
        // much for the tolerances.
        ASSERT_GT(weight.rect.GetHeight(), 30.0f);
        float marker = 0;
        ASSERT_TRUE(program.OnProgram([&] {
            const Event& e = activeProject.events[0];
            // For example, a box from x = 100 that is 400 px wide has its marker at 100 + 0.5 / 2
            // * 400 = 200.
            marker = intensity.rect.Min.x + e.syncOffset / e.duration * intensity.rect.GetWidth();
            // Read after the setup, so that only the input's own changes count.
            before = Read();
        }));
        c.input(program, weight.rect, intensity.rect, marker);
        ASSERT_TRUE(program.Frames(3));
        BoxState after;
        ASSERT_TRUE(program.OnProgram([&] { after = Read(); }));
        c.check(before, after, weight.rect.GetHeight());
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
