// The transport: playhead clock with a scripted picture, typed timecodes, monitor gain and meters,
// toolbar fold, build requests and the footer's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

#include "session/prefs.h"
#include "base/timecode.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "model/build_request.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "support/imgui_harness.h"
#include "ui/panels/build_controls.h"
#include "ui/panels/footer.h"
#include "ui/panels/playhead_clock.h"
#include "ui/panels/toolbar.h"
#include "ui/panels/transport_row.h"
#include "base/paths.h"

namespace {

// A picture that keeps time as told and records what the clock asked of it.
class ScriptedPicture : public PictureFollow {
public:
    // Loaded by default; tests that are only about the engine or the frame clock switch it off.
    bool loaded = true;
    float start = 0, duration = 0, time = 0;
    std::vector<std::string> calls;
    bool Loaded() override { return loaded; }
    float Start() override { return start; }
    float Duration() override { return duration; }
    float Time() override { return time; }
    // The time kept is held inside the video, but the call is recorded as asked, in hundredths of
    // a second: with a video from 10 to 15 s, Seek(9) leaves the time at 10 and records "seek
    // 900".
    void Seek(float t) override
    {
        time = std::clamp(t, start, start + duration);
        calls.push_back("seek " + std::to_string(int(std::lround(t * 100))));
    }
    // Playing does not move the time. A test that runs on must set it by hand, or the clock sees
    // drift.
    void Play() override { calls.push_back("play"); }
    void Pause() override { calls.push_back("pause"); }
};

// State, engine, project and picture belong to the fixture and are new for each test, so no
// globals are touched and nothing has to be put back.
class PlayheadClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_unique<AppState>();
        engine = std::make_unique<MixEngine>();
        project.totalDuration = 60.0f;
        engine->sampleRate = 48000;
    }
    // One step of the clock. The latency is taken off the engine's position, and dt moves the
    // playhead when the engine does not lead.
    void Tick(double latency = 0.0, float dt = 1.0f / 60) { AdvancePlayheadClock(*state, project, *engine, picture, latency, dt); }
    // The engine counts in samples, here at the 48000 set above.
    void EngineAt(double seconds) { engine->playPosition = int64_t(seconds * 48000); }
    // Playing with voices from the playhead; a 5 s video at 10 s.
    void PlayingWithVideo(float playhead)
    {
        picture.start = 10.0f;
        picture.duration = 5.0f;
        // Voices ready and playing are both needed before the playhead follows the engine.
        engine->voicesReady = 1;
        engine->playing = 1;
        state->playing = true;
        state->playhead = playhead;
    }
    std::unique_ptr<AppState> state;
    std::unique_ptr<MixEngine> engine;
    Project project;
    ScriptedPicture picture;
};

TEST_F(PlayheadClock, EnginePositionLessLatencyWhenReadyElseTheFrameClock)
{
    picture.loaded = false;
    state->playing = true;
    state->playhead = 1.0f;
    // Far from the playhead's 1.0, so each result shows plainly which of the two clocks was used.
    EngineAt(5.0);
    Tick(0.1);  // no voices: the frame clock
    EXPECT_NEAR(state->playhead, 1.0f + 1.0f / 60, 1e-5);
    engine->voicesReady = 1;
    Tick(0.1);  // voices but not playing: still the frame clock
    EXPECT_NEAR(state->playhead, 1.0f + 2.0f / 60, 1e-5);
    engine->playing = 1;
    // Now the engine leads: 5.0 less 0.1 is 4.9, a jump no frame step could make.
    Tick(0.1);
    EXPECT_NEAR(state->playhead, 4.9f, 1e-5);
    // 0.05 less 0.1 would be negative, so the result is held at 0.
    EngineAt(0.05);
    Tick(0.1);  // never before 0
    EXPECT_EQ(state->playhead, 0.0f);
}

