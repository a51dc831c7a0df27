/*
 * Turns a layer index into its event's index, then syncs that event to the mixer and repositions
 * the live engine.
 */
#include "render/layer_rerender.h"

#include <mutex>

#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "render/cache_integrity.h"

void RerenderLayerEvent(int32_t layerIndex)
{
    Project& project = activeProject;
    int32_t eventIndex = -1;
    {
        // Covers the bounds check and the read together, and is released before the mixer calls
        // below.
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        if (layerIndex < 0 || layerIndex >= (int32_t)project.layers.size()) return;
        eventIndex = project.layers[layerIndex].eventIdx;
    }
    // A layer whose event index is out of range, such as -1, stops here with the play position
    // untouched.
    if (eventIndex < 0 || eventIndex >= (int32_t)project.events.size()) return;
    SyncEventToMixer(eventIndex);
    CheckRenderCacheIntegrity();
    SetPlayPosition(liveMixEngine, appState.playhead);
}
