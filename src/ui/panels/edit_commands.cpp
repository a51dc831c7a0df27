#include "ui/panels/edit_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ui/shell/command_ids.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "base/text_utils.h"
#include "session/voice_management.h"
#include "build/build_requests.h"
#include "export/delivery_preview.h"
#include "imgui.h"
#include "model/app_state.h"
#include "model/event_curves.h"
#include "model/event_edits.h"
#include "session/event_removal.h"
#include "model/project.h"
#include "session/scene_edits.h"
#include "model/selection.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "session/picture_output.h"
#include "presets/preset_names.h"
#include "render/cache_integrity.h"
#include "ui/panels/key_map.h"
#include "ui/panels/mixer_tab.h"
#include "ui/panels/toolbar.h"
#include "ui/panels/ui_root.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_state.h"

namespace {

void CopyText(char* dst, size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src);
}

// --- 12 Panner -----------------------------------------------------------------------------

// An open panner always closes, also with nothing selected: otherwise it would come back
// unasked with the next selection. It opens only over a selection that sounds.
void TogglePanner()
{
    AppState& s = appState;
    const Project& p = activeProject;
    if (s.pannerOpen) {
        s.pannerOpen = false;
        return;
    }
    for (int32_t i : s.selection)
        if (ValidEvent(p, i) && !p.events[size_t(i)].muted) {
            s.pannerOpen = true;
            return;
        }
}

// --- 2 Cancel ------------------------------------------------------------------------------

void CancelCommand()
{
    AppState& s = appState;
    if (deliveryPreview.monitorDelivery) {
        ClearHeardDeliveryFit();
    } else if (s.pannerOpen) {
        s.pannerOpen = false;
    } else if (s.eventLaneExpanded) {
        s.eventLaneExpanded = false;
    } else if (s.unsavedPrompt > 0) {
        AnswerUnsavedPromptCancel();
    } else if (TraceKeyMapApplies(s) && (!s.selectedTraceEvents.empty() || !s.selectedImportedMarkers.empty())) {
        s.selectedTraceEvents.clear();
        s.selectedImportedMarkers.clear();
        s.traceClickKind = -1;
        s.traceClickIndex = -1;
    } else if (s.drawMode) {
        LeaveDrawModeCommand();
    } else if (s.selectedScene >= 0) {
        s.selectedScene = -1;
        s.workAreaIn = s.workAreaOut = -1.0f;
        timelineLanes.sceneZoomStart = -1.0f;  // the view itself stays
    } else if (!s.selection.empty()) {
        ClearEventSelection();
    }
}

// --- 3 Undo, 4 Redo (the voices follow in the render's frame duties) ------------------------

void UndoCommand(bool redo)
{
    AppState& s = appState;
    if (s.busyWork.busy.load()) return;
    if ((redo ? RedoStackSize() : UndoStackSize()) == 0) return;
    if (redo) Redo();
    else Undo();
    // The restored list may hold other events at the old indices: nothing stays selected or open.
    ClearEventSelection();
    s.expandedEvent = -1;
    SetStatusMessage(redo ? "Redo" : "Undo", 1.5f);
}

// --- 9 Select all, 30-33 create ----------------------------------------------------------------

void SelectAllEvents()
{
    AppState& s = appState;
    const int32_t n = int32_t(activeProject.events.size());
    if (n == 0) return;
    s.selection.clear();
    for (int32_t i = 0; i < n; i++) s.selection.insert(i);
    if (s.selectedEvent < 0) s.selectedEvent = 0;
    s.selectionChanged = true;
}

// The toolbar's shape buttons place the same event; the key command also gives a Fill the
// intensity mode used last.
void CreateShapeEvent(int32_t shape)
{
    AppState& s = appState;
    Project& p = activeProject;
    const int32_t index = PlaceShapeAtPlayhead(shape);
    if (shape != ShapeType_Fill || !ValidEvent(p, index)) return;
    Event& e = p.events[size_t(index)];
    e.intensityMode = s.lastIntensityMode;
    if (s.lastIntensityMode == 1) FillCurve(e.intensity, 0.5f);
}

// --- 29 Lock, 22 Group, 23 Ungroup ------------------------------------------------------------

