// Audio files dropped on the window, with WAVs written by libsndfile.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "audio/mix_engine.h"
#include "layout_fixture.h"
#include "library/audition_player.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "platform/drop_target.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/dropped_files.h"
#include "ui/panels/library_rows.h"

namespace {

// Frames of the file as sndfile-info counts them.
long SndfileFrames(const std::string& path)
{
    std::string out;
    // The unique_ptr closes the pipe with pclose on every return, and the single quotes keep a
    // path with spaces in one piece. If popen fails the pipe is null, the read loop is skipped and
    // the result is -1.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sndfile-info '" + path + "' 2>&1").c_str(), "r"), pclose);
    std::array<char, 512> buf;
    while (pipe && fgets(buf.data(), int(buf.size()), pipe.get())) out += buf.data();
    const size_t at = out.find("Frames");
    if (at == std::string::npos) return -1;
    // atol skips the blanks after the colon and stops at the first character that is not a digit.
    return std::atol(out.c_str() + out.find(':', at) + 1);
}

// Runs PlaceDroppedAudio without a window: Drop fills the queue in appState.dropState, and the
// call under test turns it into events or a library. The outcome depends on globals (the layout,
// the active tab, the selection, the playhead), so SetUp fixes a known starting point and TearDown
// puts back what a test may have changed.
class DroppedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetToDefaultBusses();
        dir = zktest::MakeScratchDir("drops").string();
        lastFrameLayout = UILayout();
        // With these sizes the tab panel covers x 600 to 1280 and y 32 to 302. The point (600,
        // 500) used below is therefore under the panel, and (900, 100) is inside it, over the
        // inspector.
        lastFrameLayout.windowWidth = 1280;
        lastFrameLayout.windowHeight = 720;
        lastFrameLayout.titleBarHeight = 32;
        lastFrameLayout.panelHeight = 270;
        lastFrameLayout.videoWidth = 600;
        lastFrameLayout.sidePanelWidth = 680;
        lastFrameLayout.inspectorWidth = 340;  // the events tab's inspector: x 600 to 940
        lastFrameLayout.eventListWidth = 340;
        // A playhead away from 0 tells an event placed at the playhead from one placed at the
        // start.
        appState.playhead = 2.0f;
        appState.activeTab = SideTab_Events;
        appState.dirty = false;
    }
    void TearDown() override
    {
        ResetMixEngine(liveMixEngine);
        zktest::ResetToDefaultBusses();
        appState.selection.clear();
        appState.selectedEvent = -1;
        appState.dropState = DropState();
        appState.busyWork.busy.store(false);
        // An Alt drop leaves the index of its Bed here; carried into the next test, it would point
        // into another project.
        appState.pendingBedLoad = -1;
        appState.playhead = 0;
        ResetAuditionState(auditionState);
        libraryManager.libraries.clear();
        libraryRows = LibraryRowsState();
    }
    std::string Wav(const std::string& name, long frames, int channels = 2)
    {
        zktest::SoundSpec spec;
        spec.channels = channels;
        spec.frames = frames;
        // The counter goes up before it is used, so the first file is a 237 Hz sine and the second
        // 274 Hz. gtest builds a new fixture object for each test, so a counter that was not
        // static would repeat these tones.
        spec.sample = zktest::Sine(200.0 + 37.0 * double(++made), 48000);  // every file its own content
        const std::string path = dir + "/" + name;
        zktest::WriteSound(path, spec);
        return path;
    }
    void Drop(std::vector<std::string> files, float x, float y, bool alt = false)
    {
        // The paths go straight into the queue without ApplyDrop; the last test calls that
        // function itself.
        appState.dropState.droppedAudioFiles = std::move(files);
        appState.dropState.dropPointX = x;
        appState.dropState.dropPointY = y;
        appState.dropState.dropAltHeld = alt;
    }
    std::string dir;
    static inline int made = 0;  // across tests too: the file registry remembers content
};