TEST_F(PlayheadClock, EnteringTheVideoSeeksAndPlaysLeavingPauses)
{
    // The playhead begins just outside the video, because the seek and the play belong to the
    // crossing of its start.
    PlayingWithVideo(9.9f);
    EngineAt(9.95);
    Tick();
    EXPECT_TRUE(picture.calls.empty());
    // The start itself belongs to the video: exactly 10.0 enters it.
    EngineAt(10.0);
    Tick();
    EXPECT_EQ(picture.calls, (std::vector<std::string>{"seek 1000", "play"}));
    picture.calls.clear();
    // The seek left the scripted time at 10. Without this line the picture would be two seconds
    // behind and be sought again.
    picture.time = 12.0f;
    EngineAt(12.0);
    Tick();  // in step: nothing
    EXPECT_TRUE(picture.calls.empty());
    // The end does not belong to the video: 10 + 5 = 15.0 is already outside.
    EngineAt(15.0);
    Tick();
    EXPECT_EQ(picture.calls, (std::vector<std::string>{"pause"}));
}

TEST_F(PlayheadClock, DriftReseeksExceptNearTheVideosEnd)
{
    // Already inside the video, so a call can come only from drift, not from entering.
    PlayingWithVideo(12.0f);
    struct Case { double engine; float pictureTime; bool reseek; };
    // A lag of 0.3 s is corrected and one of 0.2 s tolerated. At 14.75 even a lag of 0.35 s is
    // left alone, as only 0.25 s of video remains; at 14.6, with 0.4 s left, 0.3 s is corrected
    // again.
    const Case cases[] = {{12.5, 12.2f, true}, {12.5, 12.3f, false}, {14.75, 14.4f, false}, {14.6, 14.3f, true}};
    for (const Case& c : cases) {
        picture.calls.clear();
        picture.time = c.pictureTime;
        EngineAt(c.engine);
        Tick();
        EXPECT_EQ(!picture.calls.empty(), c.reseek) << c.engine << " / " << c.pictureTime;
    }
}

TEST_F(PlayheadClock, TheProjectsEndStopsAndRestsAtZero)
{
    // A video longer than the project keeps the picture in use when the 60 s end is passed, so it
    // has to be paused as well.
    picture.duration = 100.0f;
    engine->voicesReady = 1;
    engine->playing = 1;
    state->playing = true;
    state->playhead = 59.9f;
    EngineAt(60.01);
    Tick();
    EXPECT_EQ(state->playhead, 0.0f);
    EXPECT_FALSE(state->playing);
    EXPECT_EQ(engine->playing.load(), 0);
    EXPECT_EQ(engine->pendingSeek.load(), 0);
    // Only the last two calls count, since others may come before them. The picture is paused
    // first and then sent to the start.
    ASSERT_GE(picture.calls.size(), 2u);
    EXPECT_EQ(picture.calls[picture.calls.size() - 2], "pause");
    EXPECT_EQ(picture.calls.back(), "seek 0");
}

TEST_F(PlayheadClock, AnAuditionedLayerStopsPastItsEndAndReleasesTheSoloNextFrame)
{
    picture.loaded = false;
    Layer layer;
    layer.startTime = 10.0f;
    layer.duration = 2.0f;
    project.layers.push_back(layer);
    // The layer under audition and the engine's solo voice are set as a pair, and both must be
    // released in the end.
    state->auditionLayer = 0;
    engine->soloVoice = 0;
    engine->voicesReady = 1;
    engine->playing = 1;
    state->playing = true;
    // The layer ends at 12.0. Playback still runs at 12.09 and has stopped at 12.11, so it gets
    // about a tenth of a second past its end.
    EngineAt(12.09);
    Tick();
    EXPECT_TRUE(state->playing);
    EngineAt(12.11);
    Tick();
    EXPECT_FALSE(state->playing);
    EXPECT_EQ(engine->playing.load(), 0);
    EXPECT_EQ(state->auditionLayer, 0);  // still soloed in this frame
    // The second tick clears the layer and the engine's solo together.
    Tick();
    EXPECT_EQ(state->auditionLayer, -1);
    EXPECT_EQ(engine->soloVoice.load(), -1);
}

TEST_F(PlayheadClock, StoppedPlayheadIsPostedToTheEngine)
{
    picture.loaded = false;
    state->playhead = 3.0f;
    Tick();  // with or without voices: the video's own sound plays from there
    EXPECT_EQ(engine->pendingSeek.load(), 3 * 48000);
}

