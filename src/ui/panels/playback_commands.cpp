/*
 * Maps command ids to actions on the shared app state, project and live mix engine. Frame steps
 * and neighbour selection set the playhead first and then pass it to the engine and a loaded
 * video, so the three agree. Audio focus consists of a saved view and a copy of the selection; the
 * command sets it up, and a check run every frame compares the copy with the live selection to end
 * or refresh it. The trace commands mark items, and importing them only raises a request flag.
 */
#include "ui/panels/playback_commands.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "ui/panels/trace_import.h"
#include "ui/shell/command_ids.h"
#include "audio/audition_mix.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "base/session_log.h"
#include "imgui.h"
#include "library/audition_player.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "picture/video_player.h"
#include "ui/panels/edit_commands.h"

namespace {

void StopAudition() { liveMixEngine.auditionLength.store(0); }

void PlayStopCommand()
{
    // When the material search handles the key, the transport must stay as it is. Otherwise a
    // leftover audition is silenced before playback toggles.
    if (appState.materialFace && AuditionSelectedMaterial()) return;
    StopAudition();
    TogglePlayback();
}

// --- 19, 20 previous and next event -----------------------------------------------------------

void SelectNeighbour(int32_t dir)
{
    AppState& s = appState;
    const Project& p = activeProject;
    const int32_t n = int32_t(p.events.size());
    if (n == 0) return;
    // By time, then by index, so events at one time are each stepped through.
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // The list starts as 0..n-1 and the sort is stable, so equal times keep index order: times 2,
    // 1, 1 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return p.events[size_t(a)].time < p.events[size_t(b)].time; });
    const auto at = std::find(order.begin(), order.end(), s.selectedEvent);
    int32_t pos;
    // With no valid selection, next starts at the first event and previous at the last. Otherwise
    // the step stops at either end and does not wrap round.
    if (at == order.end()) pos = dir > 0 ? 0 : n - 1;
    else pos = std::clamp(int32_t(at - order.begin()) + dir, 0, n - 1);
    const int32_t index = order[size_t(pos)];
    SelectEvent(s, index);
    LogLineTo(stderr, "[Edit] event %d selected by key\n", int(index));
    s.scrollEventListToSelection = true;
    // During playback only the selection changes; moving the playhead would make the sound jump.
    if (s.playing) return;
    const Event& e = p.events[size_t(index)];
    s.playhead = CommandClamp(e.time, 0.0f, std::max(0.0f, p.totalDuration));
    SetPlayPosition(liveMixEngine, s.playhead);
    if (videoPlayer.loaded) SeekVideo(videoPlayer, s.playhead);
    // The event's span begins syncOffset before its time. The view moves only when that span is
    // not wholly visible, and then centres on the time: for an event at 30 in a view 10 long, it
    // starts at 25.
    const float a = e.time - e.syncOffset, b = a + e.duration;
    if (a < s.viewStart || b > s.viewStart + s.viewLength)
        s.viewStart = CommandClamp(e.time - 0.5f * s.viewLength, 0.0f, std::max(0.0f, p.totalDuration - s.viewLength));
}

// --- 17 audio focus -------------------------------------------------------------------------

void LeaveAudioFocus()
{
    AppState& s = appState;
    s.viewStart = s.audioFocusSavedView[0];
    s.viewLength = s.audioFocusSavedView[1];
    s.audioFocus = false;
    s.audioFocusEvents.clear();
}

void AudioFocusCommand()
{
    AppState& s = appState;
    // A second press on the same selection leaves focus; a press on another selection refocuses on
    // it.
    if (s.audioFocus && s.audioFocusEvents == s.selection) {
        LeaveAudioFocus();
        return;
    }
    // Saved only on entry, so refocusing keeps the view from before the first focus and leaving
    // still returns there.
    if (!s.audioFocus) {
        s.audioFocusSavedView[0] = s.viewStart;
        s.audioFocusSavedView[1] = s.viewLength;
    }
    float a, b;
    // Only the presence of an extent counts; its values are not used. Without one the focus state
    // stays as it was, and a view saved just above is not read while audioFocus is false.
    if (!SelectionTimeExtent(&a, &b)) return;
    s.audioFocus = true;
    s.audioFocusEvents = s.selection;
}

// --- 48 material search ---------------------------------------------------------------------

void MaterialSearchCommand()
{
    AppState& s = appState;
    if (s.materialFace) {
        s.materialFace = false;
        s.materialPanelFocused = false;
        StopAudition();
        return;
    }
    // Tab, face and panel focus are the three conditions AuditionSelectedMaterial checks, so Space
    // belongs to the search once it opens.
    s.activeTab = SideTab_Events;
    s.materialFace = true;
    s.materialFocusRequest = true;
    s.materialPanelFocused = true;
    SearchMaterials();
}

// --- 34-37 trace lane -----------------------------------------------------------------------

void TraceSelectAll()
{
    AppState& s = appState;
    s.selectedTraceEvents.clear();
    s.selectedImportedMarkers.clear();
    // Source filter 1 leaves out the trace events and 0 the imported markers; with other values
    // both kinds are selected.
    if (TraceResultReady(s) && s.traceSourceFilter != 1)
        for (int32_t i = 0; i < int32_t(s.trace.events.size()); i++) s.selectedTraceEvents.push_back(i);
    if (!s.importedMarkers.markers.empty() && s.traceSourceFilter != 0)
        for (int32_t i = 0; i < int32_t(s.importedMarkers.markers.size()); i++) s.selectedImportedMarkers.push_back(i);
}

void SetTraceIncluded(bool flag)
{
    AppState& s = appState;
    auto& events = s.trace.events;
    auto& markers = s.importedMarkers.markers;
    // Both setters check the range, so an index left over from a longer list is ignored.
    auto setEvent = [&](int32_t i) {
        if (i >= 0 && i < int32_t(events.size())) events[size_t(i)].accepted = flag ? 1 : 0;
    };
    auto setMarker = [&](int32_t i) {
        if (i >= 0 && i < int32_t(markers.size())) markers[size_t(i)].include = flag;
    };
    for (int32_t i : s.selectedTraceEvents) setEvent(i);
    for (int32_t i : s.selectedImportedMarkers) setMarker(i);
    // The clicked item is set as well, selected or not; kind 0 is a trace event and 1 an imported
    // marker. Setting it twice does no harm, since the flag is assigned and not toggled.
    if (s.traceClickKind == 0) setEvent(s.traceClickIndex);
    if (s.traceClickKind == 1) setMarker(s.traceClickIndex);
}

void TraceImportCommand()
{
    AppState& s = appState;
    if (s.selectedTraceEvents.empty() && s.selectedImportedMarkers.empty()) return;
    s.traceImportRequested = true;
}

}  // namespace