TEST_F(DroppedFiles, ThreeFilesBecomeThreeLockedSelectedClipsAsLongAsTheirFiles)
{
    // At 48000 frames a second these last 0.5 s, 1.5 s and 0.02 s; the second one is mono.
    const std::vector<std::string> files = {Wav("door.wav", 24000), Wav("step.wav", 72000, 1), Wav("tick.wav", 960)};
    auditionState.path = files[0];  // a region chosen in the audition player plays no part in a drop
    // If this region were used, door.wav would give a clip of 0.2 s instead of 0.5 s.
    auditionState.selectionStart = 0.1f;
    auditionState.selectionEnd = 0.3f;
    Drop(files, 600, 500);
    ASSERT_TRUE(PlaceDroppedAudio());
    const Project& p = activeProject;
    ASSERT_EQ(p.events.size(), 3u);
    // The expected lengths come from sndfile-info, so a mistake in the program's own reading of a
    // file cannot appear on both sides of the comparison.
    const float expected[] = {float(SndfileFrames(files[0])) / 48000, float(SndfileFrames(files[1])) / 48000,
                              float(SndfileFrames(files[2])) / 48000};  // the 20 ms tick too
    // If sndfile-info gave no frame count, SndfileFrames returned -1 and this fails too, which
    // tells that case from a wrong clip length.
    EXPECT_NEAR(expected[0], 0.5f, 1e-6);
    EXPECT_EQ(SndfileFrames(files[2]), 960);  // 20 ms
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(files[i]);
        const Event& e = p.events[i];
        EXPECT_EQ(e.shape, ShapeType_Clip);
        // The clips all start at the playhead, one above the other, not end to end.
        EXPECT_EQ(e.time, 2.0f);
        EXPECT_EQ(e.locked, 1);
        EXPECT_EQ(e.hasPinnedFile, 1);
        EXPECT_STREQ(e.pinnedFile, files[i].c_str());
        EXPECT_NEAR(e.duration, expected[i], 1e-4);
        EXPECT_EQ(e.clipSourceDuration, 0.0f);
    }
    EXPECT_EQ(appState.selection, (std::set<int32_t>{0, 1, 2}));
    // The selection holds all three clips, while selectedEvent names the last one placed.
    EXPECT_EQ(appState.selectedEvent, 2);
    EXPECT_TRUE(appState.dirty);
    EXPECT_GE(liveMixEngine.voices.size(), 3u);
    EXPECT_EQ(liveMixEngine.voicesReady.load(), 1);
    // The seek is counted in frames: 2 s at 48000 a second is frame 96000.
    EXPECT_EQ(liveMixEngine.pendingSeek.load(), 2 * 48000);
    EXPECT_TRUE(appState.dropState.droppedAudioFiles.empty());
}

TEST_F(DroppedFiles, WithAltOneBedAtThePlayheadOrTheSelectedBedsFiles)
{
    const std::vector<std::string> files = {Wav("rain.wav", 48000), Wav("wind.wav", 48000), Wav("hum.wav", 48000)};
    Drop(files, 600, 500, true);
    ASSERT_TRUE(PlaceDroppedAudio());
    ASSERT_EQ(activeProject.events.size(), 1u);
    // This refers into the events list, so it is read only before the second drop changes that
    // list.
    const Event& bed = activeProject.events[0];
    EXPECT_EQ(bed.shape, ShapeType_Bed);
    EXPECT_EQ(bed.time, 2.0f);
    EXPECT_EQ(bed.locked, 1);
    EXPECT_EQ(bed.pinnedFiles, files);
    EXPECT_EQ(appState.selectedEvent, 0);
    EXPECT_EQ(appState.pendingBedLoad, 0);
    EXPECT_FALSE(appState.dropState.dropAltHeld);

    // With exactly that Bed selected, a second Alt drop replaces its files.
    Drop({files[2]}, 600, 500, true);
    // The first drop left its Bed selected, which is what makes this a replacement; otherwise the
    // count below would be 2.
    ASSERT_TRUE(PlaceDroppedAudio());
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(activeProject.events[0].pinnedFiles, std::vector<std::string>{files[2]});
}

TEST_F(DroppedFiles, OnTheEventsPanelWithABedSelectedTheBedsFilesAreReplaced)
{
    const std::string first = Wav("a.wav", 48000), second = Wav("b.wav", 48000);
    Drop({first}, 600, 500, true);
    ASSERT_TRUE(PlaceDroppedAudio());
    // No Alt this time: x 900 lies between 600 and 940 and y 100 between 32 and 302, and the Bed
    // from the first drop is still selected.
    Drop({second}, 900, 100);  // over the tab panel, events tab, a Bed selected
    ASSERT_TRUE(PlaceDroppedAudio());
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(activeProject.events[0].pinnedFiles, std::vector<std::string>{second});

    // The same point with a Clip selected is no Bed zone: clips at the playhead.
    appState.selectedEvent = -1;
    Drop({second}, 900, 100);
    ASSERT_TRUE(PlaceDroppedAudio());
    // The new clip is appended behind the Bed, so it is the last event.
    EXPECT_EQ(activeProject.events.back().shape, ShapeType_Clip);
}