TEST(TransportToggle, PlayAndStopReachTheEngineWithOrWithoutVoices)
{
    auto state = std::make_unique<AppState>();
    auto engine = std::make_unique<MixEngine>();
    VideoPlayer video;  // not loaded: the picture is left alone
    // Two seconds is exactly frame 50 at 25 fps, so stopping does not move the playhead and the
    // later start posts the same position.
    state->playhead = 2.0f;
    TogglePlayback(*state, *engine, video, 0.05, 25.0f);
    EXPECT_TRUE(state->playing);
    EXPECT_EQ(engine->playing.load(), 1);  // no voices yet: the reference audio still plays
    EXPECT_EQ(engine->pendingSeek.load(), 2 * 48000);
    TogglePlayback(*state, *engine, video, 0.05, 25.0f);
    EXPECT_EQ(engine->playing.load(), 0);
    engine->voicesReady = 1;
    TogglePlayback(*state, *engine, video, 0.05, 25.0f);
    EXPECT_EQ(engine->playing.load(), 1);
    EXPECT_EQ(engine->pendingSeek.load(), 2 * 48000);
    // Unlike the toggle, which stops where it is, this returns the playhead to 0 and posts that to
    // the engine.
    StopPlayback(*state, *engine, video);
    EXPECT_FALSE(state->playing);
    EXPECT_EQ(state->playhead, 0.0f);
    EXPECT_EQ(engine->playing.load(), 0);
    EXPECT_EQ(engine->pendingSeek.load(), 0);
}

// Playing stops anywhere inside a frame; the playhead then rests on that frame's start, so the
// timecode (rounded to the nearest frame) and the picture (the frame the playhead is in) agree.
// A playhead a hair short of a frame's start stands on that frame.
TEST(TransportToggle, StopRestsThePlayheadOnTheStartOfItsFrame)
{
    // The frame is found by rounding down, not to the nearest: 3.5595 s at 30000/1001 is frame
    // 106.68 and rests on the start of 106, about 3.5369 s. The third case shows the tolerance:
    // 1.16 s less 2e-6 is frame 28.99995, which counts as 29.
    struct Case {
        float playhead, rate, rests;
    } const cases[] = {
        {1.13f, 25.0f, 1.12f},                // past the middle of frame 28
        {1.121f, 25.0f, 1.12f},               // just inside it
        {1.16f - 2e-6f, 25.0f, 1.16f},        // a hair short of frame 29
        {3.5595f, 30000.0f / 1001, 106 * 1001 / 30000.0f},
        {5.3744f, 24000.0f / 1001, 128 * 1001 / 24000.0f},
        {0.0f, 25.0f, 0.0f},
        {2.345f, 0.0f, 2.345f},               // no rate: left where it is
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<AppState>();
        auto engine = std::make_unique<MixEngine>();
        VideoPlayer video;
        state->playing = true;
        state->playhead = c.playhead;
        TogglePlayback(*state, *engine, video, 0.05, c.rate);
        EXPECT_FALSE(state->playing);
        EXPECT_NEAR(state->playhead, c.rests, 1e-5) << c.playhead << " s at " << c.rate;
        // The engine is sent to the rested playhead, not to the place where playing stopped, so
        // the next start begins at the frame's start.
        EXPECT_EQ(engine->pendingSeek.load(), int64_t(48000.0 * double(state->playhead))) << c.playhead;
    }
}

TEST(TransportStep, BackAndForwardStayInRangeAndReachTheEngineWhilePlaying)
{
    auto state = std::make_unique<AppState>();
    auto engine = std::make_unique<MixEngine>();
    VideoPlayer video;
    Project project;
    project.fps = 25.0f;
    project.totalDuration = 10.0f;
    // Stepping back from 0 and forward from the project's end leaves the playhead where it is.
    StepPlayheadFrame(*state, project, *engine, video, -1);
    EXPECT_EQ(state->playhead, 0.0f);
    state->playhead = 10.0f;
    StepPlayheadFrame(*state, project, *engine, video, +1);
    EXPECT_EQ(state->playhead, 10.0f);
    engine->voicesReady = 1;
    // The playhead does move here, from 10 to 9.96; only the engine is not told.
    StepPlayheadFrame(*state, project, *engine, video, -1);
    EXPECT_EQ(engine->pendingSeek.load(), kNoPendingSeek);  // stopped: the clock posts it
    state->playing = true;
    // Two frames back from the end, 10 - 2/25 = 9.92 s. While playing, the step has to post the
    // seek itself, or the engine's position would pull the playhead back.
    StepPlayheadFrame(*state, project, *engine, video, -1);
    EXPECT_NEAR(state->playhead, 9.92f, 1e-4);
    EXPECT_EQ(engine->pendingSeek.load(), int64_t(std::lround(9.92 * 48000)));
}

