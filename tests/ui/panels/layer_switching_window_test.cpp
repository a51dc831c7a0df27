// Switching a layer's sound from its row in the event list of the real program, driven with the
// window's own mouse: with two earlier sounds A and B and C playing, "Previous sound" stores C and
// plays B, then A; "Next sound" plays B, then C again; once more it asks for a new sound. Each click
// is one undo step and its job leaves the program idle again. The new sound is another sound of the
// library, and the history then ends with the sound the layer left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/every_frame_scope.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

namespace fs = std::filesystem;

LayerCandidate SoundOf(const fs::path& file)
{
    LayerCandidate c;
    c.name = file.stem().string();
    c.filepath = file.string();
    c.sourceDuration = 1.0f;
    return c;
}

TEST(LayerSwitchingWindow, PreviousAndNextBrowseTheHistoryAndNextAtItsEndAsksForANewSound)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    // Three knocks are a library: the new sound comes from it. The playing knock C lies outside it,
    // since the pick may land on the layer's own sound again (at a hundredth of its score), and a
    // sound outside the library cannot be picked.
    const fs::path scratch = zktest::MakeScratchDir("layer_switching_window"), knocks = scratch / "Knocks";
    fs::create_directories(knocks);
    fs::create_directories(scratch / "Placed");
    const fs::path a = knocks / "knock a.wav", b = knocks / "knock b.wav", c = scratch / "Placed" / "knock c.wav",
                   d = knocks / "knock d.wav";
    // Tones no other test of the run writes: the process's file registry finds a sound of the same
    // content written earlier (a dropped folder's 400 Hz step) as the same sound, at its first place.
    const double tones[] = {311.0, 419.0, 557.0, 613.0};
    int n = 0;
    for (const fs::path& f : {a, b, c, d}) {
        zktest::SoundSpec spec;
        spec.sample = zktest::Sine(tones[n++], 48000);
        zktest::WriteSound(f.string(), spec);
    }

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::ScanLibraryFolder(program, knocks, 3));
    ASSERT_TRUE(program.OnProgram([&] {
        for (SoundLibrary& l : libraryManager.libraries) l.enabled = l.folder == knocks.string();  // the knocks alone
    }));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Switch.zkproj", {{c, "knock", 0, 1.0f, 1.0f}}, 10.0f));
    ASSERT_TRUE(program.OnProgram([&] {
        // The layer's earlier sounds, as two earlier builds would have left them (kept in memory only).
        Layer& l = activeProject.layers[0];
        l.candidates = {SoundOf(a), SoundOf(b)};
        l.candidateIdx = -1;
        appState.activeTab = SideTab_Events;
        appState.selection = {0};
        appState.selectedEvent = 0;
        appState.expandedEvent = 0;
    }));
    zktest::DrawnItem row;
    ASSERT_TRUE(zktest::FindItemById(program, "##bk0", row)) << "the layer's row is not shown";

    struct Step {
        const char* button;
        const fs::path* plays;
        int32_t index;     // candidateIdx after
        size_t history;    // candidates after
    };
    const Step steps[] = {
        {"##bk0", &b, 1, 3}, {"##bk0", &a, 0, 3}, {"##fw0", &b, 1, 3}, {"##fw0", &c, 2, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.button) + " to " + s.plays->filename().string());
        size_t undo = 0;
        ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
        ASSERT_TRUE(zktest::ClickItemById(program, s.button));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 100000, 30));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] {
            const Layer& l = activeProject.layers[0];
            EXPECT_EQ(l.filepath, s.plays->string());
            EXPECT_EQ(l.candidateIdx, s.index);
            EXPECT_EQ(l.candidates.size(), s.history);
            EXPECT_EQ(UndoStackSize(), undo + 1);
        }));
    }

    // At the end of the history "Next sound" asks for a new sound: one undo step and a job.
    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    bool asked = false;
    zktest::EveryFrameScope watching(program, [&] {
        asked = asked || (appState.busyWork.busy.load() &&
                          std::string(appState.busyWork.label) == "Loading next sound\xE2\x80\xA6");
    });
    ASSERT_TRUE(zktest::ClickItemById(program, "##fw0"));
    ASSERT_TRUE(program.WaitUntil([&] { return asked && !appState.busyWork.busy.load(); }, 100000, 30))
        << "no new-sound job";
    program.EveryFrame(nullptr);
    // The new sound is another knock of the library, and the history ends with the one it left.
    ASSERT_TRUE(program.OnProgram([&] {
        const Layer& l = activeProject.layers[0];
        EXPECT_EQ(UndoStackSize(), undo + 1);
        EXPECT_NE(l.filepath, c.string()) << "the layer kept its sound";
        EXPECT_EQ(fs::path(l.filepath).parent_path(), knocks) << l.filepath;
        EXPECT_EQ(l.candidateIdx, -1);
        ASSERT_EQ(l.candidates.size(), 3u);
        EXPECT_EQ(l.candidates[2].filepath, c.string());
    }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
