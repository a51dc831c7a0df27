#include "ui/panels/model_upkeep.h"

#include <mutex>

#include "app/busy_work.h"
#include "audio/voice_edit.h"
#include "audio/voice_management.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"

void RefreshSceneLinkedEvents()
{
    if (IsBusy()) return;
    Project& p = activeProject;
    const int32_t sceneCount = int32_t(p.scenes.size());
    for (Event& e : p.events) {
        if (e.sceneLink < 0) continue;
        if (e.sceneLink >= sceneCount) {
            e.sceneLink = -1;  // the scene is gone; the event keeps its last place
            continue;
        }
        const Scene& scene = p.scenes[size_t(e.sceneLink)];
        e.time = scene.inTime;
        e.syncOffset = 0.0f;
        e.duration = scene.outTime - scene.inTime;
    }
}

void TakePendingEventDeletion()
{
    AppState& s = appState;
    if (s.pendingDeleteEvent < 0 || IsBusy()) return;
    const int32_t index = s.pendingDeleteEvent;
    s.pendingDeleteEvent = -1;
    Project& p = activeProject;
    if (index >= int32_t(p.events.size())) return;
    PushUndo();
    ShiftSelectionAfterDelete(s, index);
    const int32_t countBefore = int32_t(p.events.size());
    {
        // Voices point into the events' curves and the render reads the layers.
        ScopedEventEdit edit;
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        DeleteEvent(p, index);
    }
    RefreshEventVoices({index}, countBefore);
    s.deferredRebuild.store(1);
    s.dirty = true;
}
