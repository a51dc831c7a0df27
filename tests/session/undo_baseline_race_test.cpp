// The copies the first undo snapshot after an open or a whole build shares are made on the worker
// that made the project: the open's read while the UI thread goes on editing and snapshotting the
// project it replaces, the build's job while the UI thread draws the layers it writes. Each is
// handed over with the worker's result, and the edits after it undo and redo exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "build/build_fixture.h"
#include "build/build_requests.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/document_fixture.h"
#include "model/project_lock.h"
#include "model/project_test_util.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "session/project_open.h"

namespace fs = std::filesystem;

namespace {

class UndoBaselineRace : public zktest::DocumentTest {
protected:
    fs::path dir;
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        dir = zktest::MakeScratchDir("undo-baseline-race");
        libraryManager.libraries = {zktest::MakeBuildLibrary(40, "/undo-baseline-race")};
        for (int i = 0; i < 24; ++i)
            activeProject.events.push_back(
                zktest::MakeBuildEvent(i % 3 == 0 ? ShapeType_Fill : ShapeType_Spot, 0.5f * float(i), 2.0f, 0.5f, 0.6f));
        appState.projectSampleRate = 48000;
        liveMixEngine.sampleRate = 48000;
    }
    void TearDown() override
    {
        EndBusyWork();
        StopProjectOpens();
        ReleaseProjectLock();
        libraryManager.libraries.clear();
        appState.projectPath.clear();
        appState.lockPath.clear();
        appState.recentProjects.clear();
        zktest::DocumentTest::TearDown();
    }

    static void EndBusyWork() { zktest::EndBuildAsFramesWould(); }
};

TEST_F(UndoBaselineRace, EditsAfterAWholeBuildUndoToTheLayersItBuilt)
{
    Project& p = activeProject;
    PostRenderBuildCommand();
    TakeBuildRequest();
    ASSERT_TRUE(appState.busyWork.busy.load() && appState.busyWork.buildRunning);
    size_t drawn = 0;
    while (!appState.busyWork.finished.load()) {  // the frames draw the layers the build writes
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        for (const Layer& l : p.layers) drawn += l.name.size();
    }
    EndBusyWork();
    ASSERT_FALSE(p.layers.empty()) << drawn;
    const std::vector<Layer> built = p.layers;
    const std::vector<Event> builtEvents = p.events;

    PushUndo();  // a drag of one layer
    p.layers[p.layers.size() / 2].startTime += 0.25f;
    p.layers[p.layers.size() / 2].layerGain = 0.5f;
    const std::vector<Layer> edited = p.layers;
    Undo();
    EXPECT_TRUE(p.layers == built);
    EXPECT_TRUE(p.events == builtEvents);
    Redo();
    EXPECT_TRUE(p.layers == edited);
    Undo();
    Undo();  // the build itself
    EXPECT_TRUE(p.layers.empty());
    Redo();
    EXPECT_TRUE(p.layers == built);
}

TEST_F(UndoBaselineRace, EditsAfterAnOpenReadWhileTheOldProjectWasEditedUndoToTheOpenedProject)
{
    Project& p = activeProject;
    for (int i = 0; i < 400; i++) {
        Layer l = zktest::MakeLayer(i % 24, 0.5f * float(i % 24), 1.0f);
        l.name = "take " + std::to_string(i);
        l.filepath = "/undo-baseline-race/Metal_Hit_" + std::to_string(i % 40) + ".wav";
        l.layerGain = 0.25f + 0.001f * float(i);
        p.layers.push_back(l);
    }
    ASSERT_TRUE(SaveProject((dir / "Reel").string()));
    const std::string path = appState.projectPath;
    ASSERT_TRUE(StartProjectOpen(path, std::string(), false));
    // Meanwhile the open project goes on being edited, each edit with its snapshot.
    for (int i = 0; !TakeFinishedProjectOpen(); i++) {
        PushUndo();
        p.layers[size_t(i) % p.layers.size()].startTime += 0.125f;
        p.events[size_t(i) % p.events.size()].intensity[i % kCurvePoints] = 0.25f;
    }
    ASSERT_EQ(appState.projectPath, path);
    ASSERT_EQ(p.layers.size(), 400u);
    EndBusyWork();  // the load render the open started
    const std::vector<Layer> opened = p.layers;
    const std::vector<Event> openedEvents = p.events;

    PushUndo();
    p.events[3].time += 0.5f;
    for (Layer& l : p.layers)
        if (l.eventIdx == 3) l.startTime += 0.5f;
    const std::vector<Layer> edited = p.layers;
    Undo();
    EXPECT_TRUE(p.layers == opened);
    EXPECT_TRUE(p.events == openedEvents);
    Redo();
    EXPECT_TRUE(p.layers == edited);
}

}  // namespace
