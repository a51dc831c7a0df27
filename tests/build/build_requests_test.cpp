#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "model/busy_work.h"
#include "build/build_fixture.h"
#include "build/build_pass.h"
#include "build/build_requests.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/document_fixture.h"
#include "picture/video_player.h"
#include "render/build_job.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"

namespace {

using zktest::MakeBuildEvent;

class BuildRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetDocument();
        libraryManager.libraries = {zktest::MakeBuildLibrary(30, "/requests")};
        Project& p = activeProject;
        for (int i = 0; i < 3; ++i) p.events.push_back(MakeBuildEvent(ShapeType_Spot, 2.0f * (float)i, 1.0f, 0.5f, 0.6f));
        p.events[0].locked = 1;  // A locked, B and C not
        appState.statusMessage.clear();
    }
    void TearDown() override
    {
        WaitAndEnd();
        libraryManager.libraries.clear();
        traceRunning.store(false);
        exportState.exporting.store(false);
        zktest::ResetDocument();
    }

    // Lets the running job finish and runs the UI root's end of it.
    void WaitAndEnd()
    {
        BusyWorkState& bw = appState.busyWork;
        for (int i = 0; i < 2000 && bw.busy.load() && !bw.finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (bw.busy.load()) FinishBuildRequest(DriveBusyWork(BusyWorkClock() + 10.0));
    }
};

TEST_F(BuildRequests, PostingRules)
{
    BuildRequest& r = appState.buildRequest;
    EXPECT_STREQ(BuildButtonLabel(), "Build");
    ASSERT_TRUE(BuildButtonEnabled());
    PostBuildButton();
    EXPECT_EQ(r.kind, BuildRequest_ListedEvents);
    EXPECT_EQ(r.events, (std::vector<int32_t>{1, 2}));

    activeProject.events[0].locked = 0;
    PostBuildButton();
    EXPECT_EQ(r.kind, BuildRequest_BuildAll);

    // The last post before the take wins.
    PostRelayout();
    PostRebuildEvent(1);
    EXPECT_EQ(r.kind, BuildRequest_OneEvent);
    EXPECT_EQ(r.eventIndex, 1);

    for (Event& e : activeProject.events) e.locked = 1;
    r = BuildRequest();
    EXPECT_FALSE(BuildButtonEnabled());
    PostBuildButton();
    EXPECT_EQ(r.kind, BuildRequest_None);
    PostRenderBuildCommand();  // still re-renders
    EXPECT_EQ(r.kind, BuildRequest_BuildAll);

    r = BuildRequest();
    exportState.exporting.store(true);
    activeProject.events[1].locked = 0;
    EXPECT_FALSE(BuildButtonEnabled());
    PostRenderBuildCommand();
    EXPECT_EQ(r.kind, BuildRequest_None);
    exportState.exporting.store(false);
    traceRunning.store(true);
    EXPECT_FALSE(BuildButtonEnabled());
    traceRunning.store(false);

    PostListedEventsBuild({});
    EXPECT_EQ(r.kind, BuildRequest_None);
    appState.selection = {0, 2};
    activeProject.events[2].shape = ShapeType_Clip;
    PostRebuildSelection();
    EXPECT_EQ(r.kind, BuildRequest_ListedEvents);
    EXPECT_EQ(r.events, std::vector<int32_t>{0});
    EXPECT_EQ(activeProject.events[0].locked, 0);

    libraryManager.libraries.clear();
    EXPECT_STREQ(BuildButtonLabel(), "Add Sounds");
    EXPECT_FALSE(BuildButtonEnabled());
}