TEST(TimecodeEntry, TypedTimecodesLocateWithinTheTimeline)
{
    char expanded[48];
    // Digits fill the four fields from the right, two to each, with zeros in front.
    ExpandTypedTimecode("1234", expanded, sizeof expanded);
    EXPECT_STREQ(expanded, "00:00:12:34");
    // Of nine digits the last eight count, so the leading 1 is dropped. The 67 seconds and 89
    // frames stay as typed; limiting them is left to the conversion.
    ExpandTypedTimecode("123456789", expanded, sizeof expanded);
    EXPECT_STREQ(expanded, "23:45:67:89");
    // A text with separators is passed on unchanged.
    ExpandTypedTimecode("1:2", expanded, sizeof expanded);
    EXPECT_STREQ(expanded, "1:2");

    // Fields over their range are held at the highest value: 23:45:67:89 at 60 fps is read as
    // 23:45:59:59. The result is then counted from the start timecode and held between 0 and the
    // timeline's length. In drop-frame the label 00:01:00:00 does not exist and gives frame 1800,
    // or 60.06 s.
    struct Case { const char* typed; float fps; bool df; float startTC, total; bool ok; double seconds; };
    const Case cases[] = {
        {"1234", 60.0f, false, 0, 100, true, 12 + 34.0 / 60},
        {"123456789", 60.0f, false, 0, 100000, true, 23 * 3600 + 45 * 60 + 59 + 59.0 / 60},
        {"123456789", 60.0f, false, 0, 100, true, 100},          // then the timeline's end
        {"12:34", 25.0f, false, 0, 100, false, 0},                // two fields: nothing
        {"", 25.0f, false, 0, 100, false, 0},
        {"00:01:00:00", 29.97f, true, 0, 1000, true, 1800 * 1001.0 / 30000},
        {"00:00:10:00", 25.0f, false, 3600, 100, true, 0},        // before the start timecode
        {"01:00:10:00", 25.0f, false, 3600, 100, true, 10},
        {"02:00:00:00", 25.0f, false, 3600, 100, true, 100},      // past the end
    };
    for (const Case& c : cases) {
        float seconds = -1;
        EXPECT_EQ(TypedTimecodeToSeconds(c.typed, c.fps, c.df, c.startTC, c.total, &seconds), c.ok) << c.typed;
        // The tolerance grows with the time because the seconds are a float: near 85560 s its
        // neighbouring values are about 0.008 apart.
        if (c.ok) EXPECT_NEAR(seconds, c.seconds, 1e-3 + c.seconds * 1e-7) << c.typed << " at " << c.fps;
    }
}

TEST(TimecodeEntry, ValidEntriesAgreeWithLibavutil)
{
    struct Rate { float fps; bool df; AVRational rational; };
    const Rate rates[] = {{23.976f, false, {24000, 1001}}, {24, false, {24, 1}},     {25, false, {25, 1}},
                          {29.97f, true, {30000, 1001}},   {30, false, {30, 1}},     {59.94f, true, {60000, 1001}},
                          {60, false, {60, 1}}};
    // Each label is valid at each rate: the frame fields stay at 20 or below, and none is a name
    // that drop-frame skips. Minute ten is included because drop-frame skips nothing there.
    const char* labels[] = {"00:00:00:00", "00:00:12:10", "00:01:00:04", "00:10:00:00", "01:02:03:04", "10:59:59:20"};
    for (const Rate& r : rates)
        for (const char* label : labels) {
            std::string typed = label;
            if (r.df) typed[8] = ';';  // libavutil reads drop-frame from the separator
            AVTimecode tc;
            ASSERT_EQ(av_timecode_init_from_string(&tc, r.rational, typed.c_str(), nullptr), 0) << typed;
            float seconds = 0;
            // The timeline of 1e6 s is longer than any label, so no result is cut at its end.
            ASSERT_TRUE(TypedTimecodeToSeconds(typed.c_str(), r.fps, r.df, 0, 1e6f, &seconds)) << typed;
            const TimecodeBase base = MakeTimecodeBase(r.fps, r.df);
            // Compared as frame numbers, since the float seconds are not exact. Near eleven hours
            // their error is still well under half a frame at 60 fps.
            EXPECT_EQ(SecondsToFrames(seconds, base), tc.start) << typed << " at " << r.fps;
        }
}