void ToggleLockSelected()
{
    AppState& s = appState;
    Project& p = activeProject;
    if (s.selection.empty()) return;
    PushUndo();
    bool newLocked = false;
    for (int32_t i : s.selection)
        if (ValidEvent(p, i) && !p.events[size_t(i)].muted && !p.events[size_t(i)].locked) newLocked = true;
    for (int32_t i : s.selection)
        if (ValidEvent(p, i) && !p.events[size_t(i)].muted) p.events[size_t(i)].locked = newLocked ? 1 : 0;
}

void GroupSelected()
{
    AppState& s = appState;
    Project& p = activeProject;
    if (s.selection.empty()) return;
    PushUndo();
    std::set<std::string> names;
    for (const Event& e : p.events)
        if (e.folder[0]) names.insert(e.folder);
    std::string name = SuggestGroupPresetName(s.selection, names);
    if (name.size() > 63) name.resize(63);
    for (int32_t i : s.selection)
        if (ValidEvent(p, i)) CopyText(p.events[size_t(i)].folder, sizeof(Event::folder), name.c_str());
    s.linkedGroups.insert(name);
    s.folderInEdit = name;
    CopyText(s.folderNameBuffer, sizeof(s.folderNameBuffer), name.c_str());
    s.folderNameFocus = true;
    s.collapsedFolders.erase(name);
}

void UngroupSelected()
{
    AppState& s = appState;
    Project& p = activeProject;
    if (s.selection.empty()) return;
    PushUndo();
    for (int32_t i : s.selection)
        if (ValidEvent(p, i)) p.events[size_t(i)].folder[0] = 0;
}

// --- 25-28 work area and scenes ---------------------------------------------------------------

// In (isIn) or Out at the playhead; the same place again clears it, and a point that would stand
// on the wrong side of the other clears the other.
void SetWorkAreaPoint(bool isIn)
{
    AppState& s = appState;
    const float p = s.playhead;
    float& point = isIn ? s.workAreaIn : s.workAreaOut;
    float& other = isIn ? s.workAreaOut : s.workAreaIn;
    if (point >= 0.0f && std::fabs(point - p) < 0.0001f) {
        point = -1.0f;
    } else {
        point = p;
        if (other >= 0.0f && (isIn ? p >= other : other >= p)) other = -1.0f;
    }
    s.selectedScene = -1;
}

void ClearWorkAreaCommand()
{
    AppState& s = appState;
    if (!HasWorkArea(s)) return;
    s.workAreaIn = s.workAreaOut = -1.0f;
    s.selectedScene = -1;
}

void SaveSceneCommand()
{
    AppState& s = appState;
    Project& p = activeProject;
    if (!HasWorkArea(s)) {
        s.sceneDrawArmed = !s.sceneDrawArmed;
        return;
    }
    if (s.selectedScene >= 0) return;
    Scene scene;
    scene.inTime = s.workAreaIn;
    scene.outTime = s.workAreaOut;
    std::snprintf(scene.name, sizeof(scene.name), "Scene %d", int(p.scenes.size()) + 1);
    CopyUtf8ToFixed(scene.keywords, s.activeSceneKeywords);  // never half a character
    const int32_t index = InsertScene(p, scene);
    s.selectedScene = index;
    s.sceneNameEdit.scene = index;
    CopyText(s.sceneNameEdit.text, sizeof(s.sceneNameEdit.text), scene.name);
    s.sceneNameEdit.open = true;
    s.sceneNameEdit.focus = true;
    s.dirty = true;  // scenes are saved with the project
}

// --- 52-58 tabs -------------------------------------------------------------------------------

void ShowTab(int32_t id)
{
    AppState& s = appState;
    switch (CommandId(id)) {
    case CommandId::ShowEvents: s.activeTab = SideTab_Events; break;
    case CommandId::ShowTrace: s.activeTab = SideTab_Trace; break;
    case CommandId::ShowLibrary: s.activeTab = SideTab_Library; break;
    case CommandId::ShowExport: s.activeTab = SideTab_Export; break;
    case CommandId::ShowSettings: s.activeTab = SideTab_Settings; break;
    case CommandId::ShowProject: s.activeTab = SideTab_Project; break;
    case CommandId::ShowMixer:
        // The pinned mixer flashes instead: it is not a tab while the picture is out.
        if (s.mixerPinned) mixerPanel.mixerFlashUntil = ImGui::GetTime() + 0.3;
        else s.activeTab = SideTab_Mixer;
        break;
    default: break;
    }
}

}  // namespace

