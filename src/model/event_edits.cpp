/*
 * Edits the project's event list and keeps what depends on it in step. Layers refer to their
 * events by index, so a deletion has to renumber them, while additions go at the end and leave
 * existing indices alone. AddEvent and DeleteEvent change only the project and leave locking to
 * the caller; ReplaceEventByCopies wraps them with the locks, the selection and the voice refresh.
 * Scene events build on AddEvent. SyncEventToMixer and SyncLinkedLayers carry finished edits on to
 * the tracks, layers and voices.
 */
#include "model/event_edits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "session/voice_management.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "build/single_event_builds.h"
#include "ledger/event_provenance.h"
#include "model/file_registry.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/event_curves.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_packing.h"
#include "model/undo.h"

namespace {

// First means first in list order, not earliest in time. The pointer goes into project.layers, so
// it holds only while that list is unchanged; the caller keeps the layers lock while using it.
const Layer* FirstLayerOfEvent(const Project& project, int32_t eventIndex)
{
    for (const Layer& layer : project.layers)
        if (layer.eventIdx == eventIndex)
            return &layer;
    return nullptr;
}

}  // namespace

//-----------------------------------------------------------------------------
// Adding and deleting
//-----------------------------------------------------------------------------

int32_t AddEvent(Project& project, float time, int32_t shape, float weightCenter)
{
    // The default tables only cover the seven shapes; anything else starts like a Spot.
    const int32_t row = (shape >= 0 && shape < ShapeType_COUNT) ? shape : ShapeType_Spot;
    // The event keeps the shape value it was given, even one outside the tables; only the length
    // and spread come from the fallback row.
    Event event;
    event.time = time;
    event.shape = shape;
    event.weightCenter = weightCenter;
    event.userShapeIdx = -1;
    event.duration = NewEventLength[row];
    event.spread = NewEventSpread[row];
    switch (shape) {
    case ShapeType_Bloom:
        event.intensityMode = 0;
        event.syncOffset = event.duration / 2.0f;
        break;
    case ShapeType_Contour:
        event.intensityMode = 2;
        event.syncOffset = 0.0f;
        break;
    case ShapeType_Fill:
    case ShapeType_Bed:
        event.intensityMode = 2;
        break;
    default:
        break;
    }
    // The curves need the final length and sync offset, so this follows the switch. A Bloom of 4 s
    // with its sync at 2 s peaks at 0.5.
    const float peak = event.duration > 0.0f ? event.syncOffset / event.duration : 0.5f;
    InitEventCurves(shape, weightCenter, event.spread, event.weight, event.intensity, peak);
    // Growing the list may move every event, so references and curve pointers taken earlier are no
    // longer valid.
    project.events.push_back(std::move(event));
    return (int32_t)project.events.size() - 1;
}

void DeleteEvent(Project& project, int32_t eventIndex)
{
    if (!ValidEvent(project, eventIndex))
        return;
    auto& layers = project.layers;
    // The event's own layers must go before the renumbering. When event 2 is deleted, the layers
    // of event 3 become layers of event 2 and would otherwise be removed as well.
    layers.erase(std::remove_if(layers.begin(), layers.end(),
                                [&](const Layer& l) { return l.eventIdx == eventIndex; }),
                 layers.end());
    for (Layer& layer : layers)
        if (layer.eventIdx > eventIndex)
            layer.eventIdx--;
    project.events.erase(project.events.begin() + eventIndex);
}

