/*
 * Applies layer changes to the project and keeps the playing voices in step with them. The two
 * immediate rebuilds ignore an event index out of range and work under the project's layer lock.
 * RequestRetune instead starts an asynchronous rebuild of the cache, or leaves a flag for later
 * when that cannot start now.
 */
#include "ui/panels/layer_edits.h"

#include <algorithm>
#include <mutex>

#include "model/busy_work.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "build/single_event_builds.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "render/cache_integrity.h"
#include "render/render_job.h"

bool LayerEditAllowed() { return !RefuseWhileBusy(); }

void RebuildBedLayersNow(int32_t eventIndex)
{
    Project& project = activeProject;
    if (eventIndex < 0 || eventIndex >= int32_t(project.events.size())) return;
    {
        // Rebuilding and relinking share one lock, so no other holder of it sees new layers with
        // voices still linked to the old ones.
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        RebuildEventLayers(project, eventIndex);
        RelinkVoicesToLayers();
    }
    appState.deferredRebuild.store(1, std::memory_order_release);
}

void RebuildClipNow(int32_t eventIndex)
{
    Project& project = activeProject;
    if (eventIndex < 0 || eventIndex >= int32_t(project.events.size())) return;
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        auto& layers = project.layers;
        // The event's old layers go first, so the build below does not add to them.
        layers.erase(std::remove_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.eventIdx == eventIndex; }),
                     layers.end());
        RelinkVoicesToLayers();
        BuildClipEvent(project, eventIndex);
        Event& event = project.events[size_t(eventIndex)];
        if (event.pinnedFile[0]) GetWaveformPeaks(event.pinnedFile);
        // The first layer found for the event sets its duration; if the build made none, the old
        // duration stays.
        for (const Layer& l : layers) {
            if (l.eventIdx != eventIndex) continue;
            event.duration = l.duration;
            break;
        }
        SyncEventToMixer(eventIndex);
    }
    CheckRenderCacheIntegrity();
    SetPlayPosition(liveMixEngine, appState.playhead);
}

void RequestRetune(const char* label)
{
    // While other work or a trace runs, only the flag is set and the label is dropped.
    if (IsBusy() || traceRunning.load()) {
        appState.deferredRebuild.store(1, std::memory_order_release);
        return;
    }
    RebuildCacheAsync(label, false);
}
