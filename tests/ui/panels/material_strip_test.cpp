// The candidate's waveform strip: the load delay, a click that plays 20 s, a short drag that
// counts as a click, the zoom limits and the two right clicks.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <thread>

#include "audio/mix_engine.h"
#include "library/audition_player.h"
#include "library/material_search.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/material_strip.h"

namespace {

// Tests the strip on two levels: the fixture draws it over a real 30 s sound file, and StripView
// calls the zoom and right-click functions on a plain state without a window. In the fixture the
// candidate's path leads, through drawn frames, to the global audition state, and a started play
// shows as a length in frames in the mix engine. A test that needs the waveform first draws past
// the load delay with Frames and then waits in Loaded.
constexpr int kRate = 8000;

// Writes a mono 16-bit square wave and returns its path. The sign changes every 40 samples, which
// at 8000 Hz makes a 100 Hz tone; 30 s are 240000 samples.
std::string WriteTone(float seconds)
{
    const std::string path = (zktest::MakeScratchDir("strip") / "tone.wav").string();
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<float> samples(size_t(seconds * kRate));
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (i / 40) % 2 ? 0.5f : -0.5f;
    sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
    return path;
}

struct Strip : ::testing::Test {
    zktest::ImGuiHarness h;
    MaterialHit candidate;
    void SetUp() override
    {
        ResetAuditionState(auditionState);
        candidate.path = WriteTone(30.0f);
        candidate.duration = 30.0f;
        liveMixEngine.auditionLength.store(0);
    }
    void TearDown() override
    {
        // The jobs end first, so none is still at work when the state is cleared.
        StopAuditionJobs();
        ResetAuditionState(auditionState);
        liveMixEngine.auditionLength.store(0);
    }
    // The invisible button has the same rectangle as the strip and gives it an item for the mouse.
    // The returned function holds this fixture by pointer and must not outlive it.
    std::function<void()> Body()
    {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(500, 200));
            ImGui::Begin("search");
            ImGui::SetCursorScreenPos(ImVec2(50, 60));
            ImGui::InvisibleButton("##matwave", ImVec2(400, 40));
            DrawMaterialPreviewStrip(ImGui::GetWindowDrawList(), ImVec2(50, 60), ImVec2(400, 40), candidate);
            ImGui::End();
        };
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; i++) h.Frame(Body());
    }
    // Goes on drawing with a short sleep between frames, up to 2000 times, until the sound is
    // loaded.
    void Loaded()
    {
        for (int i = 0; i < 2000 && !auditionState.loaded; i++) {
            h.Frame(Body());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(auditionState.loaded);
    }
};

TEST_F(Strip, LoadsAfterTheSameSoundWasWantedFor012Seconds)
{
    Frames(7);  // about 0.1 s
    // During the delay the wanted sound is held only in pendingPath; path changes once the delay
    // is over.
    EXPECT_NE(auditionState.path, candidate.path);
    EXPECT_EQ(auditionState.pendingPath, candidate.path);
    Frames(2);  // past 0.12 s
    EXPECT_EQ(auditionState.path, candidate.path);
    // A short read may already be done by this frame, so the notice is expected only while
    // loading.
    if (!auditionState.loaded) EXPECT_NE(h.DrawnText().find("reading"), std::string::npos);
    Loaded();
    EXPECT_FLOAT_EQ(auditionState.viewStart, 0.0f);
    EXPECT_NEAR(auditionState.viewEnd, 30.0f, 0.01f);
}

TEST_F(Strip, AClickPlays20SecondsAndLeavesNoSelection)
{
    Frames(9);
    Loaded();
    h.Click(ImVec2(50 + 100, 80), Body());  // a quarter in: 7.5 s
    // From 7.5 s there are 22.5 s left, so the 20 s limit decides: 160000 frames.
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 20 * kRate);
    EXPECT_FALSE(AuditionHasSelection(auditionState));

    // A drag shorter than 1 % of the shown span is a click at its middle.
    auditionState.selectionStart = 5.0f;
    auditionState.selectionEnd = 5.2f;  // 0.67 % of 30 s
    // Cleared, so that the length left by the click above cannot pass for a new play.
    liveMixEngine.auditionLength.store(0);
    // The middle is 5.1 s with 24.9 s left, so again the full 20 s play; -1 marks no selection.
    FinishStripDrag(auditionState, candidate);
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 20 * kRate);
    EXPECT_FLOAT_EQ(auditionState.selectionStart, -1.0f);
}

TEST(StripView, ZoomLimitsAndRightClicks)
{
    AuditionState s;
    s.duration = 30.0f;
    s.viewEnd = 30.0f;
    // Far more steps than needed: the span must stop at 0.02 s and still contain the time zoomed
    // about.
    for (int i = 0; i < 100; i++) ZoomAuditionView(s, 12.0f, true);
    EXPECT_NEAR(s.viewEnd - s.viewStart, 0.02f, 1e-5f);
    EXPECT_LE(s.viewStart, 12.0f);
    EXPECT_GE(s.viewEnd, 12.0f);
    for (int i = 0; i < 100; i++) ZoomAuditionView(s, 12.0f, false);
    EXPECT_FLOAT_EQ(s.viewStart, 0.0f);
    EXPECT_FLOAT_EQ(s.viewEnd, 30.0f);

    ZoomAuditionView(s, 29.0f, true);  // stays inside the sound
    EXPECT_LE(s.viewEnd, 30.0f + 1e-4f);
    s.selectionStart = 3.0f;
    s.selectionEnd = 5.0f;
    RightClickStrip(s);
    EXPECT_FALSE(AuditionHasSelection(s));
    EXPECT_LT(s.viewEnd - s.viewStart, 30.0f);  // the first right click keeps the zoom
    // With no selection left to clear, the second right click shows the whole sound again.
    RightClickStrip(s);
    EXPECT_FLOAT_EQ(s.viewStart, 0.0f);
    EXPECT_FLOAT_EQ(s.viewEnd, 30.0f);

    AuditionState tiny;  // shorter than the smallest span
    tiny.duration = 0.01f;
    tiny.viewEnd = 0.01f;
    ZoomAuditionView(tiny, 0.005f, true);
    // The smallest span wins over the sound's length, so the view is twice as long as this 0.01 s
    // sound.
    EXPECT_FLOAT_EQ(tiny.viewEnd - tiny.viewStart, 0.02f);
}

}  // namespace
