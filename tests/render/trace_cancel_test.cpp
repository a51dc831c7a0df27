// Stopping the trace analysis that shares the busy-work worker slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/app_state.h"
#include "model/busy_work.h"
#include "picture/video_player.h"
#include "render/render_job.h"

namespace {

void GiveTraceResult(AppState& s)
{
    s.trace.valid = 1;
    s.trace.numFrames = 3;
    s.trace.maxComposite = 0.7f;
    s.trace.frames.resize(3);
    s.trace.events.resize(1);
}

// A stand-in trace job on the worker slot: after the busy work's cancel request it still takes
// until the test lets it end, as a read does that is inside a long decode.
std::atomic<bool> letEnd{false};
void StartStandInTrace(AppState& s)
{
    s.busyWork.cancelRequested.store(false);
    letEnd.store(false);
    traceRunning.store(true);
    s.busyWork.worker = std::thread([&s] {
        while (!s.busyWork.cancelRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 10000 && !letEnd.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        traceRunning.store(false);
    });
}

TEST(CancelTraceAnalysis, StopsWithoutWaitingAndClearsOrKeepsItsResult)
{
    struct Case {
        const char* what;
        bool running, keepResult, resultKept;
    };
    const Case cases[] = {
        {"idle, keep", false, true, true},
        {"idle, clear", false, false, false},
        {"running: a stopped trace is never kept", true, true, false},
        {"running, clear", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState& s = appState;
        GiveTraceResult(s);
        if (c.running) StartStandInTrace(s);
        CancelTraceAnalysis(s, c.keepResult);
        // The UI thread is back at once: the read is still stopping, and its worker is released
        // by a later frame.
        EXPECT_EQ(traceRunning.load(), c.running);
        EXPECT_EQ(s.trace.valid != 0, c.resultKept);
        EXPECT_EQ(s.trace.frames.empty(), !c.resultKept);
        EXPECT_EQ(s.trace.events.empty(), !c.resultKept);
        if (!c.resultKept) {
            EXPECT_EQ(s.trace.maxComposite, 0.0f);
            EXPECT_EQ(s.trace.numFrames, 0);
        }
        letEnd.store(true);
        while (traceRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReleaseTraceWorker();
        EXPECT_FALSE(s.busyWork.worker.joinable()) << "the worker is joined";
    }

    appState.busyWork.cancelRequested.store(false);
}

}  // namespace