// The copies are read after the deletion, so they must not refer to storage inside project.events,
// such as the bounceSource of the event being replaced.
std::vector<int32_t> ReplaceEventByCopies(int32_t index, const std::vector<Event>& copies, float t0, bool lockCopies)
{
    Project& project = activeProject;
    std::vector<int32_t> added;
    if (!ValidEvent(project, index))
        return added;
    // The voice refresh is given the event count from before the deletion, so it has to be taken
    // here.
    const int32_t countBefore = (int32_t)project.events.size();
    {
        // The layers lock first, then the engine's, as every other edit takes them.
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        ScopedEventEdit edit;
        DeleteEvent(project, index);
    }
    ShiftSelectionAfterDelete(appState, index);
    RefreshEventVoices({index}, countBefore);
    for (const Event& source : copies) {
        int32_t k;
        {
            // Voices point into the events' curves: the copy is written under the lock too.
            ScopedEventEdit edit;
            k = AddEvent(project, t0 + source.time, source.shape, 0.3f);
            Event& copy = project.events[k];
            // The assignment overwrites everything AddEvent set up, including the time, which is
            // therefore shifted again below. A source at 1.5 s with t0 = 10 lands at 11.5 s.
            copy = source;
            copy.time = t0 + source.time;
            if (lockCopies)
                copy.locked = 1;
        }
        FillPinnedFileIds(project.events[k]);
        added.push_back(k);
    }
    return added;
}

void SelectNewEvents(const std::vector<int32_t>& events)
{
    // An empty list clears the selection and still marks the project dirty, but leaves
    // selectedEvent and the open tab as they were.
    appState.selection.clear();
    appState.selection.insert(events.begin(), events.end());
    if (!events.empty()) {
        appState.selectedEvent = events.front();
        appState.activeTab = SideTab_Events;
    }
    appState.dirty = true;
}

//-----------------------------------------------------------------------------
// Scenes, pinned files and names
//-----------------------------------------------------------------------------

namespace {

// Shared start of Bed and Fill scene events: the length is the scene's, and the intensity is flat
// at full. An invalid scene index adds nothing and returns -1.
int32_t AddSceneEvent(Project& project, int32_t sceneIndex, int32_t shape)
{
    if (sceneIndex < 0 || sceneIndex >= (int32_t)project.scenes.size())
        return -1;
    const Scene scene = project.scenes[sceneIndex];
    const int32_t index = AddEvent(project, scene.inTime, shape, 0.5f);
    Event& event = project.events[index];
    event.sceneLink = sceneIndex;
    // RenameScene looks for this flag together with sceneLink when it updates the folder names.
    event.sceneFill = 1;
    event.sceneCrossfade = 1;
    event.syncOffset = 0.0f;
    event.duration = scene.outTime - scene.inTime;
    FillCurve(event.intensity, 1.0f);
    CopyUtf8ToFixed(event.folder, FixedText(scene.name));
    return index;
}

}  // namespace

int32_t AddSceneBed(Project& project, int32_t sceneIndex)
{
    const int32_t index = AddSceneEvent(project, sceneIndex, ShapeType_Bed);
    if (index >= 0)
        project.events[index].locked = 1;
    return index;
}

int32_t AddSceneFill(Project& project, int32_t sceneIndex)
{
    const int32_t index = AddSceneEvent(project, sceneIndex, ShapeType_Fill);
    if (index < 0)
        return -1;
    Event& event = project.events[index];
    event.locked = 0;
    event.intensityMode = 1;
    const Scene& scene = project.scenes[sceneIndex];
    if (scene.keywords[0] != 0)
        CopyUtf8ToFixed(event.keywords, FixedText(scene.keywords));
    return index;
}

void TakeDurationFromFirstLayer(Project& project, int32_t eventIndex)
{
    if (!ValidEvent(project, eventIndex))
        return;
    // The lock is recursive, so a caller that already holds it on this thread may call this.
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    if (const Layer* layer = FirstLayerOfEvent(project, eventIndex))
        project.events[size_t(eventIndex)].duration = layer->duration;
}

void PinFileToClip(Event& event, const std::string& path)
{
    // The field has 512 bytes including the terminator, which is why callers must keep to
    // kMaxPinnedPathBytes.
    CopyUtf8ToFixed(event.pinnedFile, path);
    uint64_t fingerprint = 0, size = 0;
    // When no fingerprint can be taken the id is cleared, so that the id of a previously pinned
    // file does not stay beside the new path.
    if (FileFingerprint(path, &fingerprint, &size))
        event.pinnedFileId = LookupSoundAnalysis(GetFileRegistry(), path, fingerprint, size).id;
    else
        event.pinnedFileId.clear();
    event.hasPinnedFile = 1;
}