bool AuditionSelectedMaterial()
{
    const AppState& s = appState;
    if (!s.materialFace || s.activeTab != SideTab_Events || !s.materialPanelFocused) return false;
    MixEngine& engine = liveMixEngine;
    // Stopping counts as handled, so the same key press does not also start the transport.
    if (AuditionSounding(engine)) {
        StopAudition();
        return true;
    }
    const auto& results = materialSearch.results;
    if (results.empty()) return false;
    const int32_t last = std::max(int32_t(results.size()) - 1, 0);
    // The selected index is clamped to the list: with 4 results, -1 plays the first and 9 the
    // last.
    AuditionSound(results[size_t(std::min(last, std::max(materialSearch.selectedResult, 0)))]);
    return true;
}

void StepFrames(int32_t dir, float now)
{
    AppState& s = appState;
    Project& p = activeProject;
    MixEngine& engine = liveMixEngine;
    // A step always leaves playback stopped; otherwise the playhead clock would carry the playhead
    // on from the new frame.
    if (s.playing) {
        s.playing = false;
        engine.playing.exchange(0);
        if (videoPlayer.loaded) PauseVideo(videoPlayer);
    }
    // A project without a usable frame rate steps in film frames.
    const float fps = std::isfinite(p.fps) && p.fps > 0.0f ? p.fps : 24.0f;
    if (!s.selection.empty()) {
        // A step time ahead of now was taken on another GUI clock (each GUI context starts its own).
        if (now - s.lastStepUndoTime > 0.5f || now < s.lastStepUndoTime) PushUndo();
        // Renewed on each step, so quick steps share one snapshot: after a pause, steps at 10.0,
        // 10.4 and 10.8 s push only at 10.0.
        s.lastStepUndoTime = now;
        const float step = float(dir) / fps;
        // Each event's clamped move; its layers and voices follow by the same amount, so an
        // event held at 0 keeps its sound in place.
        std::unordered_map<int32_t, float> moved;
        for (int32_t i : s.selection) {
            if (!ValidEvent(p, i)) continue;
            Event& e = p.events[size_t(i)];
            const float t = CommandClamp(e.time + step, 0.0f, p.totalDuration);
            // Records the distance really moved: at 24 fps an event at 0.02 s stepped back moves
            // by -0.02, not by the full -0.0417.
            moved[i] = t - e.time;
            e.time = t;
        }
        {
            std::lock_guard<std::recursive_mutex> layers(p.layersLock);
            for (Layer& l : p.layers) {
                auto it = moved.find(l.eventIdx);
                if (it != moved.end()) l.startTime += it->second;
            }
            p.layerTimeEdits.fetch_add(1);
        }
        // Voice start times are relaxed atomics that the audio thread reads while it mixes (the
        // timeline drags them the same way), and only this thread adds or removes voices while no
        // busy work runs: the engine is held only to read the list.
        for (MixVoice* v : SnapshotVoices(engine)) {
            auto it = moved.find(v->eventIndex);
            if (it == moved.end()) continue;
            // Both start times shift equally, so the difference between them is kept.
            v->startTime += it->second;
            v->rawStartTime += it->second;
        }
        // The playhead goes with the selected event, so the picture below shows the frame it was
        // moved to.
        if (ValidEvent(p, s.selectedEvent)) s.playhead = p.events[size_t(s.selectedEvent)].time;
    } else {
        float t = s.playhead;
        AdvancePlayhead(&t, fps, p.totalDuration, dir);
        s.playhead = t;
    }
    if (videoPlayer.loaded) SeekVideo(videoPlayer, s.playhead);
    SetPlayPosition(engine, s.playhead);
}

