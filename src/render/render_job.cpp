#include "render/render_job.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "model/busy_work.h"
#include "base/monotonic_clock.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "picture/trace_analysis.h"
#include "picture/video_player.h"
#include "render/cache_integrity.h"

namespace {

// Marks the busy work's render job as in flight for the lifetime of the object.
struct RenderInFlight {
    BusyWorkState& busy;
    explicit RenderInFlight(BusyWorkState& b) : busy(b) { busy.renderRunning.store(true); }
    ~RenderInFlight() { busy.renderRunning.store(false); }
};

}  // namespace

void CancelRenderJob(AppState& state, bool keepQueues)
{
    // The job is told to stop and nothing here waits for it: a render in flight ends at its next
    // look at the flag and the busy-work watch joins it; a trace on the slot is joined by a later
    // frame (ReleaseTraceWorker, or the start of the next busy job's worker).
    BusyWorkState& busy = state.busyWork;
    busy.cancelRequested.store(true);
    if (!busy.busy.load() && !traceRunning.load()) JoinBusyWorker(busy);
    if (!keepQueues) {
        busy.progress.store(-1.0f);
        busy.eventsDone.store(0);
        busy.eventsTotal.store(0);
    }
}

void RebuildCacheAsync(const char* label, bool restoring)
{
    auto job = [restoring] {
        RenderInFlight inFlight(appState.busyWork);
        RebuildRenderCache(restoring);
        SetPlayPosition(liveMixEngine, appState.playhead);
    };
    // The start time is on the clock the busy overlay fades in by (the GUI's while it runs). A
    // trace already told to stop does not hold the load back: the job's worker starts once the
    // trace has let go of the slot.
    BusyWorkState& bw = appState.busyWork;
    const bool traceStaying = traceRunning.load() && !bw.cancelRequested.load();
    StartBusyWork(bw, label, job, false, -1.0f, BusyWorkClock(),
                  traceStaying || exportState.exporting.load());
}

void CancelTraceAnalysis(AppState& state, bool keepResult)
{
    // The read works on its own result: it is told to stop and its result will be dropped, and
    // nothing here waits for it. A later frame joins its thread once it has ended.
    const bool wasRunning = traceRunning.load();
    traceReadGeneration.fetch_add(1);
    if (wasRunning) state.busyWork.cancelRequested.store(true);
    // The slot is the trace's only while no busy work holds it: a build or a "Loading audio" job
    // in it is left running (the busy-work watch joins it when it ends), never waited for here.
    if (!state.busyWork.busy.load() && !traceRunning.load()) JoinBusyWorker(state.busyWork);
    if (!keepResult || wasRunning) ResetTraceAnalysis(state.trace);
}

void RerenderLayerEvent(int layerIndex)
{
    Project& project = activeProject;
    int32_t eventIndex = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        if (layerIndex < 0 || layerIndex >= (int32_t)project.layers.size()) return;
        eventIndex = project.layers[layerIndex].eventIdx;
    }
    if (eventIndex < 0 || eventIndex >= (int32_t)project.events.size()) return;
    SyncEventToMixer(eventIndex);
    CheckRenderCacheIntegrity();
    SetPlayPosition(liveMixEngine, appState.playhead);
}
