#include "model/event_edits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/atomic_file.h"
#include "platform/file_dialog_hooks.h"
#include "base/text_utils.h"
#include "audio/event_voices.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "build/build_requests.h"
#include "build/single_event_builds.h"
#include "ledger/event_provenance.h"
#include "library/audition_player.h"
#include "library/event_files.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/event_curves.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "presets/event_preset.h"
#include "render/cache_integrity.h"

namespace {

bool ValidEvent(const Project& project, int32_t i)
{
    return i >= 0 && i < (int32_t)project.events.size();
}

const Layer* FirstLayerOfEvent(const Project& project, int32_t eventIndex)
{
    for (const Layer& layer : project.layers)
        if (layer.eventIdx == eventIndex)
            return &layer;
    return nullptr;
}

void RemoveLayersOfEvent(Project& project, int32_t eventIndex)
{
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    auto& layers = project.layers;
    layers.erase(std::remove_if(layers.begin(), layers.end(),
                                [&](const Layer& l) { return l.eventIdx == eventIndex; }),
                 layers.end());
}

void SelectAlone(int32_t eventIndex)
{
    SelectEvent(appState, eventIndex);
}

const char* const kPathTooLongText = "The file's path is too long to place";

// A placed Clip joins the tracks, becomes the only selection and gets its voices on the next frame.
void FinishPlacedClip(int32_t index)
{
    RepackAllTracks(activeProject);
    SelectAlone(index);
    appState.resyncVoices = true;
    appState.dirty = true;
}

}  // namespace

//-----------------------------------------------------------------------------
// Adding and deleting
//-----------------------------------------------------------------------------

int32_t AddEvent(Project& project, float time, int32_t shape, float weightCenter)
{
    // The default tables only cover the seven shapes; anything else starts like a Spot.
    const int32_t row = (shape >= 0 && shape < ShapeType_COUNT) ? shape : ShapeType_Spot;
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
    const float peak = event.duration > 0.0f ? event.syncOffset / event.duration : 0.5f;
    InitEventCurves(shape, weightCenter, event.spread, event.weight, event.intensity, peak);
    project.events.push_back(std::move(event));
    return (int32_t)project.events.size() - 1;
}

void DeleteEvent(Project& project, int32_t eventIndex)
{
    if (!ValidEvent(project, eventIndex))
        return;
    auto& layers = project.layers;
    layers.erase(std::remove_if(layers.begin(), layers.end(),
                                [&](const Layer& l) { return l.eventIdx == eventIndex; }),
                 layers.end());
    for (Layer& layer : layers)
        if (layer.eventIdx > eventIndex)
            layer.eventIdx--;
    project.events.erase(project.events.begin() + eventIndex);
}

std::vector<int32_t> ReplaceEventByCopies(int32_t index, const std::vector<Event>& copies, float t0, bool lockCopies)
{
    Project& project = activeProject;
    std::vector<int32_t> added;
    if (!ValidEvent(project, index))
        return added;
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
    appState.selection.clear();
    appState.selection.insert(events.begin(), events.end());
    if (!events.empty()) {
        appState.selectedEvent = events.front();
        appState.activeTab = SideTab_Events;
    }
    appState.dirty = true;
}

//-----------------------------------------------------------------------------
// Placing sounds
//-----------------------------------------------------------------------------

int32_t AddClipEventForFile(Project& project, const std::string& path, float time, bool useAuditionRegion)
{
    if (path.size() > kMaxPinnedPathBytes) {
        std::printf("[Events] Path too long to place (%zu bytes): %.80s...\n", path.size(), path.c_str());
        return -1;
    }
    const float at = std::isnan(time) ? 0.0f : std::max(time, 0.0f);
    int32_t index;
    {
        ScopedEventEdit edit;
        index = AddEvent(project, at, ShapeType_Clip, 0.3f);
    }
    {
        Event& event = project.events[size_t(index)];
        PinFileToClip(event, path);
        event.locked = 1;
        if (useAuditionRegion && path == auditionState.path && AuditionHasSelection(auditionState)) {
            event.clipSourceOffset = auditionState.selectionStart;
            event.clipSourceDuration = std::max(auditionState.selectionEnd - auditionState.selectionStart, 0.02f);
            event.clipFadeIn = event.clipFadeOut = std::min(0.45f * event.clipSourceDuration, 0.005f);
        }
        ReadFileProvenance(event, path);
    }
    BuildClipEvent(project, index);
    GetWaveformPeaks(path.c_str());
    // As long as its sound, but never shorter than 0.1 s, so a very short sound stays an event one
    // can see and grab (an unreadable file too).
    TakeDurationFromFirstLayer(project, index);
    Event& event = project.events[size_t(index)];
    event.duration = std::max(event.duration, 0.1f);
    return index;
}

