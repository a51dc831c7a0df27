/*
 * Turns sound files, the audition and presets into events of a project. Clips go through
 * AddClipEventForFile, which adds the event, pins the file and builds its layer; FinishPlacedClip
 * then repacks the tracks, selects the event and asks for voices. The functions that act on
 * activeProject meet in appState: they set dirty, and raise resyncVoices or pendingBedLoad for
 * work left to a later step. The undo snapshot has to be pushed before the first change, so
 * PlaceFileAsClipEvent and AssignFileToBedEvent, which push none, rely on their caller for it.
 */
#include "session/sound_placing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "base/text_utils.h"
#include "build/build_requests.h"
#include "build/single_event_builds.h"
#include "ledger/event_provenance.h"
#include "library/audition_player.h"
#include "library/event_files.h"
#include "library/library_manager.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/event_curves.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "platform/file_dialog_hooks.h"
#include "presets/event_preset.h"
#include "render/cache_integrity.h"
#include "presets/preset_placing.h"
#include "audio/voice_edit.h"
#include "base/session_log.h"

namespace {

void RemoveLayersOfEvent(Project& project, int32_t eventIndex)
{
    // The lock is held over the whole removal because erasing shifts the later layers down. Layers
    // of other events keep their order, but their positions in the list can change.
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
// Placing sounds
//-----------------------------------------------------------------------------

int32_t AddClipEventForFile(Project& project, const std::string& path, float time, bool useAuditionRegion)
{
    // Tested before AddEvent, so a refused path leaves the project as it was. The log line prints
    // at most the first 80 bytes of the path.
    if (path.size() > kMaxPinnedPathBytes) {
        LogLine("[Events] Path too long to place (%zu bytes): %.80s...\n", path.size(), path.c_str());
        return -1;
    }
    // NaN needs its own test: std::max(NaN, 0) compares false and would hand the NaN back. A time
    // of -2 becomes 0.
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
        // The region belongs to whatever the player holds, so it counts only when that is this
        // very file; otherwise the Clip plays its file whole.
        if (useAuditionRegion && path == auditionState.path && AuditionHasSelection(auditionState)) {
            event.clipSourceOffset = auditionState.selectionStart;
            // A region from 1.50 to 1.51 s is widened to 0.02 s. The fades are 0.005 s or 45% of
            // the length, whichever is less; 45% of 0.02 is 0.009, so with this floor they come to
            // 0.005 s each and together fill at most half of the Clip.
            event.clipSourceDuration = std::max(auditionState.selectionEnd - auditionState.selectionStart, 0.02f);
            event.clipFadeIn = event.clipFadeOut = std::min(0.45f * event.clipSourceDuration, 0.005f);
        }
        ReadFileProvenance(event, path);
    }
    BuildClipEvent(project, index);
    GetWaveformPeaks(path.c_str());
    // At least 0.1 s, so an event whose sound gave no layer (an unreadable file) stays one can see
    // and grab; then exactly as long as its layer, so the event never runs past its sound.
    Event& event = project.events[size_t(index)];
    event.duration = std::max(event.duration, 0.1f);
    TakeDurationFromFirstLayer(project, index);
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
    // The snapshot comes before AddEvent, so that undoing takes the Bed away again. No file is set
    // here; AssignFileToBedEvent gives a Bed its sound.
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
    // An empty path means no file was chosen, and nothing has been touched yet.
    if (path.empty())
        return;
    if (path.size() > kMaxPinnedPathBytes) {  // never cut: a cut path names another file
        SetStatusMessage(kPathTooLongText, 6.0f);
        return;
    }
    // Pushed only once the path has passed the length test, so a refused file leaves no empty undo
    // step. The same test means AddClipEventForFile cannot return -1 for length below, which is
    // why its index goes on unchecked.
    PushUndo();
    FinishPlacedClip(AddClipEventForFile(activeProject, path, appState.playhead, false));  // placed whole
}

void ApplyAuditionToSelectedEvent(const AuditionedItem& item)
{
    Project& project = activeProject;
    // A selection that no longer names a valid event is treated like no selection: the item is
    // then placed as a new Clip at the playhead.
    const int32_t index = ValidEvent(project, appState.selectedEvent) ? appState.selectedEvent : -1;
    liveMixEngine.auditionReadPosition = 0;
    // One snapshot serves every branch below, as neither PlaceFileAsClipEvent nor
    // AssignFileToBedEvent pushes one.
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
        // The old sound's layers go before the new one is built, so TakeDurationFromFirstLayer
        // cannot pick up the length of a layer left from the previous file.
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
    // Shapes other than Bed and Clip are not built in place: the sound is pinned, the event
    // unlocked and a build posted for it.
    PinSoundToEvent(event, item.path, item.fileId);
    event.locked = 0;
    PostEventBuild(index);
    appState.dirty = true;
}

void AssignFileToBedEvent(const AuditionedItem& item, int32_t eventIndex)
{
    Project& project = activeProject;
    // Checked again here because the index can come from callers other than
    // ApplyAuditionToSelectedEvent, which has already tested the shape.
    if (!ValidEvent(project, eventIndex) || project.events[eventIndex].shape != ShapeType_Bed)
        return;
    SetBedFiles(project, eventIndex, {item.path}, &libraryManager);
    appState.pendingBedLoad = eventIndex;
    appState.dirty = true;
}

//-----------------------------------------------------------------------------
// Presets into scenes
//-----------------------------------------------------------------------------

void AddSceneEventFromPreset(int32_t sceneIndex, const EventPreset& preset)
{
    Project& project = activeProject;
    PushUndo();
    int32_t index;
    {
        ScopedEventEdit edit;
        index = preset.shape == ShapeType_Bed ? AddSceneBed(project, sceneIndex) : AddSceneFill(project, sceneIndex);
    }
    // No event could be added to this scene, so there is nothing to copy the preset into.
    if (index < 0)
        return;

    Event& event = project.events[index];
    // CopyPresetIntoEvent writes over the event, so what ties it to its scene is saved first and
    // put back afterwards. An event the scene placed at 12 s for 8 s stays there whatever times
    // the preset carries.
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

    // A Bed is locked and gets its layers at once, with voices to follow; the other shapes are
    // only left unlocked.
    if (preset.shape == ShapeType_Bed) {
        event.locked = 1;
        RebuildEventLayers(project, index);
        appState.resyncVoices = true;
    } else {
        event.locked = 0;
    }
    appState.dirty = true;
}
