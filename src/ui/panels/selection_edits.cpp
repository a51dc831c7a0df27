/*
 * Carries edits of events over to the voices already sounding and groups field edits into undo
 * steps. Pan and mute changes start from activeProject and end in liveMixEngine, whose voices are
 * walked under its mutex.
 */
#include "ui/panels/selection_edits.h"

#include <mutex>

#include "audio/mix_engine.h"
#include "session/voice_management.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "imgui.h"

void ApplyPanToSelection(float x, float y, bool automatic)
{
    auto& events = activeProject.events;
    for (int32_t index : appState.selection) {
        if (index < 0 || index >= int32_t(events.size())) continue;
        Event& e = events[size_t(index)];
        if (!automatic) {
            e.panX = x;
            e.panY = y;
        } else if (e.panManual) {
            // Automatic mode ignores x and y and leaves panX and panY alone; this mark records
            // that they were set by hand.
            e.panWasManual = 1;
        }
        e.panManual = automatic ? 0 : 1;
        SetEventVoicePositions(liveMixEngine, index, events.data(), int32_t(events.size()));
    }
    appState.dirty = true;
}

void ForEachLiveVoice(const std::function<void(MixVoice&)>& visit)
{
    // The mutex is not recursive, so visit must not lock it again or call this function.
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    for (MixVoice& v : liveMixEngine.voices) visit(v);
}

void SyncEventMuteToVoices(int eventIndex)
{
    const auto& events = activeProject.events;
    if (eventIndex < 0 || eventIndex >= int(events.size())) return;
    const bool eventMuted = events[size_t(eventIndex)].muted != 0;
    // The layers lock is taken before the engine mutex; taking them the other way round elsewhere
    // could deadlock.
    std::lock_guard<std::recursive_mutex> layersLock(activeProject.layersLock);
    const auto& layers = activeProject.layers;
    ForEachLiveVoice([&](MixVoice& v) {
        if (v.eventIndex != eventIndex || v.layerIndex < 0 || v.layerIndex >= int32_t(layers.size())) return;
        v.muted = (eventMuted || layers[size_t(v.layerIndex)].muted) ? 1 : 0;
    });
}

void PushUndoAtFieldEdit(bool changed)
{
    static ImGuiID pushedFor = 0;
    const ImGuiID id = ImGui::GetItemID();
    // Activating the same field again forgets its earlier step, so a second drag gets its own.
    if (ImGui::IsItemActivated() && pushedFor == id) pushedFor = 0;
    if (!changed || (pushedFor == id && ImGui::IsItemActive())) return;
    PushUndo();
    pushedFor = id;
}