void PlaceFileAsClipEvent(const std::string& path, float time)
{
    const int32_t index = AddClipEventForFile(activeProject, path, time, true);
    if (index < 0) {
        SetStatusMessage(kPathTooLongText, 6.0f);
        return;
    }
    FinishPlacedClip(index);
}

void PlaceBedAtPlayhead()
{
    PushUndo();
    int32_t index;
    {
        ScopedEventEdit edit;
        index = AddEvent(activeProject, appState.playhead, ShapeType_Bed, 0.3f);
    }
    activeProject.events[index].locked = 1;
    SelectAlone(index);
    appState.dirty = true;
}

void PlaceAudioFileAtPlayhead()
{
    if (!fileDialogHooks.openFile)
        return;
    const std::string path = fileDialogHooks.openFile("Place Audio File", "wav");
    if (path.empty())
        return;
    if (path.size() > kMaxPinnedPathBytes) {  // never cut: a cut path names another file
        SetStatusMessage(kPathTooLongText, 6.0f);
        return;
    }
    PushUndo();
    FinishPlacedClip(AddClipEventForFile(activeProject, path, appState.playhead, false));  // placed whole
}

void ApplyAuditionToSelectedEvent(const AuditionedItem& item)
{
    Project& project = activeProject;
    const int32_t index = ValidEvent(project, appState.selectedEvent) ? appState.selectedEvent : -1;
    liveMixEngine.auditionReadPosition = 0;
    PushUndo();

    if (index < 0) {
        PlaceFileAsClipEvent(item.path, appState.playhead);
        return;
    }
    Event& event = project.events[index];
    if (event.shape == ShapeType_Bed) {
        AssignFileToBedEvent(item, index);
        return;
    }
    if (event.shape == ShapeType_Clip) {
        PinFileToClip(event, item.path);
        RemoveLayersOfEvent(project, index);
        BuildClipEvent(project, index);
        GetWaveformPeaks(item.path.c_str());
        TakeDurationFromFirstLayer(project, index);
        SyncEventToMixer(index);
        CheckRenderCacheIntegrity();
        SetPlayPosition(liveMixEngine, appState.playhead);
        appState.dirty = true;
        return;
    }
    PinSoundToEvent(event, item.path, item.fileId);
    event.locked = 0;
    PostEventBuild(index);
    appState.dirty = true;
}

void AssignFileToBedEvent(const AuditionedItem& item, int32_t eventIndex)
{
    Project& project = activeProject;
    if (!ValidEvent(project, eventIndex) || project.events[eventIndex].shape != ShapeType_Bed)
        return;
    SetBedFiles(project, eventIndex, {item.path}, &libraryManager);
    appState.pendingBedLoad = eventIndex;
    appState.dirty = true;
}

//-----------------------------------------------------------------------------
// Scenes and presets
//-----------------------------------------------------------------------------

