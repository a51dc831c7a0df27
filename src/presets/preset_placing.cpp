/*
 * Turns saved recipes and chains into project events and brings them to a playable state according
 * to their shape. Both entry points check the index and push undo before the first change, then
 * add events inside a ScopedEventEdit and fill them through CopyPresetIntoEvent. Clips with a file
 * are built, synced to the mixer and followed by a seek to the playhead. A recipe's Bed has its
 * layers rebuilt here, while its sound is left to a later frame through pendingBedLoad.
 */
#include "presets/preset_placing.h"

#include <set>
#include <string>

#include "base/text_utils.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "build/single_event_builds.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "library/waveform_peaks.h"
#include "library/weight_measure.h"
#include "ledger/event_provenance.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "presets/event_preset.h"
#include "presets/preset_lists.h"
#include "presets/preset_names.h"
#include "render/cache_integrity.h"

namespace {

// The transport moves to the playhead, in whole frames of the engine's rate.
void SeekToPlayhead(float playhead)
{
    // Truncates to a whole frame: at 48000, a playhead of 1.00001 is 48000.48 frames and becomes
    // frame 48000, or 1.0 s. A rate of 0 passes the playhead through and avoids the division.
    const double rate = double(int32_t(liveMixEngine.sampleRate));
    SetPlayPosition(liveMixEngine, rate > 0.0 ? double(int64_t(double(playhead) * rate)) / rate : double(playhead));
}

// The index is not checked here; the callers pass indices of events they have just added.
void BuildPlacedClip(Project& project, int32_t index)
{
    BuildClipEvent(project, index);
    GetWaveformPeaks(project.events[size_t(index)].pinnedFile);
    TakeDurationFromFirstLayer(project, index);
}

// A new event of the chain event: the body copied as a recipe is, then the chain's own values.
// Only a Bed keeps pinned files; a Clip is locked and counts as having its file.
Event EventFromChainEvent(const ChainEvent& c, float time, const char* group)
{
    Event e;
    CopyPresetIntoEvent(e, c.body);
    e.time = time + c.relTime;
    // Must follow the copy, which has set syncOffset from the body. ChainEventFromGroupEvent keeps
    // the real value on the chain event, not in the body.
    e.syncOffset = c.syncOffset;
    // CopyPresetIntoEvent leaves gain alone, so it is taken over here.
    e.gain = c.body.gain;
    e.hero = c.hero;
    e.alloy = c.alloy;
    CopyUtf8ToFixed(e.folder, group);
    e.muted = 0;
    // The four lists describe the same layers by position, so they are cleared together.
    if (e.shape != ShapeType_Bed || c.body.pinnedFiles.empty()) {
        e.pinnedFiles.clear();
        e.pinnedFileIds.clear();
        e.bedLayerLoop.clear();
        e.bedLayerWeight.clear();
        e.hasPinnedFile = 0;
    }
    if (e.shape == ShapeType_Clip) {
        CopyUtf8ToFixed(e.pinnedFile, FixedText(c.body.pinnedFile));
        e.pinnedFileId = c.body.pinnedFileId;
        // Run again because the file and its id were set after the call inside
        // CopyPresetIntoEvent.
        ResolveEventFileReferences(e);
        e.hasPinnedFile = 1;
        // Replaces whatever weight the body brought along.
        e.clipWeight = -1.0f;
    }
    return e;
}

}  // namespace

void PlaceRecipeAtPlayhead(int32_t recipeIndex)
{
    if (recipeIndex < 0 || recipeIndex >= int32_t(RecipeList.size())) return;
    // A copy, so the steps below do not depend on the list entry staying as it is.
    const EventPreset recipe = RecipeList[size_t(recipeIndex)];
    Project& project = activeProject;
    AppState& state = appState;
    PushUndo();
    const float playhead = state.playhead;
    int32_t index;
    {
        ScopedEventEdit edit;
        index = AddEvent(project, playhead, recipe.shape, 0.3f);
    }
    Event& event = project.events[size_t(index)];
    CopyPresetIntoEvent(event, recipe);
    event.time = playhead;

    // Selection and the dirty flag are set before the shape branches, since those return early: a
    // Clip without a file is still added and selected, just not built.
    state.selection.clear();
    SelectEvent(state, index);
    state.activeTab = SideTab_Events;
    state.scrollEventListToSelection = true;
    state.dirty = true;

    if (recipe.shape == ShapeType_Clip) {
        if (recipe.pinnedFile[0] == 0) return;
        BuildPlacedClip(project, index);
        SyncEventToMixer(index);
        CheckRenderCacheIntegrity();
        SeekToPlayhead(playhead);
        return;
    }
    if (recipe.shape == ShapeType_Bed) {
        if (recipe.pinnedFiles.empty()) return;
        Event& bed = project.events[size_t(index)];
        // Stored weights are kept; only a recipe without them has each layer looked up. With 3
        // files and 2 ids the third is looked up by its path and an empty id.
        if (bed.bedLayerWeight.empty()) {
            bed.bedLayerWeight.assign(bed.pinnedFiles.size(), -1.0f);
            for (size_t k = 0; k < bed.pinnedFiles.size(); k++) {
                const std::string id = k < bed.pinnedFileIds.size() ? bed.pinnedFileIds[k] : std::string();
                bed.bedLayerWeight[k] = GetSoundWeight(bed.pinnedFiles[k], id, &libraryManager.libraries, false);
            }
        }
        // Must come after CopyPresetIntoEvent, which unlocks every shape but a Clip.
        bed.locked = 1;
        RebuildEventLayers(project, index);
        state.pendingBedLoad = index;  // its sound loads as busy work on a later frame
    }
}

