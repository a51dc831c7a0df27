/*
 * Applies pan pad edits to events and builds the layer jobs. The pad functions act at once: they
 * change the events of the active project, hand the new positions to the live mix engine and mark
 * the project dirty. The job functions do no work themselves; they return a closure that changes
 * the layer when it is called and sets the finished flag as its last step.
 */
#include "ui/panels/tab_callbacks.h"

#include <mutex>

#include "audio/mix_engine.h"
#include "session/voice_management.h"
#include "build/next_sound.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "render/render_job.h"
#include "ui/panels/selection_edits.h"

namespace {

// Null when the selected index is outside the list, for example -1. The pointer goes into the
// vector, so do not keep it across a change to the list.
Event* SelectedEvent()
{
    auto& events = activeProject.events;
    const int32_t i = appState.selectedEvent;
    return i >= 0 && i < int32_t(events.size()) ? &events[size_t(i)] : nullptr;
}

// Reads the events as they stand, so call it after the pan fields are written.
void Reposition(int32_t index)
{
    auto& events = activeProject.events;
    SetEventVoicePositions(liveMixEngine, index, events.data(), int32_t(events.size()));
}

// Runs a step on layer i under the layers lock; renders again when the sound changed.
std::function<void()> LayerJob(int32_t layerIndex, bool (*step)(Layer&))
{
    // The index is checked when the job runs, not when it is built, since the layers may have
    // changed in between.
    return [layerIndex, step] {
        bool changed = false;
        {
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            auto& layers = activeProject.layers;
            if (layerIndex >= 0 && layerIndex < int32_t(layers.size())) changed = step(layers[size_t(layerIndex)]);
        }
        // Runs after the inner block has released the layers lock, and passes the index because a
        // Layer reference would no longer be protected.
        if (changed) RerenderLayerEvent(layerIndex);
        appState.busyWork.finished.store(true);
    };
}

}  // namespace

// Takes no undo step itself, unlike the switch to automatic.
void PadMoveSelectedEvent(float x, float y)
{
    Event* e = SelectedEvent();
    if (!e) return;
    e->panManual = 1;
    e->panX = x;
    e->panY = y;
    Reposition(appState.selectedEvent);
    appState.dirty = true;
}

void PadAutomaticSelectedEvent()
{
    Event* e = SelectedEvent();
    if (!e || !e->panManual) return;
    // The snapshot must precede the edits, or undo would restore the already changed event.
    PushUndo();
    e = SelectedEvent();  // the snapshot leaves the events in place, but look again to be safe
    if (!e) return;
    e->panWasManual = 1;
    e->panManual = 0;
    Reposition(appState.selectedEvent);
    appState.dirty = true;
}

void PadHeightSelectedEvent(float z)
{
    Event* e = SelectedEvent();
    if (!e) return;
    e->panZ = z;
    e->panManual = 1;
    Reposition(appState.selectedEvent);
    appState.dirty = true;
}

void PadMoveSelection(float x, float y) { ApplyPanToSelection(x, y, false); }

// The undo step is taken without looking at the selection, so an empty one adds a step too.
void PadAutomaticSelection()
{
    PushUndo();
    ApplyPanToSelection(0, 0, true);
}

void PadHeightSelection(float z)
{
    auto& events = activeProject.events;
    for (int32_t index : appState.selection) {
        if (index < 0 || index >= int32_t(events.size())) continue;
        events[size_t(index)].panZ = z;
        events[size_t(index)].panManual = 1;
        Reposition(index);
    }
    appState.dirty = true;
}

std::function<void()> PreviousCandidateJob(int32_t layerIndex) { return LayerJob(layerIndex, ShowPreviousSound); }

std::function<void()> NextCandidateJob(int32_t layerIndex) { return LayerJob(layerIndex, ShowNextRecordedSound); }

std::function<void()> AnotherSoundJob(int32_t layerIndex)
{
    return [layerIndex] {
        if (NextSoundForLayer(activeProject, layerIndex, libraryManager.libraries)) RerenderLayerEvent(layerIndex);
        appState.busyWork.finished.store(true);
    };
}