namespace {

int32_t AddSceneEvent(Project& project, int32_t sceneIndex, int32_t shape)
{
    if (sceneIndex < 0 || sceneIndex >= (int32_t)project.scenes.size())
        return -1;
    const Scene scene = project.scenes[sceneIndex];
    const int32_t index = AddEvent(project, scene.inTime, shape, 0.5f);
    Event& event = project.events[index];
    event.sceneLink = sceneIndex;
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

void AddSceneEventFromPreset(int32_t sceneIndex, const EventPreset& preset)
{
    Project& project = activeProject;
    PushUndo();
    int32_t index;
    {
        ScopedEventEdit edit;
        index = preset.shape == ShapeType_Bed ? AddSceneBed(project, sceneIndex) : AddSceneFill(project, sceneIndex);
    }
    if (index < 0)
        return;

    Event& event = project.events[index];
    const float time = event.time;
    const float duration = event.duration;
    const int32_t sceneLink = event.sceneLink;
    const int32_t sceneCrossfade = event.sceneCrossfade;
    const uint8_t sceneFill = event.sceneFill;
    char folder[sizeof(event.folder)];
    std::memcpy(folder, event.folder, sizeof(folder));
    CopyPresetIntoEvent(event, preset);
    event.time = time;
    event.duration = duration;
    event.sceneLink = sceneLink;
    event.sceneCrossfade = sceneCrossfade;
    event.sceneFill = sceneFill;
    std::memcpy(event.folder, folder, sizeof(folder));
    CopyUtf8ToFixed(event.presetName, FixedText(preset.name));

    if (preset.shape == ShapeType_Bed) {
        event.locked = 1;
        RebuildEventLayers(project, index);
        appState.resyncVoices = true;
    } else {
        event.locked = 0;
    }
    appState.dirty = true;
}

void TakeDurationFromFirstLayer(Project& project, int32_t eventIndex)
{
    if (!ValidEvent(project, eventIndex))
        return;
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    if (const Layer* layer = FirstLayerOfEvent(project, eventIndex))
        project.events[size_t(eventIndex)].duration = layer->duration;
}

void PinFileToClip(Event& event, const std::string& path)
{
    CopyUtf8ToFixed(event.pinnedFile, path);
    uint64_t fingerprint = 0, size = 0;
    if (FileFingerprint(path, &fingerprint, &size))
        event.pinnedFileId = LookupSoundAnalysis(GetFileRegistry(), path, fingerprint, size).id;
    else
        event.pinnedFileId.clear();
    event.hasPinnedFile = 1;
}

void CopyPresetIntoEvent(Event& event, const EventPreset& preset)
{
    CopyUtf8ToFixed(event.presetName, FixedText(preset.name));
    CopyUtf8ToFixed(event.keywords, FixedText(preset.keywords));
    event.shape = preset.shape;
    event.intensityMode = preset.intensityMode;
    event.duration = preset.duration;
    event.syncOffset = preset.syncOffset;
    event.spread = preset.spread;
    event.weightCenter = preset.weightCenter;
    event.intensityScale = preset.intensityScale;
    event.weightOffset = preset.weightOffset;
    event.weightAny = preset.weightAny;
    event.alloyMorph = preset.alloyMorph;
    event.pitchVariation = preset.pitchVariation;
    event.reverbSend = preset.reverbSend;
    event.fillLayers = preset.fillLayers;
    event.groupOverride = preset.groupOverride;
    event.fmtOverride = preset.fmtOverride;
    CopyUtf8ToFixed(event.libFilter, FixedText(preset.libFilter));
    event.pinnedFiles = preset.pinnedFiles;
    event.pinnedFileIds = preset.pinnedFileIds;
    event.bedLayerLoop = preset.bedLayerLoop;
    event.bedLayerWeight = preset.bedLayerWeight;

    FillPinnedFileIds(event);
    event.hasPinnedFile = !event.pinnedFiles.empty();

    std::copy(std::begin(preset.weight), std::end(preset.weight), event.weight);
    std::copy(std::begin(preset.intensity), std::end(preset.intensity), event.intensity);

    if (preset.shape == ShapeType_Clip) {
        if (preset.pinnedFile[0] != 0) {
            CopyUtf8ToFixed(event.pinnedFile, FixedText(preset.pinnedFile));
            event.pinnedFileId = preset.pinnedFileId;
            event.hasPinnedFile = 1;
        }
        event.locked = 1;
        event.clipSourceOffset = preset.clipSourceOffset;
        event.clipSourceDuration = preset.clipSourceDuration;
        event.clipFadeIn = preset.clipFadeIn;
        event.clipFadeOut = preset.clipFadeOut;
        event.clipPitchRate = preset.clipPitchRate;
        event.clipReverse = preset.clipReverse;
        event.clipWeight = preset.clipWeight;
    } else {
        event.locked = 0;
    }
    ResolveEventFileReferences(event);
}

void RenameScene(Project& project, int32_t sceneIndex, const std::string& name)
{
    if (sceneIndex < 0 || sceneIndex >= (int32_t)project.scenes.size() || name.empty())
        return;
    Scene& scene = project.scenes[sceneIndex];
    CopyUtf8ToFixed(scene.name, name);
    for (Event& event : project.events)
        if (event.sceneFill && event.sceneLink == sceneIndex)
            CopyUtf8ToFixed(event.folder, FixedText(scene.name));
}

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
    RepackAllTracks(project);
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        CountBusLanes(project.trackLayout, project.layers);
    }
    HandBusTargetsToMixer(project);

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
    for (int32_t i = 0; i < (int32_t)project.events.size(); i++)
        if (project.events[i].shape == ShapeType_Bed)
            RebuildEventLayers(project, i);
    // Clip weights reach their layers in one walk over the layers (the Bed rebuilds above leave
    // the layers of Clip events alone).
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    for (Layer& layer : project.layers) {
        if (!ValidEvent(project, layer.eventIdx))
            continue;
        const Event& event = project.events[layer.eventIdx];
        if (event.shape == ShapeType_Clip && event.clipWeight >= 0.0f)
            layer.weight = event.clipWeight;
    }
}
