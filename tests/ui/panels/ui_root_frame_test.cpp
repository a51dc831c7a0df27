// The order of the UI root's frame and the work it launches: the library folder queue waits for
// the third frame, dropped folders live one frame unless the save-palette screen shows, pending bed
// loads and finished variations are taken when the program is free, the trace's worker is released,
// and nothing held through busy work clicks after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "model/busy_work.h"
#include "ui/shell/command_ids.h"
#include "platform/main_window.h"
#include "platform/shell_hooks.h"
#include "build/build_requests.h"
#include "export/delivery_preview.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "presets/preset_lists.h"
#include "presets/variations_export.h"
#include "support/imgui_harness.h"
#include "ui/panels/library_tab.h"
#include "ui/panels/ui_root.h"
#include "session/pending_work.h"

namespace {

class UiRootFrame : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override
    {
        JoinBusyWorker(appState.busyWork);
        Reset();
    }
    static void Reset()
    {
        AppState& s = appState;
        s.busyWork.busy.store(false);
        s.busyWork.finished.store(false);
        s.busyWork.job = nullptr;
        s.busyWork.workerStarted = false;
        s.statusMessage.clear();
        s.activeTab = SideTab_Events;
        s.dropState.droppedFolders.clear();
        libraryPanel.paletteSaveMode = false;
        exportState.exporting.store(false);
        traceRunning.store(false);
        appState.pendingBedLoad = -1;
        s.deferredRebuild.store(0);
        s.pendingReconformPath.clear();
        activeProject.events.clear();
        shellHooks = ShellHooks{};
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; i++) gui.Frame(DrawUI);
    }
    zktest::ImGuiHarness gui;
};

TEST_F(UiRootFrame, LibraryFoldersQueuedAtStartUpWaitForTheThirdFrame)
{
    uiWarmupFrames = 0;
    PendingLibraryFolders = {{"/no/such/library/folder"}};
    Frames(2);
    EXPECT_EQ(PendingLibraryFolders.size(), 1u);
    Frames(1);
    EXPECT_TRUE(PendingLibraryFolders.empty());
}

TEST_F(UiRootFrame, DroppedFoldersWaitOnlyWhileThePaletteScreenShows)
{
    Frames(1);
    appState.dropState.droppedFolders = {"/drop/a"};
    appState.activeTab = SideTab_Library;
    libraryPanel.paletteSaveMode = true;
    Frames(2);
    EXPECT_EQ(appState.dropState.droppedFolders.size(), 1u);
    appState.activeTab = SideTab_Events;
    Frames(1);
    EXPECT_TRUE(appState.dropState.droppedFolders.empty()) << "offered for one frame";
}

TEST_F(UiRootFrame, BedLoadsAndVariationResultsWaitUntilTheProgramIsFree)
{
    activeProject.events.assign(2, Event{});
    activeProject.events[1].shape = ShapeType_Bed;
    appState.pendingBedLoad = 1;
    exportState.exporting.store(true);
    LaunchPendingWork();
    EXPECT_EQ(appState.pendingBedLoad, 1) << "waits for the export";
    exportState.exporting.store(false);
    LaunchPendingWork();
    EXPECT_EQ(appState.pendingBedLoad, -1);
    BusyWorkState& bw = appState.busyWork;
    ASSERT_TRUE(bw.busy.load());
    EXPECT_STREQ(bw.label, "Loading bed\xE2\x80\xA6");
    EXPECT_FALSE(bw.cancellable);
    EXPECT_LT(bw.progress.load(), 0.0f);

}