void FollowAudioFocus()
{
    AppState& s = appState;
    // Runs each frame, so the common case of an unchanged selection returns at once.
    if (!s.audioFocus || s.audioFocusEvents == s.selection) return;
    if (!s.audioFocusLatched) {
        LeaveAudioFocus();
        return;
    }
    float a, b;
    // An empty selection, or one without a time extent, keeps the last focused events instead of
    // ending a latched focus.
    if (!s.selection.empty() && SelectionTimeExtent(&a, &b)) s.audioFocusEvents = s.selection;
}

bool RunPlaybackCommand(int32_t id)
{
    // A known id returns true even if its command found nothing to do; false means only that the
    // id belongs elsewhere.
    switch (CommandId(id)) {
    case CommandId::PlayStop: PlayStopCommand(); return true;
    case CommandId::StepBack: StepFrames(-1, float(ImGui::GetTime())); return true;
    case CommandId::StepForward: StepFrames(1, float(ImGui::GetTime())); return true;
    case CommandId::SelectPrevious: SelectNeighbour(-1); return true;
    case CommandId::SelectNext: SelectNeighbour(1); return true;
    case CommandId::AudioFocus: AudioFocusCommand(); return true;
    case CommandId::MaterialSearch: MaterialSearchCommand(); return true;
    case CommandId::TraceSelectAll: TraceSelectAll(); return true;
    case CommandId::TraceInclude: SetTraceIncluded(true); return true;
    case CommandId::TraceExclude: SetTraceIncluded(false); return true;
    case CommandId::TraceImport: TraceImportCommand(); return true;
    default: return false;
    }
}
