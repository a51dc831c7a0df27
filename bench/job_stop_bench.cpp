// How long the UI thread waits when it stops a job: the trace read, told to stop while its
// worker still needs 300 ms to come to a halt (a long decode). The stop returns at once and later
// frames release the worker; "uiWaitMaxMs" is the longest stop call, "frameWaitMaxMs" the longest
// frame-start step (hand-back and release) until the worker is gone. Both are to stay under 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "model/app_state.h"
#include "model/busy_work.h"
#include "picture/video_player.h"
#include "render/render_job.h"
#include "session/trace_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A read that notices the stop at once but needs 300 ms more to let go of the picture.
void SlowToStopRead(const TraceJob&, TraceAnalysis&)
{
    while (!appState.busyWork.cancelRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void BM_StopTraceReadUiWait(benchmark::State& state)
{
    AppState& s = appState;
    traceRunBody = SlowToStopRead;
    const bool loaded = videoPlayer.loaded;
    videoPlayer.loaded = true;
    double uiWaitMax = 0.0, frameWaitMax = 0.0;
    for (auto _ : state) {
        s.trace = TraceAnalysis();
        if (!StartTraceAnalysis(10.0f)) {
            state.SkipWithError("the read did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Clock::time_point t0 = Clock::now();
        CancelTraceAnalysis(s, false);
        const double wait = Ms(Clock::now() - t0);
        uiWaitMax = std::max(uiWaitMax, wait);
        state.SetIterationTime(wait / 1000.0);
        // The frames that follow, each with its frame-start steps, until the worker is released.
        while (traceRunning.load() || s.busyWork.worker.joinable()) {
            const Clock::time_point f0 = Clock::now();
            TakeFinishedTraceRead(s);
            ReleaseTraceWorker();
            frameWaitMax = std::max(frameWaitMax, Ms(Clock::now() - f0));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    state.counters["uiWaitMaxMs"] = uiWaitMax;
    state.counters["frameWaitMaxMs"] = frameWaitMax;
    traceRunBody = RunTraceAnalysis;
    videoPlayer.loaded = loaded;
    s.trace = TraceAnalysis();
}
BENCHMARK(BM_StopTraceReadUiWait)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