TEST(MonitorGain, DisplayDragSnapAndSilence)
{
    // A gain of 10 is 20 dB, the top of the scale. Silence has no finite level, so it shows as the
    // bottom, -30, and so does NaN.
    EXPECT_FLOAT_EQ(MonitorGainDisplayDb(10.0f), 20.0f);
    EXPECT_FLOAT_EQ(MonitorGainDisplayDb(0.0f), -30.0f);
    EXPECT_FLOAT_EQ(MonitorGainDisplayDb(NAN), -30.0f);
    EXPECT_FLOAT_EQ(MonitorGainDisplayDb(1.0f), 0.0f);
    // Levels this close to 0 dB give exactly 1, not a value near it.
    EXPECT_EQ(MonitorGainForDb(0.69f), 1.0f);
    EXPECT_EQ(MonitorGainForDb(-0.69f), 1.0f);
    EXPECT_NEAR(MonitorGainForDb(6.0f), 1.9953f, 1e-3);
    // The bottom of the scale means silence, not a gain of -30 dB: -29.95 is already 0, while
    // -29.9 still sounds.
    EXPECT_EQ(MonitorGainForDb(-29.95f), 0.0f);
    EXPECT_GT(MonitorGainForDb(-29.9f), 0.0f);
    // The control's width covers the whole 50 dB, so at 100 pixels one pixel is 0.5 dB and ten are
    // 5. Longer drags stop at either end.
    EXPECT_EQ(DragMonitorDb(0.0f, -1000.0f, 100.0f), -30.0f);
    EXPECT_EQ(DragMonitorDb(0.0f, 1000.0f, 100.0f), 20.0f);
    EXPECT_EQ(MonitorGainForDb(DragMonitorDb(-1.0f, 1.0f, 100.0f)), 1.0f);  // -0.5 dB snaps to unity
    EXPECT_FLOAT_EQ(DragMonitorDb(0.0f, 10.0f, 100.0f), 5.0f);
}

TEST(MonitorGain, MeterAttackAndRelease)
{
    const float dt = 1.0f / 60;
    // Rising is much faster than falling. In one frame at 60 Hz a meter covers about 67% of the
    // way up, but only about 9% of the way down.
    EXPECT_NEAR(SmoothMeterLevel(0.0f, 1.0f, dt), 1.0f - std::exp(-dt / 0.015f), 1e-6);
    EXPECT_NEAR(SmoothMeterLevel(1.0f, 0.0f, dt), std::exp(-dt / 0.18f), 1e-6);
    auto engine = std::make_unique<MixEngine>();
    engine->masterPeak[0] = 0.8f;
    engine->masterPeak[1] = 0.4f;
    engine->limiterReduction = 0.5f;
    TransportMeters m;
    // The peaks above are set but must be ignored while the engine is stopped.
    AdvanceTransportMeters(m, *engine, dt);  // not playing: inputs are 0
    EXPECT_EQ(m.meterLeft, 0.0f);
    engine->playing = 1;
    AdvanceTransportMeters(m, *engine, dt);
    EXPECT_NEAR(m.meterLeft, 0.8f * (1.0f - std::exp(-dt / 0.015f)), 1e-6);
    EXPECT_NEAR(m.meterRight, 0.4f * (1.0f - std::exp(-dt / 0.015f)), 1e-6);
    // One attack step towards 0.5 at the meters' speed would give about 0.335.
    EXPECT_GT(m.smoothedLimiterReduction, 0.3f);
}

// One frame of the transport bar across a 1280-wide window (font 15: the gain control is 75 wide).
std::function<void()> TransportBarFrame()
{
    UILayout layout;
    layout.windowWidth = 1280;
    layout.fontSize = 15;
    layout.transportHeight = 40;
    // The layout is captured by copy, because the returned function outlives this local.
    return [layout] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 40));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawTransportRow(layout);
        ImGui::End();
    };
}