TEST_F(DroppedFiles, OnTheLibraryTabANewPaletteInRenameAndTheProjectUntouched)
{
    appState.activeTab = SideTab_Library;
    Drop({Wav("x.wav", 4800), Wav("y.wav", 4800)}, 900, 100);
    ASSERT_TRUE(PlaceDroppedAudio());
    ASSERT_EQ(libraryManager.libraries.size(), 1u);
    // Index 0 is the new library; its rename starts at once, with the present name in the buffer
    // to edit.
    EXPECT_EQ(libraryRows.renamingLibrary, 0);
    EXPECT_TRUE(libraryRows.libraryRenaming);
    EXPECT_EQ(libraryRows.selectedLibraries, std::vector<int32_t>{0});
    EXPECT_STREQ(libraryRows.libraryRenameBuffer, libraryManager.libraries[0].name.c_str());
    EXPECT_TRUE(activeProject.events.empty());
    EXPECT_FALSE(appState.dirty);

    // The library tab below the tab panel (over the timeline) is no library drop.
    Drop({Wav("z.wav", 4800)}, 900, 500);
    // At y 500 the drop is below the panel's lower edge at 302, so the place outweighs the active
    // tab and a clip is made.
    ASSERT_TRUE(PlaceDroppedAudio());
    EXPECT_EQ(libraryManager.libraries.size(), 1u);
    EXPECT_EQ(activeProject.events.size(), 1u);
}

TEST_F(DroppedFiles, ADropDuringABuildWaitsAndALongPathIsRefusedNotCut)
{
    const std::string good = Wav("good.wav", 4800);
    // No file is written under this name, so the status text has to show that the length was the
    // reason and not the missing file.
    const std::string longPath = dir + "/" + std::string(520, 'a') + ".wav";
    Drop({longPath, good}, 600, 500);
    appState.busyWork.busy.store(true);
    // While the busy flag is set the call returns false and leaves the whole queue in place, so it
    // can be made again later.
    EXPECT_FALSE(PlaceDroppedAudio());
    EXPECT_EQ(appState.dropState.droppedAudioFiles.size(), 2u);
    EXPECT_TRUE(activeProject.events.empty());
    appState.busyWork.busy.store(false);
    // There is no second Drop here: the kept queue is what gets placed. The long path stands first
    // in it, so one refused file must not stop the next.
    ASSERT_TRUE(PlaceDroppedAudio());
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_STREQ(activeProject.events[0].pinnedFile, good.c_str());
    EXPECT_NE(appState.statusMessage.find("too long"), std::string::npos);
}

// Whatever a drop holds that its place cannot take is said on one status line, file by file with
// the reason, and nothing is placed for it: a ten-byte ".wav", a text file, a WAV without sound.
TEST_F(DroppedFiles, FilesNothingTakesAreNamedAndNothingIsPlacedForThem)
{
    const std::string tiny = dir + "/tiny.wav";
    {
        // The inner block closes the stream, which writes the bytes out before the drop reads the
        // file.
        std::ofstream out(tiny, std::ios::binary);
        out << "0123456789";
    }
    const std::string notes = dir + "/notes.txt";
    {
        std::ofstream out(notes);
        out << "spotting notes\n";
    }
    const std::string silent = Wav("silent.wav", 0);
    const std::string good = Wav("good.wav", 4800);
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        size_t placed;
        const char* status;
    };
    // In the mixed case the line does not follow the order of the drop: notes.txt was dropped
    // second but is named first, then come the three .wav files in their dropped order.
    const Case cases[] = {
        {"a damaged wav alone", {tiny}, 0, "Dropped file not placed: tiny.wav (damaged or not audio)"},
        {"a text file alone", {notes}, 0, "Dropped file not placed: notes.txt (not audio, a video, a trace or a folder)"},
        {"mixed with a good file", {tiny, notes, good, silent, dir + "/gone.wav"}, 1,
         "4 dropped files not placed: notes.txt (not audio, a video, a trace or a folder), tiny.wav (damaged or not "
         "audio), silent.wav (holds no sound), gone.wav (not found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        activeProject.events.clear();
        appState.statusMessage.clear();
        // ApplyDrop takes the raw paths here, so refusals by kind of file are tested together with
        // those found on placing.
        ApplyDrop(appState.dropState, c.paths, 600, 500, false);
        PlaceDroppedAudio();
        ASSERT_EQ(activeProject.events.size(), c.placed);
        if (c.placed) EXPECT_STREQ(activeProject.events[0].pinnedFile, good.c_str());
        EXPECT_EQ(appState.statusMessage, c.status);
        // Both lists must be empty afterwards, or the next call would report or place the same
        // files again.
        EXPECT_TRUE(appState.dropState.refusedDrops.empty());
        EXPECT_TRUE(appState.dropState.droppedAudioFiles.empty());
    }
}

}  // namespace
