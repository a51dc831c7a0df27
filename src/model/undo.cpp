#include "model/undo.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/track_packing.h"

namespace {

std::deque<UndoSnapshot> undoStack;  // newest at the back
std::deque<UndoSnapshot> redoStack;
int64_t lastLockHeldNs = 0;

// Events are matched by position, stepping over one inserted or removed event, so an edit in
// the middle of the list still shares everything around it.
void SnapshotEvents(const std::vector<Event>& events, const UndoSnapshot* similar, UndoSnapshot& out)
{
    out.events.reserve(events.size());
    size_t j = 0;
    const size_t prevCount = similar ? similar->events.size() : 0;
    for (const Event& event : events) {
        if (j < prevCount && *similar->events[j] == event) {
            out.events.push_back(similar->events[j++]);
        } else if (j + 1 < prevCount && *similar->events[j + 1] == event) {
            out.events.push_back(similar->events[j + 1]);
            j += 2;
        } else {
            out.events.push_back(std::make_shared<const Event>(event));
        }
    }
}

// Layers are matched by uid; their placement is kept beside the shared layer, so layers that
// only moved to another lane or event index are still shared.
void SnapshotLayers(const std::vector<Layer>& layers, const UndoSnapshot* similar, UndoSnapshot& out)
{
    out.layers.reserve(layers.size());
    std::unordered_map<uint32_t, size_t> byUid;  // built only when positions stop matching
    const size_t prevCount = similar ? similar->layers.size() : 0;
    for (size_t i = 0; i < layers.size(); i++) {
        const Layer& layer = layers[i];
        const UndoSnapshotLayer* prev = nullptr;
        if (i < prevCount && similar->layers[i].layer->uid == layer.uid) {
            prev = &similar->layers[i];
        } else if (prevCount > 0) {
            if (byUid.empty())
                for (size_t k = 0; k < prevCount; k++)
                    byUid.emplace(similar->layers[k].layer->uid, k);
            auto it = byUid.find(layer.uid);
            if (it != byUid.end())
                prev = &similar->layers[it->second];
        }
        UndoSnapshotLayer entry;
        if (prev && static_cast<const LayerContent&>(*prev->layer) == static_cast<const LayerContent&>(layer))
            entry.layer = prev->layer;
        else
            entry.layer = std::make_shared<const Layer>(layer);
        entry.eventIdx = layer.eventIdx;
        entry.track = layer.track;
        entry.group = layer.group;
        entry.groupTrack = layer.groupTrack;
        out.layers.push_back(std::move(entry));
    }
}

UndoSnapshot MakeSnapshot(Project& project, const UndoSnapshot* similar)
{
    UndoSnapshot snapshot;
    SnapshotEvents(project.events, similar, snapshot);
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        SnapshotLayers(project.layers, similar, snapshot);
    }
    snapshot.userShapes = project.userShapes;
    snapshot.bannedFiles = project.bannedFiles;
    snapshot.bannedFileIds = project.bannedFileIds;
    snapshot.scenes = project.scenes;
    snapshot.trackLayout = project.trackLayout;
    snapshot.hasBuiltSound = project.hasBuiltSound;
    return snapshot;
}

}  // namespace

void PushUndo()
{
    const UndoSnapshot* similar = undoStack.empty() ? nullptr : &undoStack.back();
    UndoSnapshot snapshot = MakeSnapshot(activeProject, similar);
    undoStack.push_back(std::move(snapshot));
    if (undoStack.size() > kMaxUndoSnapshots)
        undoStack.pop_front();
    redoStack.clear();
    appState.dirty = true;
}

void RestoreUndoSnapshot(const UndoSnapshot& snapshot)
{
    Project& project = activeProject;

    // Everything is copied out of the snapshot first: under the mutex the event vector is only
    // swapped, so the audio thread misses as little as possible.
    std::vector<Event> events;
    events.reserve(snapshot.events.size());
    for (const auto& event : snapshot.events)
        events.push_back(*event);
    std::vector<Layer> layers;
    layers.reserve(snapshot.layers.size());
    for (const UndoSnapshotLayer& entry : snapshot.layers) {
        layers.push_back(*entry.layer);
        Layer& layer = layers.back();
        layer.eventIdx = entry.eventIdx;
        layer.track = entry.track;
        layer.group = entry.group;
        layer.groupTrack = entry.groupTrack;
    }

    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        const auto start = std::chrono::steady_clock::now();
        project.events.swap(events);
        // The old curves are about to go away; the caller rebuilds the voices from the events.
        for (MixVoice& voice : liveMixEngine.voices)
            voice.intensityCurve = nullptr;
        lastLockHeldNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }
    events.clear();  // the replaced events are freed outside the mutex

    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        project.layers.swap(layers);
    }
    project.userShapes = snapshot.userShapes;
    project.bannedFiles = snapshot.bannedFiles;
    project.bannedFileIds = snapshot.bannedFileIds;
    project.scenes = snapshot.scenes;
    project.trackLayout = snapshot.trackLayout;
    project.hasBuiltSound = snapshot.hasBuiltSound;
    // The restored events and layers may be muted otherwise: what reads the mute states (the
    // delivery preview, the event summaries) looks again.
    project.muteGeneration++;
}

void Undo()
{
    if (undoStack.empty())
        return;
    redoStack.push_back(MakeSnapshot(activeProject, &undoStack.back()));
    UndoSnapshot snapshot = std::move(undoStack.back());
    undoStack.pop_back();
    RestoreUndoSnapshot(snapshot);
    appState.dirty = true;
    appState.resyncVoices = true;  // the frame duties bring the voices in line once no job holds them
}

void Redo()
{
    if (redoStack.empty())
        return;
    // No trimming here: undo and redo together never hold more than the cap.
    undoStack.push_back(MakeSnapshot(activeProject, &redoStack.back()));
    UndoSnapshot snapshot = std::move(redoStack.back());
    redoStack.pop_back();
    RestoreUndoSnapshot(snapshot);
    appState.dirty = true;
    appState.resyncVoices = true;  // the frame duties bring the voices in line once no job holds them
}

void ClearUndoHistory()
{
    undoStack.clear();
    redoStack.clear();
}

size_t UndoStackSize()
{
    return undoStack.size();
}

size_t RedoStackSize()
{
    return redoStack.size();
}

int64_t LastUndoLockHeldNanoseconds()
{
    return lastLockHeldNs;
}

void RelayoutAfterEdit()
{
    Project& project = activeProject;
    RepackAllTracks(project);
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    TrackLayout& layout = project.trackLayout;
    CountBusLanes(layout, project.layers);
    const int32_t busCount = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);
    int32_t offsets[kMaxBusses];
    for (int32_t b = 0; b < busCount; b++)
        offsets[b] = BusTrackOffset(layout, b);
    for (Layer& layer : project.layers)
        layer.track = (layer.group < 0 || layer.group >= busCount) ? -1 : offsets[layer.group] + layer.groupTrack;
    if (project.layers.empty())
        return;
    HandBusTargetsToMixer(project);
    SyncMixerStrips(liveMixEngine, project.layers);
}