TEST(MonitorGain, DoubleClickResetsToUnityAndSavesThePreferences)
{
    zktest::ImGuiHarness gui(ImVec2(1280, 720), 15.0f);
    const auto body = TransportBarFrame();
    // Four times unity, so a reset cannot pass unnoticed.
    liveMixEngine.monitorGain = 4.0f;
    gui.Frame(body);
    const zktest::DrawnItem* gain = gui.FindItem("##monitorTr");
    ASSERT_NE(gain, nullptr);
    const ImVec2 centre = gain->rect.GetCenter();
    // A frame with the mouse in place comes before the press, so that ImGui already knows the
    // control as hovered.
    gui.MoveMouse(centre);
    gui.Frame(body);
    // Each press and each release gets its own frame, so ImGui sees two separate clicks at one
    // spot and makes a double click of them.
    for (int i = 0; i < 2; i++) {
        gui.MouseButton(ImGuiMouseButton_Left, true);
        gui.Frame(body);
        gui.MouseButton(ImGuiMouseButton_Left, false);
        gui.Frame(body);
    }
    EXPECT_EQ(liveMixEngine.monitorGain.load(), 1.0f);
    // The file is read back from disk, which shows that the reset saved at once and did not wait
    // for the program to end.
    std::ifstream in(PrefsFilePath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("monitorGain=1.0000"), std::string::npos);
}

// A pixel is 50/75 dB here, less than the unity detent: a slow drag must still leave unity and
// come back to exactly 1.
TEST(MonitorGain, ASlowDragLeavesUnityAndReturnsToIt)
{
    zktest::ImGuiHarness gui(ImVec2(1280, 720), 15.0f);
    const auto body = TransportBarFrame();
    liveMixEngine.monitorGain = 1.0f;
    gui.Frame(body);
    const zktest::DrawnItem* gain = gui.FindItem("##monitorTr");
    ASSERT_NE(gain, nullptr);
    ImVec2 at = gain->rect.GetCenter();
    gui.MoveMouse(at);
    gui.Frame(body);
    gui.MouseButton(ImGuiMouseButton_Left, true);
    gui.Frame(body);
    // One pixel a frame: twelve of them make 12 × 50/75 = 8 dB. If each step started from the
    // snapped gain, every 0.67 dB would fall back to unity and the control would never move.
    for (int i = 0; i < 12; i++) {
        at.x += 1;
        gui.MoveMouse(at);
        gui.Frame(body);
    }
    EXPECT_NEAR(20 * std::log10(liveMixEngine.monitorGain.load()), 8.0f, 0.1f);
    for (int i = 0; i < 12; i++) {
        at.x -= 1;
        gui.MoveMouse(at);
        gui.Frame(body);
    }
    // Compared exactly: back at 0 dB the detent removes what rounding the twelve steps may have
    // left.
    EXPECT_EQ(liveMixEngine.monitorGain.load(), 1.0f);
    gui.MouseButton(ImGuiMouseButton_Left, false);
    gui.Frame(body);
}

TEST(Toolbar, LabelsReturnAfterFourFramesAndTheChainRowHasNoSingular)
{
    float e = 0.0f;
    int frames = 0;
    // The labels count as back once the expansion passes 0.55.
    while (e <= 0.55f) {
        e = StepToolbarExpansion(e, true, 1.0f / 60);
        frames++;
    }
    EXPECT_EQ(frames, 4);
    // An approach by fractions alone would stay just short of 1, so the last bit has to be closed
    // in one step.
    for (int i = 0; i < 40; i++) e = StepToolbarExpansion(e, true, 1.0f / 60);
    EXPECT_EQ(e, 1.0f);  // settles exactly
    EXPECT_EQ(ChainRowLabel("Door slam", 1), "Door slam, 1 events");

    AppState saved;
    // The toolbar is greyed only when the trace tab is open and a reading is valid; either one
    // alone leaves it usable.
    appState.activeTab = SideTab_Trace;
    appState.trace.valid = 0;
    EXPECT_FALSE(ToolbarDisabled());
    appState.trace.valid = 1;
    EXPECT_TRUE(ToolbarDisabled());
    appState.activeTab = SideTab_Events;
    EXPECT_FALSE(ToolbarDisabled());
    appState.trace.valid = 0;
}

