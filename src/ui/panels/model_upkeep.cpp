#include "ui/panels/model_upkeep.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "model/busy_work.h"
#include "audio/voice_edit.h"
#include "session/voice_management.h"
#include "build/single_event_builds.h"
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

namespace {

// What a Bed's layers follow from: its place, its files and their switches, the frame rate, and the
// layer list as a whole (an undo or a build replaces it).
uint64_t BedInputsKey(const Project& p, const Event& e, int32_t index)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t size) {
        const unsigned char* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; i++) h = (h ^ b[i]) * 1099511628211ull;
    };
    auto value = [&mix](const auto& v) { mix(&v, sizeof v); };
    value(index);
    value(e.time);
    value(e.syncOffset);
    value(e.duration);
    value(e.sceneLink);
    value(e.sceneCrossfade);
    value(p.fps);
    value(p.layers.size());
    const uint32_t generation = p.buildGeneration.load();
    value(generation);
    for (const std::string& f : e.pinnedFiles) mix(f.data(), f.size() + 1);
    for (const std::string& f : e.pinnedFileIds) mix(f.data(), f.size() + 1);
    if (!e.bedLayerLoop.empty()) mix(e.bedLayerLoop.data(), e.bedLayerLoop.size());
    if (!e.bedLayerWeight.empty()) mix(e.bedLayerWeight.data(), e.bedLayerWeight.size() * sizeof(float));
    return h;
}

std::vector<uint64_t> bedKeys;  // by event index; 0 unknown

}  // namespace

void RefreshBedEvents(bool mouseHeld)
{
    if (mouseHeld || IsBusy()) return;
    Project& p = activeProject;
    bedKeys.resize(p.events.size(), 0);
    std::vector<int32_t> stale;
    for (int32_t i = 0; i < int32_t(p.events.size()); i++) {
        const Event& e = p.events[size_t(i)];
        if (e.shape != ShapeType_Bed) continue;
        if (BedInputsKey(p, e, i) != bedKeys[size_t(i)]) stale.push_back(i);  // else nothing it follows has moved
    }
    if (stale.empty()) return;
    // All at once: a build changes every Bed's key, and one walk over a large layer list serves them all.
    const bool changed = RebuildBedEventsLayers(p, stale);
    for (int32_t i : stale) bedKeys[size_t(i)] = BedInputsKey(p, p.events[size_t(i)], i);
    if (changed) appState.deferredRebuild.store(1);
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
        // Voices point into the events' curves and the render reads the layers. The layers lock
        // comes first, in the order every other edit takes the two.
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        ScopedEventEdit edit;
        DeleteEvent(p, index);
    }
    RefreshEventVoices({index}, countBefore);
    s.deferredRebuild.store(1);
    s.dirty = true;
}
