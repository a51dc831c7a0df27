// The material search's result keys and its preview strip in the real program, driven with the
// window's own mouse and keys: Down and Up move through the completions while they are open and
// through the results otherwise; the strip reads a result's sound only once it has been chosen
// for 0.12 s; the wheel zooms the strip about the pointer, a middle drag pans
// it, a left drag selects and plays the selection, a click plays from the clicked time, and right
// clicks clear the selection, then the zoom; a result dropped on the inspector is pinned to the
// selected event.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "imgui.h"
#include "library/audition_player.h"
#include "library/library_manager.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/project_settings.h"
#include "model/undo.h"
#include "support/every_frame_scope.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/quiet_start.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace fs = std::filesystem;

namespace {

constexpr double kWait = 30;
constexpr int kRate = 48000;
constexpr float kSeconds = 8.0f;

struct Strip {
    float viewStart = 0, viewEnd = 0, selStart = 0, selEnd = 0, duration = 0;
    int32_t playingFrames = 0;  // length of the audition that plays; 0 when none
    std::string path;
};

Strip ReadStrip(zktest::ProgramDriver& program)
{
    Strip s;
    program.OnProgram([&] {
        const AuditionState& a = auditionState;
        s.viewStart = a.viewStart;
        s.viewEnd = a.viewEnd;
        s.selStart = a.selectionStart;
        s.selEnd = a.selectionEnd;
        s.duration = a.duration;
        s.path = a.path;
        s.playingFrames = liveMixEngine.auditionLength.load();
    });
    return s;
}

int SelectedResult(zktest::ProgramDriver& program)
{
    int row = -1;
    program.OnProgram([&] { row = materialSearch.selectedResult; });
    return row;
}

TEST(MaterialStripWindow, KeysWheelDragsAndClicksDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path folder = zktest::MakeScratchDir("material_strip_window") / "Hits";
    fs::create_directories(folder);
    // Three different sounds: files of the same content are one sound to the program.
    const std::pair<const char*, double> sounds[] = {{"whooshzk one", 330.0}, {"whooshzk two", 440.0}, {"whooshzk three", 550.0}};
    for (const auto& [name, hz] : sounds) {
        zktest::SoundSpec spec;
        spec.frames = long(kSeconds * kRate);
        spec.sample = zktest::Sine(hz, kRate);
        zktest::WriteSound((folder / (std::string(name) + ".wav")).string(), spec);
    }

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(zktest::ScanLibraryFolder(program, folder, 3)) << "the scan of the library";
    ASSERT_TRUE(program.OnProgram([] {
        appState.activeTab = SideTab_Events;
        libraryManager.keywordIndex = {{"whooshzk", "Whooshzk", 9}, {"whooshzq", "Whooshzq", 4}, {"wind", "Wind", 3}};
    }));
    ImRect face;
    ASSERT_TRUE(zktest::FindDrawnText(program, "MATERIAL", face, true));
    ASSERT_TRUE(program.ClickAt(face.GetCenter().x, face.GetCenter().y));
    ASSERT_TRUE(program.WaitUntil([] { return appState.materialFace; }, 30, kWait));
    ASSERT_TRUE(program.Frames(2));

    // Typing opens the completions of the word over three results (a word no other library of
    // the run holds): Down and Up are theirs, and the results keep their row; once Escape has
    // closed them, Down moves to the next result.
    ASSERT_TRUE(program.TypeText("whooshz"));
    ASSERT_TRUE(program.WaitUntil([] { return materialSearch.results.size() == 3; }, 30, kWait))
        << "the three sounds are found";
    ASSERT_TRUE(zktest::WaitForDrawnText(program, "Whooshzq", 10)) << "the completions show";
    ASSERT_EQ(SelectedResult(program), 0);
    ASSERT_TRUE(program.PressKey(SDLK_DOWN));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(SelectedResult(program), 0) << "the Down meant for the completions moved the results";
    ASSERT_TRUE(program.PressKey(SDLK_UP));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_FALSE(zktest::ShowsText(program, "Whooshzq")) << "Escape closes the completions";
    // Each frame's GUI time, result and the sound whose overview is read: passing over the second
    // result for a few frames reads nothing of it; staying on it reads it, 0.12 s after it was
    // reached.
    struct Sample {
        double time;
        int32_t result;
        bool readsSecond;
    };
    std::vector<Sample> samples;
    std::string second;
    ASSERT_TRUE(program.OnProgram([&] { second = materialSearch.results[1].path; }));
    ASSERT_TRUE(program.WaitUntil([] { return auditionState.path == materialSearch.results[0].path; }, 120, kWait))
        << "the first result is read";
    zktest::EveryFrameScope recording(program, [&] {
        samples.push_back({ImGui::GetTime(), materialSearch.selectedResult, auditionState.path == second});
    });
    ASSERT_TRUE(program.PressKey(SDLK_DOWN));
    ASSERT_TRUE(program.PressKey(SDLK_UP));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(SelectedResult(program), 0);
    // A while on the first result (where a slow frame held the second one long enough to read it,
    // the first is read again): coming back to the second result later counts from then.
    double back = 0;
    ASSERT_TRUE(program.OnProgram([&] { back = ImGui::GetTime(); }));
    ASSERT_TRUE(program.WaitUntil([&] { return auditionState.path != second && ImGui::GetTime() > back + 0.2; }, 600, kWait));
    size_t passedOver = 0;  // the samples are the program thread's until the recording stops
    ASSERT_TRUE(program.OnProgram([&] { passedOver = samples.size(); }));
    ASSERT_TRUE(program.PressKey(SDLK_DOWN));
    ASSERT_TRUE(program.WaitUntil([&] { return auditionState.path == second; }, 120, kWait)) << "staying reads the sound";
    ASSERT_TRUE(program.PressKey(SDLK_UP));
    ASSERT_TRUE(program.Frames(2));
    program.EveryFrame(nullptr);
    {
        // The stretch over which the second result was chosen, from the samples from..to.
        auto stretch = [&](size_t from, size_t to, double& reached, double& left, double& read) {
            reached = left = read = -1;
            for (size_t i = from; i < to; i++) {
                const Sample& x = samples[i];
                if (x.result == 1 && reached < 0) reached = x.time;
                if (x.result != 1 && reached >= 0 && left < 0) left = x.time;
                if (x.readsSecond && read < 0) read = x.time;
            }
        };
        double reached, left, read;
        stretch(0, passedOver, reached, left, read);
        ASSERT_GE(reached, 0) << "Down did not move to the second result";
        ASSERT_GE(left, 0);
        if (left - reached < 0.1)  // a slow frame may hold the result longer than that: nothing to judge then
            EXPECT_LT(read, 0) << "passing over the result for " << left - reached << " s read its sound";
        stretch(passedOver, samples.size(), reached, left, read);
        ASSERT_GE(reached, 0);
        ASSERT_GE(read, 0);
        EXPECT_GT(read - reached, 0.12) << "the sound was read before it had been chosen for 0.12 s";
    }

    // The strip of the first result reads its overview, then shows the whole sound.
    zktest::DrawnItem wave;
    ASSERT_TRUE(zktest::FindItemById(program, "##matwave", wave));
    ASSERT_TRUE(program.WaitUntil([] { return auditionState.loaded && auditionState.viewEnd > 0; }, 600, kWait))
        << "the overview of the first result";
    Strip s = ReadStrip(program);
    ASSERT_NEAR(s.duration, kSeconds, 0.01f);
    ASSERT_FLOAT_EQ(s.viewStart, 0.0f);
    ASSERT_NEAR(s.viewEnd, kSeconds, 0.01f);
    const float left = wave.rect.Min.x, width = wave.rect.GetWidth(), y = wave.rect.GetCenter().y;
    auto xAt = [&](float t, const Strip& st) { return left + (t - st.viewStart) / (st.viewEnd - st.viewStart) * width; };

    // The wheel zooms about the time under the pointer; the panel does not scroll under it.
    const float quarter = left + width / 4;
    ASSERT_TRUE(program.Wheel(quarter, y, 1));
    s = ReadStrip(program);
    EXPECT_NEAR(s.viewEnd - s.viewStart, kSeconds * 0.78f, 0.01f);
    EXPECT_NEAR(s.viewStart + (quarter - left) / width * (s.viewEnd - s.viewStart), kSeconds / 4, 0.05f)
        << "the time under the pointer stays under it";
    zktest::DrawnItem waveNow;
    ASSERT_TRUE(zktest::FindItemById(program, "##matwave", waveNow));
    EXPECT_FLOAT_EQ(waveNow.rect.Min.y, wave.rect.Min.y) << "the wheel also scrolled the panel";
    EXPECT_TRUE(zktest::ShowsText(program, "\xE2\x80\x93")) << "the range label";

    // A middle drag pans by the pointer's way, the span kept.
    const Strip beforePan = ReadStrip(program);
    ASSERT_TRUE(program.Drag(left + width / 2, y, left + width / 4, y, 8, SDL_BUTTON_MIDDLE));
    s = ReadStrip(program);
    EXPECT_NEAR(s.viewEnd - s.viewStart, beforePan.viewEnd - beforePan.viewStart, 0.001f);
    EXPECT_GT(s.viewStart, beforePan.viewStart + 0.5f) << "dragged left, later time comes into view";
    EXPECT_FLOAT_EQ(s.selStart, -1.0f) << "a middle drag selects nothing";

    // A left drag selects the stretch under it and plays it.
    const Strip view = s;
    const float t0 = view.viewStart + 0.2f * (view.viewEnd - view.viewStart);
    const float t1 = view.viewStart + 0.5f * (view.viewEnd - view.viewStart);
    ASSERT_TRUE(program.Drag(xAt(t0, view), y, xAt(t1, view), y));
    s = ReadStrip(program);
    EXPECT_NEAR(s.selStart, t0, 0.05f);
    EXPECT_NEAR(s.selEnd, t1, 0.05f);
    EXPECT_NEAR(s.playingFrames, (t1 - t0) * kRate, 0.05f * kRate) << "the selection plays";

    // Right clicks: the first clears the selection only, the second shows the whole sound again.
    ASSERT_TRUE(program.ClickAt(xAt(t0, view), y, SDL_BUTTON_RIGHT));
    ASSERT_TRUE(program.Frames(2));
    s = ReadStrip(program);
    EXPECT_FLOAT_EQ(s.selStart, -1.0f);
    EXPECT_NEAR(s.viewStart, view.viewStart, 0.001f) << "the zoom stays";
    ASSERT_TRUE(program.ClickAt(xAt(t0, view), y, SDL_BUTTON_RIGHT));
    ASSERT_TRUE(program.Frames(2));
    s = ReadStrip(program);
    EXPECT_FLOAT_EQ(s.viewStart, 0.0f);
    EXPECT_NEAR(s.viewEnd, kSeconds, 0.01f);

    // A click plays from the clicked time to the end and leaves no selection.
    ASSERT_TRUE(program.ClickAt(left + width / 4, y));
    ASSERT_TRUE(program.Frames(2));
    s = ReadStrip(program);
    EXPECT_FLOAT_EQ(s.selStart, -1.0f);
    EXPECT_FLOAT_EQ(s.selEnd, -1.0f);
    EXPECT_NEAR(s.playingFrames, kSeconds * 0.75f * kRate, 0.05f * kRate) << "from a quarter of the sound";

    // A result dragged onto the inspector is pinned to the selected event, one undo step.
    ASSERT_TRUE(program.OnProgram([] {
        int32_t k;
        {
            ScopedEventEdit edit;
            k = AddEvent(activeProject, 1.0f, ShapeType_Spot, 0.3f);
        }
        std::snprintf(activeProject.events[size_t(k)].keywords, sizeof(Event::keywords), "%s", "whooshzk");
        appState.selection = {k};
        appState.selectedEvent = k;
    }));
    ASSERT_TRUE(program.WaitUntil([] { return materialSearch.results.size() == 3; }, 30, kWait));
    zktest::DrawnItem row, inspector;
    ASSERT_TRUE(zktest::FindItemById(program, "##fh1", row));
    for (const zktest::DrawnItem& i : program.Items())
        if (i.label.find("##inspector") != std::string::npos && i.label.find("##inspscroll") == std::string::npos) inspector = i;
    ASSERT_GT(inspector.rect.GetWidth(), 0.0f) << "the inspector";
    std::string dragged;
    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        dragged = materialSearch.results[1].path;
        undo = UndoStackSize();
    }));
    ASSERT_TRUE(program.Drag(row.rect.GetCenter().x, row.rect.GetCenter().y, inspector.rect.GetCenter().x,
                             inspector.rect.GetCenter().y, 12));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] { EXPECT_EQ(UndoStackSize(), undo + 1); }));

    // The event's build runs behind the busy overlay (the event is the build's until it ends);
    // then Escape leaves the face.
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 100000, kWait));
    ASSERT_TRUE(program.OnProgram(
        [&] { EXPECT_TRUE(EventPinsFile(activeProject.events[0], dragged)) << "the dropped sound is pinned"; }));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    EXPECT_TRUE(program.WaitUntil([] { return !appState.materialFace; }, 10, kWait));
}

}  // namespace