TEST(Toolbar, AShapeButtonEventCarriesTheScenesKeywordsAndMarksTheProjectChanged)
{
    // The list starts empty, so the first event placed has index 0.
    activeProject.events.clear();
    appState.dirty = false;
    appState.playhead = 4.5f;
    std::strcpy(appState.activeSceneKeywords, "rain, night");
    const int index = PlaceShapeAtPlayhead(ShapeType_Spot);
    ASSERT_EQ(index, 0);
    EXPECT_STREQ(activeProject.events[0].keywords, "rain, night");
    EXPECT_EQ(activeProject.events[0].time, 4.5f);
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Spot);
    EXPECT_EQ(appState.selectedEvent, 0);
    EXPECT_TRUE(appState.dirty);
    // With no scene keywords, the next event must not inherit the text of the scene before.
    appState.activeSceneKeywords[0] = '\0';
    PlaceShapeAtPlayhead(ShapeType_Fill);
    EXPECT_STRNE(activeProject.events[1].keywords, "rain, night");
    // The events, the selection and the playhead are shared with other tests, so they are emptied
    // again.
    activeProject.events.clear();
    appState.selection.clear();
    appState.selectedEvent = -1;
    appState.playhead = 0;
}

TEST(BuildControls, GlowSettles)
{
    std::vector<Event> events(3);
    for (Event& e : events) e.locked = 1;
    EXPECT_EQ(CountLockedEvents(events), 3);

    // The glow reaches the rings on the first hovered frame and settles in about 25 frames.
    float glow = StepBuildGlow(0.0f, true, 1.0f / 60);
    EXPECT_GT(glow, 0.02f);
    // Starts at 1 because the step above was already the first hovered frame.
    int frames = 1;
    // Within 0.004 of full counts as settled.
    while (1.0f - glow > 0.004f) {
        glow = StepBuildGlow(glow, true, 1.0f / 60);
        frames++;
    }
    EXPECT_NEAR(frames, 25, 2);
}

TEST(Footer, StatusColoursFadeAndCounts)
{
    // A failure outranks missing sounds: the first text has both and is red, while missing sounds
    // alone are amber. The match on Error depends on its capital, so the lower-case text gets the
    // ordinary green. The alpha passed in is kept.
    EXPECT_EQ(StatusMessageColor("3 sounds missing, export failed", 200), IM_COL32(255, 120, 100, 200));
    EXPECT_EQ(StatusMessageColor("Error: no file", 200), IM_COL32(255, 120, 100, 200));
    EXPECT_EQ(StatusMessageColor("2 sounds missing", 200), IM_COL32(255, 200, 100, 200));
    EXPECT_EQ(StatusMessageColor("an error in lower case", 200), IM_COL32(180, 220, 180, 200));
    EXPECT_EQ(StatusMessageAlpha(5.0f), 200);
    // The message keeps its full 200 until its last half second and then fades evenly, so 0.25 s
    // left gives 100.
    EXPECT_EQ(StatusMessageAlpha(0.5f), 200);
    EXPECT_EQ(StatusMessageAlpha(0.25f), 100);
    EXPECT_EQ(StatusMessageAlpha(0.0f), 0);
    // Both rates are rounded to whole numbers, 23.976 to 24 and 44.1 to 44. The word events is
    // kept even for one.
    EXPECT_EQ(FooterCountsText(3, 48000, 23.976f), "3 events   48 kHz   24 fps");
    EXPECT_EQ(FooterCountsText(1, 44100, 25.0f), "1 events   44 kHz   25 fps");
    // The note after the counts tells the worst news only: anything that won't fit replaces the
    // folds. With neither, just the Esc hint follows while the delivery is being heard.
    EXPECT_EQ(FitSummaryText(12, 10, 2, 0, false), "12 \xE2\x86\x92 10, 2 folds");
    EXPECT_EQ(FitSummaryText(12, 10, 1, 0, false), "12 \xE2\x86\x92 10, 1 fold");
    EXPECT_EQ(FitSummaryText(12, 10, 2, 3, false), "12 \xE2\x86\x92 10, 3 won't fit");
    EXPECT_EQ(FitSummaryText(4, 4, 0, 0, true), "4 \xE2\x86\x92 4,  Esc");
}

}  // namespace