// Requests posted while an export runs wait in their slots and start, one at a time, once it
// has ended; none is dropped.
TEST_F(UiRootFrame, RequestsPostedDuringAnExportWaitAndStartOnceItEnds)
{
    AppState& s = appState;
    BusyWorkState& bw = s.busyWork;
    const struct {
        const char* name;
        std::function<void()> post;
        std::function<bool()> waiting;
        const char* label;
    } cases[] = {
        {"cache rebuild", [&] { s.deferredRebuild.store(1); }, [&] { return s.deferredRebuild.load() != 0; },
         "Updating audio\xE2\x80\xA6"},
        {"variations", [&] { variationExport.pending = true; s.varCount = 3; }, [] { return variationExport.pending; },
         "Rendering 3 variations\xE2\x80\xA6"},
        {"reconform", [&] { s.pendingReconformPath = "/no/such/session.txt"; },
         [&] { return !s.pendingReconformPath.empty(); }, "Reading AAF\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        exportState.exporting.store(true);
        c.post();
        gui.Frame([] { RunFrameIntake(); });
        EXPECT_TRUE(c.waiting()) << c.name << " waits for the export";
        EXPECT_FALSE(bw.busy.load()) << c.name;
        exportState.exporting.store(false);
        gui.Frame([] { RunFrameIntake(); });
        EXPECT_FALSE(c.waiting()) << c.name;
        ASSERT_TRUE(bw.busy.load()) << c.name << " starts once the export has ended";
        EXPECT_STREQ(bw.label, c.label);
        Reset();
    }
    variationExport.pending = false;
}

// The frame takes its launches before the build request: a cache rebuild an edit asked for runs
// first and a build posted in the same frame waits for it; a relayout fits the delivery preview
// again.
TEST_F(UiRootFrame, ACacheRebuildGoesBeforeABuildOfTheSameFrameAndARelayoutRefitsThePreview)
{
    AppState& s = appState;
    s.deferredRebuild.store(1);
    s.buildRequest.kind = BuildRequest_BuildAll;
    gui.Frame([] { RunFrameIntake(); });
    EXPECT_STREQ(s.busyWork.label, "Updating audio\xE2\x80\xA6");
    EXPECT_EQ(s.buildRequest.kind, BuildRequest_BuildAll) << "the build waits";
    Reset();
    s.buildRequest = BuildRequest();

    activeProject.events.assign(1, Event{});
    activeProject.hasBuiltSound = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        activeProject.layers.assign(1, Layer{});
        activeProject.layers[0].eventIdx = 0;
    }
    deliveryPreview.previewSignature = 1234;
    s.buildRequest.kind = BuildRequest_RelayoutOnly;
    gui.Frame([] { RunFrameIntake(); });
    EXPECT_EQ(s.buildRequest.kind, BuildRequest_None);
    EXPECT_EQ(deliveryPreview.previewSignature, ~0u) << "the next refresh fits again";
    {
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        activeProject.layers.clear();
    }
    activeProject.hasBuiltSound = 0;
    deliveryPreview = DeliveryPreviewState();
}

// A Bed recipe placed from the menu has its sound loaded by the next frame's launches.
TEST_F(UiRootFrame, ABedRecipePlacedFromTheMenuLoadsItsSound)
{
    EventPreset bed;
    bed.shape = ShapeType_Bed;
    bed.pinnedFiles = {"/nowhere/rain.wav"};
    bed.pinnedFileIds = {""};
    RecipeList = {bed};
    pendingCommand.store(CommandValue(CommandId::PlaceRecipe));
    Frames(1);  // the dispatcher places it
    RecipeList.clear();
    ASSERT_EQ(activeProject.events.size(), 1u);
    gui.Frame([] { RunFrameIntake(); });
    ASSERT_TRUE(appState.busyWork.busy.load());
    EXPECT_STREQ(appState.busyWork.label, "Loading bed\xE2\x80\xA6");
}

TEST_F(UiRootFrame, TheTraceWorkerIsJoinedOnceTheTraceHasStopped)
{
    BusyWorkState& bw = appState.busyWork;
    std::atomic<bool> ran{false};
    traceRunning.store(true);
    bw.worker = std::thread([&] { ran = true; });
    while (!ran.load()) std::this_thread::yield();
    ReleaseTraceWorker();
    EXPECT_TRUE(bw.worker.joinable()) << "the trace still runs";
    traceRunning.store(false);
    ReleaseTraceWorker();
    EXPECT_FALSE(bw.worker.joinable());
}

// A button pressed before busy work ends is released with it: letting go afterwards clicks nothing.
TEST(BusyWorkInput, AButtonHeldThroughAJobClicksNothingAfterIt)
{
    zktest::ImGuiHarness gui;
    int clicks = 0;
    bool endJob = false;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("##w");
        if (ImGui::Button("Hit", ImVec2(100, 40))) clicks++;
        if (endJob) ResetInputAfterBusyWork();
        ImGui::End();
    };
    gui.Frame(body);
    const zktest::DrawnItem* hit = gui.FindItem("Hit");
    ASSERT_NE(hit, nullptr);
    gui.MoveMouse(hit->rect.GetCenter());
    gui.Frame(body);
    gui.MouseButton(0, true);
    gui.Frame(body);
    endJob = true;
    gui.Frame(body);
    endJob = false;
    gui.MouseButton(0, false);
    gui.Frame(body);
    gui.Frame(body);
    EXPECT_EQ(clicks, 0);

    // Without the reset the same press and release clicks.
    gui.MouseButton(0, true);
    gui.Frame(body);
    gui.MouseButton(0, false);
    gui.Frame(body);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