float CommandClamp(float x, float lo, float hi)
{
    if (std::isnan(x) || x < lo) return lo;
    return std::min(x, std::max(lo, hi));
}

// The timeline's draw mode, entered only for one selected event that shows curves.
void ToggleDrawMode()
{
    AppState& s = appState;
    const Project& p = activeProject;
    if (s.drawMode) {
        LeaveDrawMode(s);
        return;
    }
    if (s.selection.size() != 1) return;
    if (ValidEvent(p, s.selectedEvent) && !EventShowsCurves(p.events[size_t(s.selectedEvent)])) return;
    EnterDrawMode(s, p);
}

void LeaveDrawModeCommand() { LeaveDrawMode(appState); }

void ClearEventSelection()
{
    AppState& s = appState;
    s.selection.clear();
    s.selectedEvent = -1;
    s.selectionChanged = true;
}

// --- 6 Copy, 5 Cut, 8 Delete, 7 Paste ---------------------------------------------------------

void CopySelectedEvents()
{
    AppState& s = appState;
    Project& p = activeProject;
    if (s.selection.empty()) return;
    CopyBuffer& c = s.copyBuffer;
    c = CopyBuffer();
    c.anchor = 0.0f;
    bool first = true;
    std::set<uint32_t> uids;
    {
        std::lock_guard<std::recursive_mutex> layers(p.layersLock);
        for (int32_t i : s.selection) {  // ascending
            if (!ValidEvent(p, i)) continue;
            const Event& e = p.events[size_t(i)];
            c.anchor = first ? e.time : std::min(c.anchor, e.time);
            first = false;
            c.events.push_back(e);
            c.eventIndices.push_back(i);
            for (const Layer& l : p.layers)
                if (l.eventIdx == i) {
                    c.layers.push_back(l);
                    uids.insert(l.uid);
                }
        }
    }
    if (uids.empty()) return;
    // The copied layers' rendered sound, so Paste sounds at once. Read under the engine's lock:
    // an export and the residency worker replace voices' audio under it while this runs.
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    for (const MixVoice& v : liveMixEngine.voices)
        if (uids.count(v.layerUid)) c.voices.push_back(v);
}

void DeleteSelectedEvents(bool pushUndo)
{
    AppState& s = appState;
    if (s.selection.empty()) return;
    if (pushUndo) PushUndo();
    DeleteEventsWithVoices(activeProject, s, std::vector<int32_t>(s.selection.begin(), s.selection.end()));
}

