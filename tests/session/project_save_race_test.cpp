// A quit does not wait for a running build: the quit prompt's Save, and the auto-save that a
// close signal or a lost audio device asks for, write the project on the UI thread while the
// build's worker swaps the layers and writes each render's results back into them under the
// layers lock. The save reads the layers under that lock too, and the events, which the build
// only reads: the pins it resolves come back to the UI thread when it has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/mix_engine.h"
#include "build/build_fixture.h"
#include "build/build_requests.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/auto_save.h"
#include "model/busy_work.h"
#include "model/document_fixture.h"
#include "model/file_registry.h"
#include "model/project_test_util.h"
#include "session/project_commands.h"
#include "support/sound_fixtures.h"
#include "ui/panels/file_commands.h"
#include "ui/panels/ui_root.h"

namespace fs = std::filesystem;

namespace {

class ProjectSaveRace : public zktest::DocumentTest {
protected:
    fs::path dir;
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        dir = zktest::MakeScratchDir("save-race");
        libraryManager.libraries = {zktest::MakeBuildLibrary(40, "/save-race")};
        for (int i = 0; i < 24; ++i)
            activeProject.events.push_back(
                zktest::MakeBuildEvent(i % 3 == 0 ? ShapeType_Fill : ShapeType_Spot, 0.5f * float(i), 2.0f, 0.5f, 0.6f));
        appState.projectSampleRate = 48000;
        liveMixEngine.sampleRate = 48000;
    }
    void TearDown() override
    {
        EndBuild();
        libraryManager.libraries.clear();
        appState.projectPath.clear();
        appState.lockPath.clear();
        appState.unsavedPrompt = 0;
        appState.quitAfterPrompt = false;
        appState.closeRequested = false;
        appState.recentProjects.clear();
        zktest::DocumentTest::TearDown();
    }

    // Lets the build finish and runs the frame's end of it.
    static void EndBuild()
    {
        BusyWorkState& bw = appState.busyWork;
        for (int i = 0; i < 6000 && bw.busy.load() && !bw.finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (bw.busy.load()) FinishBuildRequest(DriveBusyWork(BusyWorkClock() + 10.0));
    }

    // Starts a whole build as the Build key does; false when none started.
    static bool StartBuild()
    {
        PostRenderBuildCommand();
        TakeBuildRequest();
        return appState.busyWork.busy.load() && appState.busyWork.buildRunning;
    }
};

// The quit prompt's Save as the build starts, then auto-saves one after another until it ends;
// each must write the project.
TEST_F(ProjectSaveRace, SavesWhileABuildRendersTheLayers)
{
    const fs::path project = dir / "Race" / "Race.zkproj";
    ASSERT_TRUE(SaveProject(project.parent_path().string()));
    ASSERT_EQ(appState.projectPath, project.string());
    appState.dirty = true;
    ASSERT_TRUE(StartBuild());
    appState.closeRequested = true;  // the window's close button
    TakeCloseRequest();
    ASSERT_EQ(appState.unsavedPrompt, 1);
    const fs::file_time_type before = fs::last_write_time(project);
    AnswerUnsavedPromptSave();
    EXPECT_FALSE(appState.dirty) << appState.statusMessage;
    EXPECT_GE(fs::last_write_time(project), before);

    const BusyWorkState& bw = appState.busyWork;
    do {
        EXPECT_TRUE(AutoSaveProject(appState.projectPath));
    } while (bw.busy.load() && !bw.finished.load());
    EndBuild();
    EXPECT_FALSE(activeProject.layers.empty());
}

// Auto-saves one after another while the build moves a single pin into its event's list and builds
// a Contour of many pins whose files the registry knows at a new place; the events come out of the
// build with the list the layers were made from.
TEST_F(ProjectSaveRace, SavesWhileABuildResolvesTheEventsPins)
{
    const std::string moved = (dir / "moved.wav").string();
    zktest::SoundSpec spec;
    spec.sample = zktest::Sine(300.0, 48000);
    zktest::WriteSound(moved, spec);
    const std::string id = "5a7e5a7e5a7e5a7e";
    RegisterFile(GetFileRegistry(), {id, moved, 0, 0});

    Event single = zktest::MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, 0.5f, 0.6f);
    single.hasPinnedFile = 1;
    std::snprintf(single.pinnedFile, sizeof(single.pinnedFile), "%s", "/save-race/Metal_Hit_3.wav");
    activeProject.events.push_back(single);
    Event many = zktest::MakeBuildEvent(ShapeType_Contour, 3.0f, 2.0f, 0.5f, 0.6f);
    for (int k = 0; k < 160; ++k) {
        many.pinnedFiles.push_back("/gone/pin_" + std::to_string(k) + ".wav");
        many.pinnedFileIds.push_back(id);
    }
    many.hasPinnedFile = 1;
    activeProject.events.push_back(many);
    const size_t singleIndex = activeProject.events.size() - 2, manyIndex = singleIndex + 1;

    const fs::path project = dir / "Pins" / "Pins.zkproj";
    ASSERT_TRUE(SaveProject(project.parent_path().string()));
    appState.dirty = true;
    ASSERT_TRUE(StartBuild());
    const BusyWorkState& bw = appState.busyWork;
    do {
        EXPECT_TRUE(AutoSaveProject(appState.projectPath));
    } while (bw.busy.load() && !bw.finished.load());
    EndBuild();

    const Event& a = activeProject.events[singleIndex];
    EXPECT_EQ(a.pinnedFiles, std::vector<std::string>{"/save-race/Metal_Hit_3.wav"});
    const Event& b = activeProject.events[manyIndex];
    ASSERT_EQ(b.pinnedFiles.size(), 160u);
    for (const std::string& path : b.pinnedFiles) EXPECT_EQ(path, moved);
    int pinLayers = 0;
    for (const Layer& l : activeProject.layers) pinLayers += l.eventIdx == (int32_t)manyIndex && l.filepath == moved;
    EXPECT_GE(pinLayers, 160);
}

}  // namespace
