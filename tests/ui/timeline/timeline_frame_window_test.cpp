// The timeline's frame in the real program, driven with the window's own mouse events in one
// sequence: the In and Out gutter buttons, a click on the ruler (the playhead lands on a frame),
// a drag of the In handle, the wheel over the lanes, the zoom buttons, the lane-mode button and
// the scrollbar. The draw button, the fit button in and out of draw mode, and middle-button
// panning with draw mode's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "model/app_state.h"
#include "audio/voice_edit.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_frame.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

struct View {
    float playhead = 0, in = 0, out = 0, start = 0, span = 0;
    int scene = 0, laneMode = 0;
};

View Read(zktest::ProgramDriver& program)
{
    View v;
    program.OnProgram([&] {
        v = {appState.playhead, appState.workAreaIn, appState.workAreaOut, appState.viewStart, appState.viewLength,
             appState.selectedScene, appState.laneMode};
    });
    return v;
}

TEST(TimelineFrameWindow, GutterRulerWheelAndBottomRowDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    float fps = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        activeProject.totalDuration = 60.0f;
        fps = TimelineFps(activeProject);
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.playhead = 4.0f;
        appState.laneMode = 0;
        appState.selectedScene = 3;
    }));
    ASSERT_TRUE(program.Frames(3));
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = LastTimelineFrame().TimeToX(t); });
        return out;
    };
    zktest::DrawnItem ruler, gIn, gOut;
    ASSERT_TRUE(program.WaitForItem("##ruler", ruler));
    ASSERT_TRUE(program.WaitForItem("##gIn", gIn));
    ASSERT_TRUE(program.WaitForItem("##gOut", gOut));

    // "[" sets In at the playhead and forgets the chosen scene.
    ASSERT_TRUE(program.ClickAt(gIn.rect.GetCenter().x, gIn.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    View v = Read(program);
    EXPECT_EQ(v.in, 4.0f);
    EXPECT_EQ(v.scene, -1);
    // "]" with the playhead before In sets Out there and clears In; a second click clears Out.
    ASSERT_TRUE(program.OnProgram([] { appState.playhead = 2.0f; }));
    ASSERT_TRUE(program.ClickAt(gOut.rect.GetCenter().x, gOut.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    v = Read(program);
    EXPECT_EQ(v.out, 2.0f);
    EXPECT_EQ(v.in, -1.0f);
    ASSERT_TRUE(program.ClickAt(gOut.rect.GetCenter().x, gOut.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Read(program).out, -1.0f);

    // A click on the ruler moves the playhead there, on a whole frame.
    ASSERT_TRUE(program.ClickAt(gIn.rect.GetCenter().x, gIn.rect.GetCenter().y));  // In at 2 s
    ASSERT_TRUE(program.ClickAt(x(10.3f), ruler.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    v = Read(program);
    EXPECT_NEAR(v.playhead, 10.3f, 0.15f);
    EXPECT_NEAR(v.playhead * fps, std::round(v.playhead * fps), 1e-3f) << "the playhead is between frames";
    EXPECT_EQ(v.in, 2.0f) << "a click away from the handles leaves the work area";
    ASSERT_TRUE(program.ClickAt(gOut.rect.GetCenter().x, gOut.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    const float playhead = Read(program).playhead;
    EXPECT_EQ(Read(program).out, playhead);

    // A drag that starts on the In handle moves In (to a frame) and leaves the playhead.
    ASSERT_TRUE(program.Drag(std::floor(x(2.0f)) + 1, ruler.rect.GetCenter().y, x(5.0f), ruler.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    v = Read(program);
    EXPECT_NEAR(v.in, 5.0f, 0.1f);
    EXPECT_NEAR(v.in * fps, std::round(v.in * fps), 1e-3f);
    EXPECT_EQ(v.playhead, playhead) << "the handle drag scrubbed";

    // The wheel over the lanes zooms around the time under the mouse.
    float lanesY = 0;
    ASSERT_TRUE(program.OnProgram([&] { lanesY = 0.5f * (LastTimelineFrame().lanesTop + LastTimelineFrame().lanesBottom); }));
    const float anchorX = x(8.0f);
    View before = Read(program);
    ASSERT_TRUE(program.Wheel(anchorX, lanesY, 1));
    ASSERT_TRUE(program.Frames(2));
    v = Read(program);
    EXPECT_NEAR(v.span, before.span * 0.85f, 1e-3f);
    EXPECT_NEAR(x(8.0f), anchorX, 0.5f) << "the time under the mouse moved";
    before = v;
    ASSERT_TRUE(program.Wheel(anchorX, lanesY, -1));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_NEAR(Read(program).span, before.span * 1.18f, 1e-3f);

    // The zoom buttons scale the span around the view's centre (first moved off the start).
    ASSERT_TRUE(program.OnProgram([] { appState.viewStart = 10.0f; }));
    struct Zoom {
        const char* button;
        float factor;
    };
    for (const Zoom& z : {Zoom{"##zout", 1.4f}, Zoom{"##zin", 0.7f}}) {
        SCOPED_TRACE(z.button);
        before = Read(program);
        ASSERT_TRUE(program.Click(z.button));
        ASSERT_TRUE(program.Frames(2));
        v = Read(program);
        EXPECT_NEAR(v.span, before.span * z.factor, 1e-3f);
        // The centre stays, unless that would start the view before 0.
        const float centre = before.start + 0.5f * before.span;
        EXPECT_NEAR(v.start, std::max(centre - 0.5f * v.span, 0.0f), 1e-3f);
    }

    // The lane-mode button steps Tracks, Curves, Curves+ and back.
    for (const char* label : {"Tracks", "Curves", "Curves+"}) {
        SCOPED_TRACE(label);
        const int mode = Read(program).laneMode;
        ASSERT_TRUE(program.Click(label));
        ASSERT_TRUE(program.WaitUntil([&] { return appState.laneMode == (mode + 1) % 3; }, 10, kWait));
    }

    // Dragging the scrollbar moves the view by the same share of the whole length.
    zktest::DrawnItem bar;
    ASSERT_TRUE(program.WaitForItem("##hscroll", bar));
    before = Read(program);
    const float thumbX = bar.rect.Min.x + before.start / 60.0f * bar.rect.GetWidth() + 10.0f;
    ASSERT_TRUE(program.Drag(thumbX, bar.rect.GetCenter().y, thumbX + 40.0f, bar.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_NEAR(Read(program).start, before.start + 40.0f / bar.rect.GetWidth() * 60.0f, 0.05f);

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(TimelineFrameWindow, DrawFitAndMiddleDragDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // A Fill over 8..12 s and a Spot at 20 s in a 60 s project, the first 30 s in view.
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        Project& p = activeProject;
        p.totalDuration = 60.0f;
        for (int shape : {ShapeType_Fill, ShapeType_Spot}) {
            ScopedEventEdit edit;
            const int32_t k = AddEvent(p, shape == ShapeType_Fill ? 8.0f : 20.0f, shape, 0.3f);
            p.events[size_t(k)].duration = 4.0f;
            p.events[size_t(k)].syncOffset = 0.0f;
        }
        appState.viewStart = 0.0f;
        appState.viewLength = 30.0f;
        appState.laneMode = 0;
        appState.drawMode = false;
        appState.audioFocus = false;
        appState.selection = {1};
        appState.selectedEvent = 1;
    }));
    zktest::DrawnItem draw, fit;
    ASSERT_TRUE(program.WaitForItem("##draw", draw));
    ASSERT_TRUE(program.WaitForItem("##fit", fit));
    float trackW = 0;
    ASSERT_TRUE(program.OnProgram([&] { trackW = LastTimelineFrame().trackW; }));
    const float laneY = draw.rect.Min.y - 60.0f, laneX = draw.rect.Min.x - 300.0f;
    auto drawMode = [&] {
        bool on = false;
        program.OnProgram([&] { on = appState.drawMode; });
        return on;
    };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };  // no double clicks

    // With a Spot selected the draw button is off, and says what it would do.
    ASSERT_TRUE(program.MoveMouse(draw.rect.GetCenter().x, draw.rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Draw mode (D)"));
    ASSERT_TRUE(program.Click("##draw"));
    EXPECT_FALSE(drawMode());

    // Middle-button drag pans the view by the pointer's share of the track.
    ASSERT_TRUE(program.Drag(laneX, laneY, laneX - 100.0f, laneY, 8, 2));
    EXPECT_NEAR(Read(program).start, 100.0f / trackW * 30.0f, 0.05f);
    ASSERT_TRUE(program.OnProgram([] { appState.viewStart = 0.0f; }));

    // With the Fill selected: draw mode, curves and tracks, the Fill with 5 % each side.
    ASSERT_TRUE(program.OnProgram([] {
        appState.selection = {0};
        appState.selectedEvent = 0;
    }));
    ASSERT_TRUE(program.Frames(2));
    pause();
    ASSERT_TRUE(program.Click("##draw"));
    View v = Read(program);
    EXPECT_TRUE(drawMode());
    EXPECT_EQ(v.laneMode, 2);
    EXPECT_NEAR(v.start, 7.8f, 1e-3f);
    EXPECT_NEAR(v.span, 4.4f, 1e-3f);
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Exit draw mode (D)"));

    // Zoomed in, the middle drag stops where the range's margin ends; fit frames the range again.
    pause();
    ASSERT_TRUE(zktest::ClickItemById(program, "##zin"));
    ASSERT_TRUE(program.Drag(laneX, laneY, laneX - 600.0f, laneY, 8, 2));
    v = Read(program);
    EXPECT_NEAR(v.start, 12.0f - v.span + 0.2f, 1e-3f) << "the view ends 5 % past the range";
    pause();
    ASSERT_TRUE(program.Click("##fit"));
    v = Read(program);
    EXPECT_NEAR(v.start, 7.8f, 1e-3f);
    EXPECT_NEAR(v.span, 4.4f, 1e-3f);

    // Leaving gives the view and the lane mode back.
    pause();
    ASSERT_TRUE(program.Click("##draw"));
    v = Read(program);
    EXPECT_FALSE(drawMode());
    EXPECT_EQ(v.laneMode, 0);
    EXPECT_FLOAT_EQ(v.start, 0.0f);
    EXPECT_FLOAT_EQ(v.span, 30.0f);

    // Out of draw mode fit is Audio Focus, and says so.
    ASSERT_TRUE(program.MoveMouse(fit.rect.GetCenter().x, fit.rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Audio Focus"));
    pause();
    ASSERT_TRUE(program.Click("##fit"));
    EXPECT_TRUE(program.WaitUntil([] { return appState.audioFocus; }, 10, kWait));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Exit Audio Focus"));

    ASSERT_TRUE(program.OnProgram([] {
        appState.audioFocus = false;
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
