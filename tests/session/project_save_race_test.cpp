// A Save (its key works while a build runs) writes the project on the UI thread while the build's
// worker rebuilds the layers and writes each render's results back into them under the layers
// lock: the save reads the layers under that lock too.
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
#include "model/project_test_util.h"
#include "session/project_commands.h"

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

// Saves (the Save command's own call, then an auto-save's) one after another while a whole build
// runs; each must finish and leave a project file that names the layers it read.
TEST_F(ProjectSaveRace, SavesWhileABuildRendersTheLayers)
{
    for (const bool autoSave : {false, true}) {
        SCOPED_TRACE(autoSave ? "auto-save" : "save");
        ASSERT_TRUE(StartBuild());
        const BusyWorkState& bw = appState.busyWork;
        int during = 0;
        while (bw.busy.load() && !bw.finished.load()) {
            const fs::path path = dir / (autoSave ? "Auto" : "Race");
            if (autoSave) {
                appState.projectPath = (path / "Auto.zkproj").string();
                EXPECT_TRUE(AutoSaveProject(appState.projectPath));
            } else {
                EXPECT_TRUE(SaveProject(path.string()));
            }
            during++;
        }
        EndBuild();
        EXPECT_GT(during, 0) << "the build ended before a save ran beside it";
        EXPECT_FALSE(activeProject.layers.empty());
    }
}

}  // namespace
