// What the toolbar, the key map and the timeline ask of the trace result every frame, while the
// trace worker writes that result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/document_fixture.h"
#include "picture/video_player.h"
#include "session/trace_driver.h"
#include "ui/panels/key_map.h"
#include "ui/panels/toolbar.h"
#include "ui/timeline/timeline.h"

namespace {

// A worker that fills the result frame by frame and marks it valid at the end, as a read does.
void WritingTrace(const TraceJob&, TraceAnalysis& t)
{
    for (int i = 0; i < 200; i++) {
        t.frames.push_back(TraceFrame{});
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    TraceEvent e;
    e.time = 1.0f;
    t.events.assign(2, e);
    t.valid = 1;
}

TEST(TraceReadersRace, ToolbarKeyMapAndTimelineAskWhileAReadWritesTheResult)
{
    zktest::ResetDocument();
    appState.trace = TraceAnalysis();
    appState.importedMarkers.markers.clear();
    appState.activeTab = SideTab_Trace;
    appState.busyWork.cancelRequested.store(false);
    appState.busyWork.busy.store(false);
    traceRunBody = WritingTrace;
    videoPlayer.loaded = true;
    videoPlayer.durationSec = 20.0f;

    for (int cycle = 0; cycle < 12; cycle++) {
        appState.trace = TraceAnalysis();
        ASSERT_TRUE(StartTraceAnalysis(10.0f)) << cycle;
        long asked = 0;
        while (traceRunning.load()) {
            // While the worker owns the result nothing may take it as there.
            const bool toolbar = ToolbarDisabled(), keys = TraceKeyMapApplies(appState),
                       lane = TimelineInTraceMode(appState);
            if (traceRunning.load()) {
                EXPECT_FALSE(toolbar || keys || lane) << cycle;
            }
            asked++;
        }
        if (appState.busyWork.worker.joinable()) appState.busyWork.worker.join();
        EXPECT_FALSE(appState.trace.valid) << cycle;  // handed back at a frame start, not before
        TakeFinishedTraceRead(appState);
        // Once it has ended and been handed back, the result is there for all three.
        EXPECT_TRUE(ToolbarDisabled()) << cycle;
        EXPECT_TRUE(TraceKeyMapApplies(appState)) << cycle;
        EXPECT_TRUE(TimelineInTraceMode(appState)) << cycle;
        EXPECT_GT(asked, 0) << cycle;
    }

    traceRunBody = RunTraceAnalysis;
    videoPlayer.loaded = false;
    videoPlayer.durationSec = 0.0f;
    appState.trace = TraceAnalysis();
    appState.activeTab = SideTab_Events;
}

}  // namespace