TEST_F(BuildRequests, ListedBuildRunsAndLocksEverything)
{
    appState.activeTab = SideTab_Trace;
    PostBuildButton();

    traceRunning.store(true);  // waits while the picture is read
    TakeBuildRequest();
    EXPECT_FALSE(appState.busyWork.busy.load());
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_ListedEvents);
    traceRunning.store(false);

    TakeBuildRequest();
    BusyWorkState& bw = appState.busyWork;
    ASSERT_TRUE(bw.busy.load());
    EXPECT_TRUE(bw.buildRunning);
    EXPECT_TRUE(bw.workerStarted);  // a build starts in the frame it is taken
    EXPECT_STREQ(bw.label, "Rebuilding\xE2\x80\xA6");
    EXPECT_EQ(bw.eventsTotal.load(), 2);
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_None);
    EXPECT_TRUE(appState.buildRequest.markAllBuilt);

    WaitAndEnd();
    EXPECT_FALSE(bw.busy.load());
    EXPECT_EQ(bw.eventsDone.load(), 2);
    for (const Event& e : activeProject.events) EXPECT_EQ(e.locked, 1);
    EXPECT_FALSE(appState.buildRequest.markAllBuilt);
    bool built[3] = {};
    for (const Layer& l : activeProject.layers) built[l.eventIdx] = true;
    EXPECT_FALSE(built[0]);
    EXPECT_TRUE(built[1] && built[2]);
}

// A full build replaces every layer: the block and section a right-click chose for the event
// menu are forgotten, so the menu's section retry cannot act on whatever layer takes that place.
TEST_F(BuildRequests, AFullBuildForgetsTheBlockTheMenuChose)
{
    for (Event& e : activeProject.events) e.locked = 0;
    ASSERT_TRUE(BuildButtonEnabled());
    PostBuildButton();
    ASSERT_EQ(appState.buildRequest.kind, BuildRequest_BuildAll);
    appState.contextLayerIndex = 2;  // as a right-click on a block's second section leaves them
    appState.contextSectionIndex = 1;
    TakeBuildRequest();
    ASSERT_TRUE(appState.busyWork.busy.load());
    EXPECT_EQ(appState.contextLayerIndex, -1);
    EXPECT_EQ(appState.contextSectionIndex, -1);
    WaitAndEnd();
}

// The transport counts the locked events every frame while a listed build runs on its worker.
class BuildRequestsRace : public BuildRequests {};

TEST_F(BuildRequestsRace, LockStatesAreReadWhileAListedBuildRuns)
{
    PostListedEventsBuild({0, 2});  // event 0 is locked: the build unlocks it
    TakeBuildRequest();
    BusyWorkState& bw = appState.busyWork;
    ASSERT_TRUE(bw.busy.load());
    volatile int lockedSeen = 0;
    while (bw.busy.load() && !bw.finished.load()) {
        for (const Event& e : activeProject.events) lockedSeen = lockedSeen + e.locked;
        lockedSeen = lockedSeen + (BuildButtonEnabled() ? 0 : 1);
    }
    WaitAndEnd();
    bool built[3] = {};
    for (const Layer& l : activeProject.layers) built[l.eventIdx] = true;
    EXPECT_TRUE(built[0] && built[2]);
    EXPECT_FALSE(built[1]);
    for (const Event& e : activeProject.events) EXPECT_EQ(e.locked, 1);
}

// The bus lanes and the event list read the layers under their lock every frame while a build's
// worker renders them and writes back what the render chose (flags, tuning, a fill's sections).
TEST_F(BuildRequestsRace, LayersAreReadWhileABuildRendersThem)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "all" : "listed");
        for (Event& e : activeProject.events) e.locked = 0;
        activeProject.events[0].locked = all ? 0 : 1;
        PostBuildButton();
        ASSERT_EQ(appState.buildRequest.kind, all ? BuildRequest_BuildAll : BuildRequest_ListedEvents);
        TakeBuildRequest();
        BusyWorkState& bw = appState.busyWork;
        ASSERT_TRUE(bw.busy.load());
        volatile size_t seen = 0;
        while (bw.busy.load() && !bw.finished.load()) {
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            for (const Layer& l : activeProject.layers)
                seen = seen + l.fillChunks.size() + size_t(l.auxFlag1 + l.auxFlag2) + l.filepath.size() +
                       size_t(l.pitchShift != 0.0f) + size_t(l.normGain != 0.0f);
        }
        WaitAndEnd();
        EXPECT_FALSE(activeProject.layers.empty());
    }
}

