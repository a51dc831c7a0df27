/*
 * Takes a list of event indices out of the project and then brings everything that refers to
 * events by position back in line. The edit itself runs under both locks; the selection clamp,
 * voice refresh, cache check and play position follow once they are released.
 */
#include "session/event_removal.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "session/voice_management.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "render/cache_integrity.h"

int32_t DeleteEventsWithVoices(Project& project, AppState& state, std::vector<int32_t> indices)
{
    const int32_t countBefore = int32_t(project.events.size());
    // Highest first keeps the remaining indices valid: deleting 5 before 2 does not move event 2.
    std::sort(indices.begin(), indices.end(), std::greater<int32_t>());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    indices.erase(std::remove_if(indices.begin(), indices.end(),
                                 [&](int32_t i) { return i < 0 || i >= countBefore; }),
                  indices.end());
    if (indices.empty()) return 0;
    {
        // The layers lock first, then the engine's: the order the mute and relayout paths take.
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        ScopedEventEdit edit;
        for (int32_t i : indices) {
            DeleteEvent(project, i);
            ShiftSelectionAfterDelete(state, i);
        }
    }
    // A selection past the end falls back to the last event: with 3 left, 4 becomes 2.
    const int32_t remaining = int32_t(project.events.size());
    if (remaining == 0)
        state.selectedEvent = -1;
    else if (state.selectedEvent >= remaining)
        state.selectedEvent = remaining - 1;
    RefreshEventVoicesOf(liveMixEngine, project, indices, countBefore);
    CheckRenderCacheIntegrity();
    SetPlayPosition(liveMixEngine, state.playhead);
    state.dirty = true;
    return int32_t(indices.size());
}
