// The inspector's mix row in the real program, on a project opened from disk with its sound
// rendered, driven with the window's own mouse: the gain drag lowers the event's gain and its
// voice's at once, the pitch drag sets the variation and unlocks the event (each drag is one undo
// step, as every inspector field's), and the bus button's menu moves the event to another bus and
// back to Auto.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

TEST(EventMixRowWindow, GainPitchAndBusMenuDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("event_mix_row_window");
    const fs::path door = zktest::WriteToneFile(scratch / "door.wav");

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Mix.zkproj", {{door, "knock", 0, 1.0f, 1.0f}}, 10.0f));
    size_t undo = 0;
    std::string bus1;
    ASSERT_TRUE(program.OnProgram([&] {
        Event& e = activeProject.events[0];
        e.locked = 1;
        e.gain = 1.0f;
        appState.activeTab = SideTab_Events;
        appState.selection = {0};
        appState.selectedEvent = 0;
        undo = UndoStackSize();
        bus1 = activeProject.trackLayout.busses[1].name;
    }));

    // Gain: 60 px to the left at 0.1 dB a pixel, about -6 dB, on the voice too.
    zktest::DrawnItem gain;
    ASSERT_TRUE(program.WaitForItem("##evgain", gain));
    ASSERT_TRUE(program.Drag(gain.rect.GetCenter().x, gain.rect.GetCenter().y, gain.rect.GetCenter().x - 60, gain.rect.GetCenter().y, 12));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& e = activeProject.events[0];
        EXPECT_NEAR(20.0f * std::log10(e.gain), -6.0f, 1.0f);
        ASSERT_EQ(liveMixEngine.voices.size(), 1u);
        EXPECT_FLOAT_EQ(liveMixEngine.voices[0].eventGain, e.gain) << "the voice did not take the gain";
        EXPECT_EQ(UndoStackSize(), undo + 1) << "the drag is not one undo step";
        EXPECT_EQ(e.locked, 1) << "the gain unlocked the event";
    }));

    // Pitch: 12 px to the right at 0.5 semitones a pixel, 6 of 24; the event is unlocked.
    zktest::DrawnItem pitch;
    ASSERT_TRUE(program.WaitForItem("##evpitch", pitch));
    ASSERT_TRUE(program.Drag(pitch.rect.GetCenter().x, pitch.rect.GetCenter().y, pitch.rect.GetCenter().x + 12, pitch.rect.GetCenter().y, 6));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& e = activeProject.events[0];
        EXPECT_NEAR(e.pitchVariation * 24.0f, 6.0f, 1.0f);
        EXPECT_EQ(e.locked, 0) << "the pitch left the event locked";
        EXPECT_EQ(UndoStackSize(), undo + 2);
    }));

    // The bus menu: the second bus, then Auto again.
    for (const std::string& item : {bus1, std::string("Auto")}) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(program.Click("##busmenu"));
        ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait)) << "no bus menu";
        zktest::DrawnItem choice;
        bool found = false;
        for (int i = 0; i < 30 && !found; i++) {
            for (const zktest::DrawnItem& it : program.Items())
                if (it.label.rfind(item, 0) == 0 && it.label != "##busmenu") {
                    choice = it;
                    found = true;
                }
            if (!found) program.Frames(1);
        }
        ASSERT_TRUE(found) << "no item " << item;
        ASSERT_TRUE(program.ClickAt(choice.rect.GetCenter().x, choice.rect.GetCenter().y));
        ASSERT_TRUE(program.Frames(3));
        ASSERT_TRUE(program.OnProgram([&] {
            const int32_t expect = item == "Auto" ? -1 : activeProject.trackLayout.busses[1].busId;
            EXPECT_EQ(activeProject.events[0].groupOverride, expect);
        }));
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