void PasteCopiedEvents()
{
    AppState& s = appState;
    Project& p = activeProject;
    const CopyBuffer& c = s.copyBuffer;
    if (c.events.empty()) return;
    PushUndo();
    const float delta = s.playhead - c.anchor;
    ClearEventSelection();
    const bool withLayers = !c.layers.empty();

    // Each pasted event's own move: the clamp can hold an event at 0 or at the end, and its
    // layers and voices move with it, not past it.
    std::unordered_map<int32_t, int32_t> newIndex;
    std::unordered_map<int32_t, float> moved;
    // The longer event list is built before the engine is locked; under the lock it only takes
    // the old one's place, and the old storage, which voices' curves pointed into until the
    // relink, is freed after.
    std::vector<Event> events;
    events.reserve(p.events.size() + c.events.size());
    events.insert(events.end(), p.events.begin(), p.events.end());
    for (size_t k = 0; k < c.events.size(); k++) {
        Event e = c.events[k];
        const float t = CommandClamp(e.time + delta, 0.0f, p.totalDuration);
        moved[c.eventIndices[k]] = t - e.time;
        e.time = t;
        e.sceneLink = -1;
        e.locked = withLayers ? 1 : 0;
        events.push_back(e);
        const int32_t idx = int32_t(events.size()) - 1;
        newIndex[c.eventIndices[k]] = idx;
        s.selection.insert(idx);
        if (s.selectedEvent < 0) s.selectedEvent = idx;
    }
    {
        ScopedCurveEdit edit;
        p.events.swap(events);
    }
    events = std::vector<Event>();  // the old list, freed outside the lock
    if (!withLayers) return;

    std::unordered_map<uint32_t, uint32_t> newUid;
    std::unordered_map<uint32_t, int32_t> newLayerIndex;
    std::unordered_map<uint32_t, int32_t> oldEventOfUid;
    std::unordered_map<uint32_t, std::pair<float, float>> fades;
    {
        std::lock_guard<std::recursive_mutex> layers(p.layersLock);
        for (const Layer& source : c.layers) {
            auto it = newIndex.find(source.eventIdx);
            if (it == newIndex.end()) continue;
            Layer l = source;
            l.eventIdx = it->second;
            l.startTime += moved[source.eventIdx];
            l.uid = DrawLayerUid();
            l.deconOffset = 0.0f;
            p.layers.push_back(l);
            newUid[source.uid] = l.uid;
            newLayerIndex[source.uid] = int32_t(p.layers.size()) - 1;
            oldEventOfUid[source.uid] = source.eventIdx;
            fades[source.uid] = {source.fadeIn, source.fadeOut};
        }
    }

    MixEngine& engine = liveMixEngine;
    if (!c.voices.empty()) {
        // The copies are made before the engine is locked; under the lock they are only linked
        // in (a move of the list's pointers when it grows, never of the voices).
        std::vector<std::unique_ptr<MixVoice>> fresh;
        std::vector<float> fadeIn, fadeOut;
        for (const MixVoice& source : c.voices) {
            auto uid = newUid.find(source.layerUid);
            if (uid == newUid.end()) continue;
            const int32_t oldEvent = oldEventOfUid[source.layerUid];
            const float d = moved[oldEvent];
            fresh.push_back(std::make_unique<MixVoice>(source));
            MixVoice& v = *fresh.back();
            v.layerUid = uid->second;
            v.layerIndex = newLayerIndex[source.layerUid];
            v.startTime = v.startTime.load() + d;
            v.rawStartTime = v.rawStartTime.load() + d;
            v.eventIndex = newIndex[oldEvent];
            auto f = fades.find(source.layerUid);
            fadeIn.push_back(f != fades.end() ? f->second.first : 0.02f);
            fadeOut.push_back(f != fades.end() ? f->second.second : 0.04f);
            // The curve points into the event list, which only changes under the engine mutex.
            const Event& e = p.events[size_t(v.eventIndex)];
            v.eventGain = e.gain;
            v.reverbSend = e.reverbSend;
            if (v.intensityCurve) v.intensityCurve = e.intensity;
        }
        std::lock_guard<std::mutex> lock(engine.mutex);
        const size_t before = engine.voices.size();
        engine.voiceFadeIn.resize(before, 0.04f);
        engine.voiceFadeOut.resize(before, 0.05f);
        engine.voices.reserve(before + fresh.size());
        for (size_t k = 0; k < fresh.size(); k++) {
            engine.voices.Link(std::move(fresh[k]));
            engine.voiceFadeIn.push_back(fadeIn[k]);
            engine.voiceFadeOut.push_back(fadeOut[k]);
        }
        engine.voiceCount.store(int32_t(engine.voices.size()));
    }
    // The pasted layers were appended, so every other voice's layer position still holds.
    engine.voicesRevision.fetch_add(1);
    RepackAllTracks(p);
    CountBusLanes(p.trackLayout, p.layers);
    CheckRenderCacheIntegrity();
    SetPlayPosition(engine, s.playhead);
}

// --- 21 Mute ------------------------------------------------------------------------------