void RenameScene(Project& project, int32_t sceneIndex, const std::string& name)
{
    if (sceneIndex < 0 || sceneIndex >= (int32_t)project.scenes.size() || name.empty())
        return;
    Scene& scene = project.scenes[sceneIndex];
    // The events below copy the stored name rather than the argument, so their folder matches the
    // scene even if the name was shortened to fit.
    CopyUtf8ToFixed(scene.name, name);
    for (Event& event : project.events)
        if (event.sceneFill && event.sceneLink == sceneIndex)
            CopyUtf8ToFixed(event.folder, FixedText(scene.name));
}

// Walks from the back so that an erase does not shift entries still to be visited. The side lists
// may be shorter than pinnedFiles, hence the size checks. The path must not be a reference into
// pinnedFiles, since erasing would change it during the loop.
void RemovePinnedFile(Event& event, const std::string& path)
{
    // The four lists are parallel: an entry is erased from each at the same position, so the
    // loop flags and weights of the remaining files stay with their files.
    for (size_t i = event.pinnedFiles.size(); i-- > 0;) {
        if (event.pinnedFiles[i] != path)
            continue;
        event.pinnedFiles.erase(event.pinnedFiles.begin() + i);
        if (i < event.pinnedFileIds.size())
            event.pinnedFileIds.erase(event.pinnedFileIds.begin() + i);
        if (i < event.bedLayerLoop.size())
            event.bedLayerLoop.erase(event.bedLayerLoop.begin() + i);
        if (i < event.bedLayerWeight.size())
            event.bedLayerWeight.erase(event.bedLayerWeight.begin() + i);
    }
    event.hasPinnedFile = !event.pinnedFiles.empty();
}

//-----------------------------------------------------------------------------
// Handing edits to the mixer
//-----------------------------------------------------------------------------

void SyncEventToMixer(int32_t eventIndex)
{
    Project& project = activeProject;
    if (ValidEvent(project, eventIndex)) {
        const Event& event = project.events[eventIndex];
        if (event.shape == ShapeType_Clip && event.pinnedFile[0] != 0)
            GetWaveformPeaks(event.pinnedFile);
    }
    // Repacking comes first, so the lane count and the bus targets are taken from the new track
    // layout. This runs for an invalid index too.
    RepackAllTracks(project);
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        CountBusLanes(project.trackLayout, project.layers);
    }
    HandBusTargetsToMixer(project);

    // One gain per event, in list order, so that an event index also finds its gain.
    std::vector<float> gains;
    gains.reserve(project.events.size());
    for (const Event& event : project.events)
        gains.push_back(event.gain);
    RerenderEventVoices(liveMixEngine, eventIndex, project.layers, appState.projectSampleRate, gains,
                        project.events, project.scaleType, project.scaleRoot);
    RelinkVoicesToLayers();
}

void SyncLinkedLayers()
{
    Project& project = activeProject;
    // Beds are rebuilt before the walk below, which then sees the layers they ended up with.
    for (int32_t i = 0; i < (int32_t)project.events.size(); i++)
        if (project.events[i].shape == ShapeType_Bed)
            RebuildEventLayers(project, i);
    // Clip weights reach their layers in one walk over the layers (the Bed rebuilds above leave
    // the layers of Clip events alone).
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    for (Layer& layer : project.layers) {
        if (!ValidEvent(project, layer.eventIdx))
            continue;
        // A negative clipWeight means none was set and leaves the layer's weight alone; 0 is a
        // real weight and is passed on.
        const Event& event = project.events[layer.eventIdx];
        if (event.shape == ShapeType_Clip && event.clipWeight >= 0.0f)
            layer.weight = event.clipWeight;
    }
}