void PlaceChainAtPlayhead(int32_t chainIndex)
{
    if (chainIndex < 0 || chainIndex >= int32_t(ChainList.size())) return;
    PushUndo();
    PlaceChain(activeProject, appState, ChainList[size_t(chainIndex)], appState.playhead);
}

// Pushes no undo step itself, so the caller does that first. The new events occupy the indices
// from first to the end of the list, and the later steps rely on that range.
void PlaceChain(Project& project, AppState& state, ChainPreset& chain, float time)
{
    std::set<std::string> taken;
    for (const Event& e : project.events)
        if (e.folder[0] != 0) taken.insert(std::string(FixedText(e.folder)));
    // The limit is what the folder field holds, so the number survives the copy into it. With
    // "Door" in use the group becomes "Door 2" and does not merge with the existing one.
    const std::string group = UniqueNumberedName(std::string(FixedText(chain.name)), taken, sizeof(Event::folder) - 1);

    const int32_t first = int32_t(project.events.size());
    {
        ScopedEventEdit edit;
        for (const ChainEvent& c : chain.events) project.events.push_back(EventFromChainEvent(c, time, group.c_str()));
    }
    if (state.chainsImportAsGroup) state.linkedGroups.insert(group);

    std::vector<int32_t> clips;
    for (int32_t i = first; i < int32_t(project.events.size()); i++) {
        const Event& e = project.events[size_t(i)];
        if (e.shape == ShapeType_Clip && e.pinnedFile[0] != 0) clips.push_back(i);
    }
    for (int32_t i : clips) BuildPlacedClip(project, i);
    // The integrity check and the seek run once, after all clips are built and synced, and are
    // skipped when the chain brought none.
    if (!clips.empty()) {
        for (int32_t i : clips) SyncEventToMixer(i);
        CheckRenderCacheIntegrity();
        SeekToPlayhead(state.playhead);
    }

    state.selection.clear();
    for (int32_t i = first; i < int32_t(project.events.size()); i++) state.selection.insert(i);
    // For an empty chain, first would point past the end, so the old value stays.
    if (!chain.events.empty()) state.selectedEvent = first;
    state.selectionChanged = true;
    state.dirty = true;
}

// Does not touch time, gain, folder, hero, alloy or muted; those belong to the caller. It may be
// run on a fresh event or on one already in the project.
void CopyPresetIntoEvent(Event& event, const EventPreset& preset)
{
    CopyUtf8ToFixed(event.presetName, FixedText(preset.name));
    CopyUtf8ToFixed(event.keywords, FixedText(preset.keywords));
    event.shape = preset.shape;
    event.intensityMode = IntensityModeOfShape(preset.shape, preset.intensityMode);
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

    // Needs the files and ids copied just above, so it cannot move up.
    FillPinnedFileIds(event);
    event.hasPinnedFile = !event.pinnedFiles.empty();

    // Copies the whole of the preset's arrays, so the event's arrays must be at least as long.
    std::copy(std::begin(preset.weight), std::end(preset.weight), event.weight);
    std::copy(std::begin(preset.intensity), std::end(preset.intensity), event.intensity);

    if (preset.shape == ShapeType_Clip) {
        // A Clip preset without a file leaves the event's own pinnedFile as it was, yet still
        // locks it and sets its region.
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
    // Comes last, when both the single file and the layer files are in place.
    ResolveEventFileReferences(event);
}
