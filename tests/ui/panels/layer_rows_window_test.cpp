// An event's layer rows in the event list of the real program, on a project opened from disk with
// its sound rendered, driven with the window's own mouse: the mute button mutes the layer and its
// voice in one undo step and unmutes it, the name plays the layer alone and a second click ends
// that (the transport plays on), Like pins the sound to the event, Ban silences every layer of that
// sound in the project (and unpins it), and Like again unbans it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/mix_engine.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/project_settings.h"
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

bool VoiceMuted(int32_t layer)
{
    for (const MixVoice& v : liveMixEngine.voices)
        if (v.layerIndex == layer) return v.muted;
    ADD_FAILURE() << "no voice of layer " << layer;
    return false;
}

TEST(LayerRowsWindow, MuteAuditionLikeAndBanDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("layer_rows_window");
    const fs::path door = scratch / "door.wav", wind = scratch / "wind.wav";
    zktest::SoundSpec spec;
    spec.sample = zktest::Sine(220.0, 48000);
    zktest::WriteSound(door.string(), spec);
    spec.frames = 3 * 48000;
    spec.sample = zktest::Noise(0.3);
    zktest::WriteSound(wind.string(), spec);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // Two knocks on the same door sound, a wind; the first knock's row expanded.
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Rows.zkproj",
                                         {{door, "knock", 0, 1.0f, 1.0f}, {door, "slam", 0, 3.0f, 1.0f}, {wind, "wind", 1, 5.0f, 3.0f}},
                                         12.0f))
        << "the project opens and its sound is rendered";
    ASSERT_TRUE(program.OnProgram([] {
        appState.activeTab = SideTab_Events;
        appState.selection = {0};
        appState.selectedEvent = 0;
        appState.expandedEvent = 0;
    }));
    zktest::DrawnItem mute;
    ASSERT_TRUE(zktest::FindItemById(program, "##mu0", mute)) << "the first knock's layer row is not shown";
    size_t undo = 0;
    uint32_t generation = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        undo = UndoStackSize();
        generation = activeProject.muteGeneration;
    }));

    // Mute, then unmute: the layer and its voice, one undo step each.
    for (bool muted : {true, false}) {
        ASSERT_TRUE(zktest::ClickItemById(program, "##mu0"));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] {
            EXPECT_EQ(activeProject.layers[0].muted, muted);
            EXPECT_EQ(VoiceMuted(0), muted);
            EXPECT_FALSE(VoiceMuted(1)) << "the other knock's voice";
        }));
    }
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(UndoStackSize(), undo + 2);
        EXPECT_EQ(activeProject.muteGeneration, generation + 2);
    }));

    // The name auditions the layer alone from its start; the second click ends the solo only.
    ASSERT_TRUE(zktest::ClickItemById(program, "door##nm"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.auditionLayer == 0; }, 10, kWait)) << "no audition";
    ASSERT_TRUE(program.OnProgram([] {
        const int32_t solo = liveMixEngine.soloVoice;
        ASSERT_GE(solo, 0);
        EXPECT_EQ(liveMixEngine.voices[size_t(solo)].layerIndex, 0);
        EXPECT_TRUE(appState.playing);
    }));
    ASSERT_TRUE(zktest::ClickItemById(program, "door##nm"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(appState.auditionLayer, -1);
        EXPECT_EQ(int32_t(liveMixEngine.soloVoice), -1);
        EXPECT_TRUE(appState.playing) << "ending the audition stopped the transport";
        appState.playing = false;
        liveMixEngine.playing.store(0);
    }));

    // Like pins the door to the event; Ban unpins it and silences both knocks (the same sound);
    // Like again unbans it and unmutes the clicked layer. Ban once more, then the banned row's
    // Unban: the sound is free and only the clicked layer plays again. The event list's weight
    // spread of each knock follows its unmuted layers at once.
    struct Step {
        const char* button;
        bool pinned, banned, muted0, muted1;
        int spread0, spread1;  // weight values the list shows for the two knocks
    };
    for (const Step& step :
         {Step{"##up0", true, false, false, false, 1, 1}, Step{"##dn0", false, true, true, true, 0, 0},
          Step{"##up0", true, false, false, true, 1, 0}, Step{"##dn0", false, true, true, true, 0, 0},
          Step{"##dn0", false, false, false, true, 1, 0}}) {
        SCOPED_TRACE(step.button);
        ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
        ASSERT_TRUE(zktest::ClickItemById(program, step.button));
        ASSERT_TRUE(program.Frames(3));
        ASSERT_TRUE(program.OnProgram([&] {
            const Project& p = activeProject;
            EXPECT_EQ(EventPinsFile(p.events[0], p.layers[0].filepath), step.pinned);
            EXPECT_EQ(IsSoundBanned(p, p.layers[0].filepath), step.banned);
            EXPECT_EQ(VoiceMuted(0), step.muted0);
            EXPECT_EQ(VoiceMuted(1), step.muted1);
            EXPECT_FALSE(VoiceMuted(2)) << "the wind";
            EXPECT_EQ(UndoStackSize(), undo + 1);
            ASSERT_GE(appState.eventWeightQuantileCounts.size(), 2u);
            EXPECT_EQ(appState.eventWeightQuantileCounts[0], step.spread0);
            EXPECT_EQ(appState.eventWeightQuantileCounts[1], step.spread1);
        }));
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
