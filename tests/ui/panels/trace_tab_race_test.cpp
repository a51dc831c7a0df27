// The trace worker against the trace tab: reads started by the tab, stopped, cleared while the
// worker still runs, finished and released, many times over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ui/shell/icons.h"
#include "model/busy_work.h"
#include "model/document_fixture.h"
#include "session/trace_driver.h"
#include "picture/video_player.h"
#include "render/render_job.h"
#include "support/imgui_harness.h"
#include "ui/panels/trace_tab.h"

namespace {

std::atomic<bool> finishRead{false};

// A worker that reports progress until it is stopped or told to finish, then writes a result.
void RacingTrace(const TraceJob&, TraceAnalysis& result)
{
    AppState& s = appState;
    for (int i = 0; !s.busyWork.cancelRequested.load() && !finishRead.load(); i++) {
        s.busyWork.progress.store(float(i % 100) / 100.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!s.busyWork.cancelRequested.load()) {
        TraceEvent e;
        e.time = 1.0f;
        result.events.assign(3, e);
        result.valid = 1;
    }
}

TEST(TraceTabRace, StartStopClearAndReleaseAgainstTheWorker)
{
    zktest::ResetDocument();
    appState.trace = TraceAnalysis();
    appState.traceAutoReadBlocked = false;
    appState.traceSourceFilter = -1;
    appState.busyWork.cancelRequested.store(false);
    appState.busyWork.busy.store(false);
    traceReadFailed.store(false);
    traceRunBody = RacingTrace;
    videoPlayer.loaded = true;
    videoPlayer.durationSec = 20.0f;

    zktest::ImGuiHarness h;
    UILayout layout;
    layout.sidePanelWidth = 380;
    layout.panelHeight = 640;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 700));
        ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawTraceTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    };
    auto until = [&](auto done) {
        for (int i = 0; i < 3000 && !done(); i++) {
            h.Frame(body);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    int finished = 0;
    for (int cycle = 0; cycle < 24; cycle++) {
        finishRead.store(false);
        h.Frame(body);  // starts a read
        ASSERT_TRUE(traceRunning.load()) << cycle;
        switch (cycle % 3) {
        case 0:  // stop from the card while the worker runs
            h.ClickItem(ICON_CLOSE "##srcClrPic", body);
            break;
        case 1:  // cleared from outside while it runs (opening a project does this)
            CancelTraceAnalysis(appState, false);
            appState.traceAutoReadBlocked = true;
            break;
        default:  // let it finish, then clear the result from the card
            finishRead.store(true);
            until([] { return !traceRunning.load() && appState.trace.valid; });
            finished += appState.trace.valid ? 1 : 0;
            h.Frame(body);
            h.ClickItem(ICON_CLOSE "##srcClrPic", body);
            break;
        }
        until([] { return !traceRunning.load(); });
        h.Frame(body);  // releases the worker
        EXPECT_FALSE(appState.busyWork.worker.joinable()) << cycle;
        EXPECT_TRUE(appState.traceAutoReadBlocked) << cycle;
        finishRead.store(false);
        h.Frame(body);
        ASSERT_NE(h.FindItem(ICON_FILM "  Read the Picture##srcActPic"), nullptr) << cycle;
        h.ClickItem(ICON_FILM "  Read the Picture##srcActPic", body);
        until([] { return traceRunning.load(); });
        EXPECT_TRUE(traceRunning.load()) << cycle;
        CancelTraceAnalysis(appState, false);
        while (traceRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        appState.traceAutoReadBlocked = false;
    }
    EXPECT_EQ(finished, 8);

    CancelTraceAnalysis(appState, false);
    while (traceRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ReleaseTraceWorker();
    traceRunBody = RunTraceAnalysis;
    videoPlayer.loaded = false;
    videoPlayer.durationSec = 0.0f;
    appState.trace = TraceAnalysis();
}

}  // namespace
