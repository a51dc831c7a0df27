// The Weight lane in the real program: a plain click selects the event under the pointer and
// paints nothing; a drag with Alt held paints the selected event's weight curve where the pointer
// runs, at the pointer's height, as one undo step. Which lane paints with draw mode or Alt, for
// which events, and a stroke over a gap that changes nothing and leaves no undo step.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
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
#include "support/window_steps.h"
#include "ui/timeline/timeline.h"

namespace {

namespace fs = std::filesystem;

// Drives the running program through one Weight lane session: set up one event, click it, then
// drag with Alt held. Project and view state are read and written inside OnProgram(), and the
// locals its lambdas fill by reference are used as soon as it returns.
TEST(CurvePaintLanesWindow, AClickSelectsAndAnAltDragPaintsOneUndoStep)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    // Written before Start(), so the settings are already in place when the program comes up.
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        {
            ScopedEventEdit edit;
            const int32_t i = AddEvent(activeProject, 2.0f, ShapeType_Bloom, 0.5f);
            Event& e = activeProject.events[size_t(i)];
            // With its start at 2 s, this puts the event over 2..10 s, the span that turns the
            // times below into places on the curve.
            e.duration = 8.0f;
            e.syncOffset = 0.0f;
            // Must be 0 for the drag to paint: the next test expects an event with this set to
            // keep its weight curve.
            e.weightAny = 0;
            // A flat 0.5 is exact in a float, so untouched bins can be compared with EXPECT_EQ.
            for (float& v : e.weight) v = 0.5f;
        }
        activeProject.totalDuration = 20.0f;
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        // Nothing is selected at the start, so the selection checked later can only come from the
        // click.
        appState.selection.clear();
        appState.selectedEvent = -1;
    }));
    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##wlane", lane));
    // Asks for the pixel position on each call, inside the program, because it depends on the
    // current view.
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    // Turns a share of the event's length into one of 256 bins, rounding down: 0.3 * 255 = 76.5
    // reads bin 76.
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
    // Counted after the setup and the click, so the comparison below sees only what the drag
    // pushed.
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    // A tenth of the way down the lane stands for a value of about 0.9, well clear of the 0.5 the
    // curve starts from.
    const float top = lane.rect.Min.y + 0.1f * lane.rect.GetHeight();
    // Alt goes down before the drag and comes up after it, so the whole stroke runs with the
    // modifier held.
    ASSERT_TRUE(program.HoldModifier(SDLK_LALT, KMOD_LALT, true));
    ASSERT_TRUE(program.Drag(x(3.6f), top, x(5.2f), top, 12));
    ASSERT_TRUE(program.HoldModifier(SDLK_LALT, 0, false));
    ASSERT_TRUE(program.Frames(2));
    // 3.6..5.2 s of the 2..10 s span is 0.2..0.4 of the curve.
    EXPECT_GT(weightAt(0.3f), 0.75f) << "the stroke did not paint at the pointer's height";
    // Share 0.8 is 2 + 0.8 * 8 = 8.4 s, far beyond the stroke's end at 5.2 s, so this bin must
    // still be exactly 0.5.
    EXPECT_EQ(weightAt(0.8f), 0.5f) << "the stroke painted away from the pointer";
    ASSERT_TRUE(program.OnProgram([&] { EXPECT_EQ(UndoStackSize(), undo + 1); }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

// Runs a table of strokes against the same two events. Each case resets the curves, selection and
// view, makes one drag, then checks both events' curves and the undo count.
TEST(CurvePaintLanesWindow, DrawModeAndAltPaintTheLanesTheEventsAllow)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // A Bloom over 2..10 s and a Fill over 12..18 s, both with painted intensity.
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        // The order matters: the Bloom becomes event 0 and the Fill event 1, the indices the table
        // uses in its selections and expected results.
        for (auto [shape, start] : {std::pair<int, float>{ShapeType_Bloom, 2.0f}, {ShapeType_Fill, 12.0f}}) {
            ScopedEventEdit edit;
            const int32_t i = AddEvent(activeProject, start, shape, 0.5f);
            Event& e = activeProject.events[size_t(i)];
            e.duration = shape == ShapeType_Bloom ? 8.0f : 6.0f;
            e.syncOffset = 0.0f;
            e.intensityMode = 2;
        }
        activeProject.totalDuration = 20.0f;
    }));
    struct Case {
        const char* what;
        std::vector<int32_t> selection;
        bool drawMode, alt, weightAny;
        const char* lane;
        float from, to;       // seconds
        int painted;          // the event whose curve changes, or -1
    };
    // Draw mode leaves the Bloom's intensity alone but Alt paints it, while the Fill takes paint
    // in draw mode. The last stroke, 10.3..11.7 s, lies wholly between the Bloom's end at 10 s and
    // the Fill's start at 12 s.
    const Case cases[] = {
        {"Weight in draw mode without Alt", {0}, true, false, false, "##wlane", 4.0f, 6.0f, 0},
        {"Intensity in draw mode with a Bloom first", {0}, true, false, false, "##ilane", 4.0f, 6.0f, -1},
        {"Intensity with Alt on a Bloom", {0}, false, true, false, "##ilane", 4.0f, 6.0f, 0},
        {"Intensity in draw mode with a Fill", {1}, true, false, false, "##ilane", 13.0f, 15.0f, 1},
        {"Weight with Alt, any weight", {0}, false, true, true, "##wlane", 4.0f, 6.0f, -1},
        {"Weight with Alt over the gap", {0, 1}, false, true, false, "##wlane", 10.3f, 11.7f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool weight = std::string(c.lane) == "##wlane";
        ASSERT_TRUE(program.OnProgram([&] {
            // Both curves go back to flat 0.5, so a stroke from an earlier case cannot pass for a
            // change in this one.
            for (Event& e : activeProject.events) {
                std::fill(std::begin(e.weight), std::end(e.weight), 0.5f);
                std::fill(std::begin(e.intensity), std::end(e.intensity), 0.5f);
                e.weightAny = c.weightAny;
            }
            appState.selection = std::set<int32_t>(c.selection.begin(), c.selection.end());
            // Needs a selection that is not empty; for {0, 1} the Bloom becomes the selected
            // event.
            appState.selectedEvent = c.selection.front();
            appState.viewStart = 0.0f;
            appState.viewLength = 20.0f;
            appState.laneMode = 0;
        }));
        ASSERT_TRUE(program.Frames(2));
        if (c.drawMode) {
            // The key toggles draw mode, so the case waits for the flag to flip before it goes on.
            ASSERT_TRUE(program.PressKey(SDLK_d));
            ASSERT_TRUE(program.WaitUntil([] { return appState.drawMode; }, 10, 30));
            if (weight) EXPECT_TRUE(zktest::WaitForDrawnText(program, "Air")) << "draw mode's band labels";
        }
        zktest::DrawnItem lane;
        // Looked up in each case, once draw mode is set, since the cases use different lanes and
        // the drag needs the rectangle as drawn now.
        ASSERT_TRUE(program.WaitForItem(c.lane, lane));
        float x0 = 0, x1 = 0;
        size_t undo = 0;
        ASSERT_TRUE(program.OnProgram([&] {
            x0 = TimeToX(c.from);
            x1 = TimeToX(c.to);
            undo = UndoStackSize();
        }));
        const float y = lane.rect.Min.y + 0.1f * lane.rect.GetHeight();
        if (c.alt) ASSERT_TRUE(program.HoldModifier(SDLK_LALT, KMOD_LALT, true));
        ASSERT_TRUE(program.Drag(x0, y, x1, y, 10));
        if (c.alt) ASSERT_TRUE(program.HoldModifier(SDLK_LALT, 0, false));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] {
            for (size_t i = 0; i < activeProject.events.size(); i++) {
                const float* curve = weight ? activeProject.events[i].weight : activeProject.events[i].intensity;
                // One bin that differs from 0.5 is enough to count the curve as painted.
                const bool changed = std::any_of(curve, curve + 256, [](float v) { return v != 0.5f; });
                // Both events are checked, so paint spilling onto the wrong one fails too. With
                // painted at -1 no index matches, and every curve must have stayed flat.
                EXPECT_EQ(changed, int(i) == c.painted) << "event " << i;
            }
            // A stroke that paints adds exactly one undo step, and one that changes nothing adds
            // none.
            EXPECT_EQ(UndoStackSize(), undo + (c.painted >= 0 ? 1 : 0));
        }));
        if (c.drawMode) {
            // Toggles draw mode off again. The setup at the top of the loop does not reset it, so
            // the next case would otherwise start with it on and its own key press would turn it
            // off.
            ASSERT_TRUE(program.PressKey(SDLK_d));
            ASSERT_TRUE(program.WaitUntil([] { return !appState.drawMode; }, 10, 30));
        }
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
