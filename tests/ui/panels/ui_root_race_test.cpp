// The UI root polls busy work and the export every frame while their threads run: a busy job
// reporting progress behind the overlay, then an export thread running the whole job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/busy_work.h"
#include "session/export_job.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/imgui_harness.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/ui_root.h"

namespace {

TEST(UiRootRace, BusyWorkerAndExportThreadAgainstThePolling)
{
    zktest::ImGuiHarness gui;
    auto frame = [&] { gui.Frame(DrawUI); };
    frame();

    BusyWorkState& bw = appState.busyWork;
    StartBusyWork("Updating audio", [] {
        for (int i = 0; i <= 50; i++) {
            appState.busyWork.progress.store(i / 50.0f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }, true, 0.0f);
    ASSERT_TRUE(bw.busy.load());
    frame();
    bw.backdropRequested = false;  // the frame loop's capture
    // Frames of an empty window take microseconds: the polling is bounded by time, not by a count
    // of frames a loaded machine may get through before the worker has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bw.busy.load() && std::chrono::steady_clock::now() < deadline) {
        if (bw.finished.load()) bw.finishTime = ImGui::GetTime() - 1.0;  // skip the linger
        frame();
    }
    EXPECT_FALSE(bw.busy.load());

    ExportJobOptions options;
    options.sessionName = "Race";
    options.outputFolder = std::string(std::getenv("HOME")) + "/race";
    ASSERT_TRUE(StartExportThread(options));
    const auto exportDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (exportState.exporting.load() && std::chrono::steady_clock::now() < exportDeadline) {
        if (exportState.exportDone.load() && exportState.exportFinishTime != 0.0)
            exportState.exportFinishTime = ImGui::GetTime() - 1.0;
        frame();
    }
    EXPECT_FALSE(exportState.exporting.load());
    EXPECT_EQ(exportState.exportStatusText.Get(), "Export FAILED - no files were written");
}

}  // namespace
