// A whole build hands the frame that takes its result copies of the events and layers as that
// frame leaves them (its pins written, every event it reached locked), so that the first edit's
// undo snapshot shares them instead of copying the project on the UI thread. The copies must agree
// with what the frame does, or they share nothing; and undo and redo must give back exactly the
// locks the build left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "base/job_step.h"
#include "build/build_fixture.h"
#include "build/build_requests.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/document_fixture.h"
#include "model/undo.h"
#include "render/build_job.h"

namespace {

constexpr int kEvents = 24;

std::atomic<int> stepsBeforeStop{0};

// The Cancel button, pressed while the build's worker is at its given step.
void StopAtStep(JobKind kind)
{
    if (kind == JobKind::Build && stepsBeforeStop.fetch_sub(1) == 1) appState.busyWork.cancelRequested.store(true);
}

class BuildEndUndo : public zktest::DocumentTest {
protected:
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        libraryManager.libraries = {zktest::MakeBuildLibrary(40, "/build-end-undo")};
        for (int i = 0; i < kEvents; ++i)
            activeProject.events.push_back(
                zktest::MakeBuildEvent(i % 3 == 0 ? ShapeType_Fill : ShapeType_Spot, 0.5f * float(i), 2.0f, 0.5f, 0.6f));
        appState.projectSampleRate = 48000;
        liveMixEngine.sampleRate = 48000;
    }
    void TearDown() override
    {
        EndBusyWork();
        jobStepHook.store(nullptr);
        libraryManager.libraries.clear();
        zktest::DocumentTest::TearDown();
    }

    static void EndBusyWork() { zktest::EndBuildAsFramesWould(); }
};

TEST_F(BuildEndUndo, TheFirstEditAfterAWholeBuildSharesTheEventsItLockedAndUndoesToThem)
{
    const struct {
        const char* name;
        int stopAfter;  // events built before the stop; 0: the build completes
    } cases[] = {{"completed", 0}, {"stopped", 10}};
    Project& p = activeProject;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearUndoHistory();
        p.layers.clear();
        for (Event& e : p.events) e.locked = 0;
        const std::vector<Event> before = p.events;
        stepsBeforeStop.store(c.stopAfter);
        jobStepHook.store(c.stopAfter > 0 ? &StopAtStep : nullptr);

        PostRenderBuildCommand();
        TakeBuildRequest();
        ASSERT_TRUE(appState.busyWork.busy.load() && appState.busyWork.buildRunning);
        while (!appState.busyWork.finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::vector<std::weak_ptr<const Event>> handed;
        {
            std::lock_guard<std::mutex> lock(buildJobOutcome.mutex);
            for (const auto& e : buildJobOutcome.layers.events) handed.push_back(e);
        }
        EndBusyWork();
        jobStepHook.store(nullptr);
        ASSERT_FALSE(p.layers.empty());
        for (int i = 0; i < kEvents; ++i)
            EXPECT_EQ(p.events[i].locked, c.stopAfter == 0 || i < c.stopAfter ? 1 : 0) << "event " << i;
        const std::vector<Event> built = p.events;
        const std::vector<Layer> builtLayers = p.layers;

        PushUndo();  // an edit of one event
        p.events[5].gain *= 0.5f;
        const std::vector<Event> edited = p.events;
        ASSERT_EQ(handed.size(), (size_t)kEvents);
        // Every event the build locked is the job's copy; those it never reached are still the
        // snapshot's before the build.
        for (int i = 0; i < kEvents; ++i)
            if (built[i].locked) EXPECT_FALSE(handed[i].expired()) << "event " << i << " was copied again";

        Undo();
        EXPECT_TRUE(p.events == built);
        EXPECT_TRUE(p.layers == builtLayers);
        Redo();
        EXPECT_TRUE(p.events == edited);
        Undo();
        Undo();  // the build itself
        EXPECT_TRUE(p.events == before);
        EXPECT_TRUE(p.layers.empty());
        Redo();
        EXPECT_TRUE(p.events == built);
        EXPECT_TRUE(p.layers == builtLayers);
    }
}

}  // namespace
