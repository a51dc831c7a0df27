// A Clip's offset timecode field in the inspector of the real program, driven with the window's
// own mouse and keys at 25 fps: a double click opens it for typing; Enter, or a click elsewhere,
// commits the typed timecode (clamped to the clip's length; letters are not taken; text that does
// not parse changes nothing); Escape leaves it without a commit and reaches nothing else; and a
// drag to the right takes half a frame per pixel off the offset, never below 0. Every change moves
// the clip's layer and voice so that the sync point stays where it was.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

namespace fs = std::filesystem;

struct ClipState {
    float offset = 0, layerStart = 0, voiceStart = 0;
    int32_t selected = -1;
};

ClipState ReadClip()
{
    ClipState s;
    s.offset = activeProject.events[0].syncOffset;
    s.layerStart = activeProject.layers[0].startTime;
    s.voiceStart = liveMixEngine.voices.empty() ? -1.0f : float(liveMixEngine.voices[0].rawStartTime);
    s.selected = appState.selectedEvent;
    return s;
}

TEST(ClipOffsetFieldWindow, TypingEnterEscapeFocusAndDragSetTheOffset)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("clip_offset_field_window");
    const fs::path hit = scratch / "hit.wav";
    zktest::SoundSpec spec;
    spec.frames = 3 * 48000;
    spec.sample = zktest::Sine(300.0, 48000);
    zktest::WriteSound(hit.string(), spec);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Offset.zkproj", {{hit, "hit", 0, 4.0f, 3.0f}}, 12.0f));

    using Input = std::function<void(zktest::ProgramDriver&, const ImRect&)>;
    // A double click, the text typed over the selected one, then the keys (none: a click
    // elsewhere takes the focus away).
    const auto typed = [](std::string text, std::vector<int> keys) -> Input {
        return [text, keys](zktest::ProgramDriver& p, const ImRect& field) {
            ASSERT_TRUE(p.ClickAt(field.GetCenter().x, field.GetCenter().y, 1, 2));
            ASSERT_TRUE(p.Frames(3));
            if (!text.empty()) ASSERT_TRUE(p.TypeText(text));
            ASSERT_TRUE(p.Frames(1));
            for (int key : keys) ASSERT_TRUE(p.PressKey(key));
            // A click on the empty bottom of the event list takes the focus away.
            if (keys.empty()) ASSERT_TRUE(p.ClickAt(field.GetCenter().x + 400, field.GetCenter().y - 40));
        };
    };
    struct Case {
        const char* name;
        Input input;
        float offset;  // after, from 0.5 s
    };
    const Case cases[] = {
        {"typed 00:00:01:00 and Enter", typed("00:00:01:00", {SDLK_RETURN}), 1.0f},
        {"typed and focus taken away", typed("00:00:00:05", {}), 0.2f},
        {"typed past the clip's length", typed("00:00:09:00", {SDLK_RETURN}), 3.0f},
        {"letters are not taken", typed("x0a0:0b0:01:1c0", {SDLK_RETURN}), 1.4f},
        {"an empty text changes nothing", typed("", {SDLK_BACKSPACE, SDLK_RETURN}), 0.5f},
        {"typed and Escape", typed("00:00:02:00", {SDLK_ESCAPE}), 0.5f},
        {"dragged 10 px right: 5 frames less", [](zktest::ProgramDriver& p, const ImRect& f) {
             ASSERT_TRUE(p.Drag(f.GetCenter().x, f.GetCenter().y, f.GetCenter().x + 10, f.GetCenter().y, 10));
         }, 0.3f},
        {"dragged far right stops at 0", [](zktest::ProgramDriver& p, const ImRect& f) {
             ASSERT_TRUE(p.Drag(f.GetCenter().x, f.GetCenter().y, f.GetCenter().x + 200, f.GetCenter().y, 10));
         }, 0.0f},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipState before;
        ASSERT_TRUE(program.OnProgram([&] {
            activeProject.fps = 25.0f;
            activeProject.dropFrame = 0;
            Event& e = activeProject.events[0];
            e.shape = ShapeType_Clip;
            e.syncOffset = 0.5f;
            std::snprintf(e.pinnedFile, sizeof e.pinnedFile, "%s", hit.string().c_str());
            appState.activeTab = SideTab_Events;
            appState.selection = {0};
            appState.selectedEvent = 0;
        }));
        zktest::DrawnItem field;
        ASSERT_TRUE(program.WaitForItem("##evoffTC", field)) << "no offset field";
        ASSERT_TRUE(program.OnProgram([&] { before = ReadClip(); }));
        c.input(program, field.rect);
        ASSERT_TRUE(program.Frames(3));
        ClipState after;
        ASSERT_TRUE(program.OnProgram([&] { after = ReadClip(); }));
        EXPECT_NEAR(after.offset, c.offset, 1e-4f);
        const float moved = after.offset - before.offset;
        EXPECT_NEAR(after.layerStart, before.layerStart - moved, 1e-4f) << "the layer did not keep the sync point";
        EXPECT_NEAR(after.voiceStart, before.voiceStart - moved, 1e-4f) << "the voice did not keep the sync point";
        EXPECT_EQ(after.selected, 0) << "the input also reached the selection";
        std::this_thread::sleep_for(std::chrono::milliseconds(350));  // the next double click is a new one
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