// The playhead clock moves the playhead every frame while a build runs (the transport plays on
// through a build); the worker reads it to keep the audio near it and seeks the engine to it at
// the end. A whole build and a listed one.
TEST_F(BuildRequestsRace, ThePlayheadMovesWhileABuildRuns)
{
    const struct {
        const char* name;
        void (*post)();
    } builds[] = {
        {"all", [] { activeProject.events[0].locked = 0; PostBuildButton(); }},
        {"listed", [] { PostListedEventsBuild({0, 2}); }},
    };
    for (const auto& build : builds) {
        SCOPED_TRACE(build.name);
        appState.playhead = 0.0f;
        build.post();
        TakeBuildRequest();
        BusyWorkState& bw = appState.busyWork;
        ASSERT_TRUE(bw.busy.load());
        while (bw.busy.load() && !bw.finished.load()) {
            appState.playhead = appState.playhead + 0.001f;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        WaitAndEnd();
        // The seek is to where the playhead was at the end, not where the build found it.
        EXPECT_NEAR(GetPlayPositionSeconds(liveMixEngine), appState.playhead, 0.25);
    }
}

TEST_F(BuildRequests, RelayoutWaitsAndIsDroppedBeforeAnyBuild)
{
    PostRelayout();
    appState.dirty = false;  // the poster's undo step
    exportState.exporting.store(true);
    TakeBuildRequest();
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_RelayoutOnly);
    exportState.exporting.store(false);
    TakeBuildRequest();
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_None);
    EXPECT_FALSE(appState.dirty);  // never built: nothing to lay out
}

TEST_F(BuildRequests, PlaceholderReports)
{
    const struct {
        bool library;
        int count;
        const char* text;
    } cases[] = {
        {true, 1, "Some files unreadable - 1 placeholder clip"},
        {true, 2, "Some files unreadable - 2 placeholder clips"},
        {false, 2, "No palette - 2 placeholder clips"},
    };
    for (const auto& c : cases) {
        if (!c.library) libraryManager.libraries.clear();
        activeProject.layers.clear();
        for (int i = 0; i < c.count; ++i) {
            Layer l;
            l.auxFlag1 = 1;
            activeProject.layers.push_back(l);
        }
        buildJobOutcome.Reset();
        NoteBuildJobEnd(activeProject, buildJobOutcome, false, true);  // the job counts them as it ends
        BusyFrameResult ended;
        ended.ended = true;
        FinishBuildRequest(ended);
        EXPECT_EQ(appState.statusMessage, c.text);
        EXPECT_FLOAT_EQ(appState.statusMessageTime, 8.0f);
    }
}

TEST_F(BuildRequests, FailedBuildLocksOnlyWhatItBuilt)
{
    Layer placeholder;
    placeholder.auxFlag1 = 1;
    activeProject.layers.push_back(placeholder);
    BusyWorkState& bw = appState.busyWork;
    buildJobOutcome.Reset();
    buildJobOutcome.NoteBuilt(1);  // B was built, C never reached
    appState.buildRequest.markAllBuilt = true;
    StartBusyWork("Rebuilding\xE2\x80\xA6", [] { throw std::runtime_error("disk gone"); }, true, -1.0f);
    bw.buildRunning = true;
    StartBusyWorker(bw);
    WaitAndEnd();
    EXPECT_EQ(appState.statusMessage,
              "Operation failed - disk gone. Your project is still open; save it before retrying.");
    EXPECT_FLOAT_EQ(appState.statusMessageTime, 12.0f);
    EXPECT_EQ(activeProject.events[1].locked, 1);
    EXPECT_EQ(activeProject.events[2].locked, 0);
    EXPECT_FALSE(appState.buildRequest.markAllBuilt);
}

TEST_F(BuildRequests, CancelledJobStopsBetweenEvents)
{
    const std::vector<SoundLibrary>& libraries = libraryManager.libraries;
    BuildJob job;
    job.kind = BuildRequest_ListedEvents;
    job.events = {1, 2, 9};  // an index past the end is skipped
    BusyWorkState busy;
    BuildJobOutcome outcome;
    RunBuildJob(activeProject, libraries, job, busy, outcome);
    EXPECT_TRUE(outcome.completed.load());
    EXPECT_EQ(outcome.Built(), (std::vector<int32_t>{1, 2}));

    BuildJobOutcome cancelled;
    busy.cancelRequested.store(true);
    job.kind = BuildRequest_BuildAll;
    job.fullRender = true;
    RunBuildJob(activeProject, libraries, job, busy, cancelled);
    EXPECT_FALSE(cancelled.completed.load());
    EXPECT_TRUE(cancelled.Built().empty());
}

}  // namespace