void ToggleMuteSelected()
{
    AppState& s = appState;
    Project& p = activeProject;
    if (s.selection.empty()) return;
    PushUndo();
    bool newMuted = false;
    for (int32_t i : s.selection)
        if (ValidEvent(p, i) && !p.events[size_t(i)].muted) newMuted = true;
    for (int32_t i : s.selection)
        if (ValidEvent(p, i)) p.events[size_t(i)].muted = newMuted ? 1 : 0;
    p.muteGeneration++;
    // The flags are gathered first, so the engine is held only for the voices' own flags.
    std::vector<uint8_t> eventMuted(p.events.size()), layerMuted;
    for (size_t i = 0; i < p.events.size(); i++) eventMuted[i] = p.events[i].muted;
    {
        std::lock_guard<std::recursive_mutex> layers(p.layersLock);
        layerMuted.resize(p.layers.size());
        for (size_t i = 0; i < p.layers.size(); i++) layerMuted[i] = p.layers[i].muted;
    }
    // The voices whose flag changes are found without the engine (only this thread sets the
    // indices and flags while no busy work runs); the hold writes just those.
    std::vector<std::pair<MixVoice*, uint8_t>> changed;
    for (MixVoice* v : SnapshotVoices(liveMixEngine)) {
        if (!ValidEvent(p, v->eventIndex) || v->layerIndex < 0 || v->layerIndex >= int32_t(layerMuted.size())) continue;
        const uint8_t muted = (eventMuted[size_t(v->eventIndex)] || layerMuted[size_t(v->layerIndex)]) ? 1 : 0;
        if (v->muted != muted) changed.emplace_back(v, muted);
    }
    // Each voice's record is a page of its own, so every write costs a walk of the page tables:
    // a few hundred per hold keep each hold short (a mute that spans two blocks is inaudible).
    constexpr size_t kVoicesPerHold = 256;
    for (size_t k = 0; k < changed.size(); k += kVoicesPerHold) {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        for (size_t j = k; j < std::min(changed.size(), k + kVoicesPerHold); j++) changed[j].first->muted = changed[j].second;
    }
}

bool RunEditCommand(int32_t id)
{
    AppState& s = appState;
    switch (CommandId(id)) {
    case CommandId::DrawMode: ToggleDrawMode(); return true;
    case CommandId::Panner: TogglePanner(); return true;
    case CommandId::Cancel: CancelCommand(); return true;
    case CommandId::Undo: UndoCommand(false); return true;
    case CommandId::Redo: UndoCommand(true); return true;
    case CommandId::Copy: CopySelectedEvents(); return true;
    case CommandId::Cut:
        if (s.selection.empty()) return true;
        PushUndo();
        CopySelectedEvents();
        DeleteSelectedEvents(false);
        return true;
    case CommandId::Paste: PasteCopiedEvents(); return true;
    case CommandId::ZoomIn: ZoomTimelineAround(s, 0.7f, s.playhead, activeProject.totalDuration); return true;
    case CommandId::ZoomOut: ZoomTimelineAround(s, 1.4f, s.playhead, activeProject.totalDuration); return true;
    case CommandId::EventLane: s.eventLaneExpanded = !s.eventLaneExpanded; return true;
    case CommandId::SelectAll: SelectAllEvents(); return true;
    case CommandId::CreateSpot:
    case CommandId::CreateBloom:
    case CommandId::CreateContour:
    case CommandId::CreateFill: CreateShapeEvent(id - CommandValue(CommandId::CreateSpot)); return true;
    case CommandId::Delete: DeleteSelectedEvents(true); return true;
    case CommandId::Lock: ToggleLockSelected(); return true;
    case CommandId::Mute: ToggleMuteSelected(); return true;
    case CommandId::Group: GroupSelected(); return true;
    case CommandId::Ungroup: UngroupSelected(); return true;
    case CommandId::Render: PostRenderBuildCommand(); return true;
    case CommandId::SetIn: SetWorkAreaPoint(true); return true;
    case CommandId::SetOut: SetWorkAreaPoint(false); return true;
    case CommandId::ClearWorkArea: ClearWorkAreaCommand(); return true;
    case CommandId::SaveScene: SaveSceneCommand(); return true;
    case CommandId::ZoomToFit:
        s.viewStart = 0.0f;
        s.viewLength = activeProject.totalDuration;
        return true;
    case CommandId::ShowEvents:
    case CommandId::ShowTrace:
    case CommandId::ShowLibrary:
    case CommandId::ShowMixer:
    case CommandId::ShowExport:
    case CommandId::ShowSettings:
    case CommandId::ShowProject: ShowTab(id); return true;
    case CommandId::PictureOut: TogglePictureOutput(); return true;
    default: return false;
    }
}
