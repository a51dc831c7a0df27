#include "export/delivery_preview.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "export/delivery_fit.h"
#include "export/export_state.h"
#include "export/fold_comp.h"
#include "model/app_state.h"
#include "model/project.h"

DeliveryPreviewState deliveryPreview;

namespace {

constexpr double kMonitorInstallDelay = 0.4;

bool AnyBusDeclares(const TrackLayout& layout)
{
    for (int32_t b = 0; b < layout.busCount && b < kMaxBusses; b++)
        if (layout.busses[b].trackGroupCount >= 1) return true;
    return false;
}

bool MonitoringDue(double now) { return deliveryPreview.monitorDelivery && now >= deliveryPreview.monitorInstallAt; }

// Whether a member the last install let go of has its audio at hand now, as the comp render would
// take it. Looks at those members' voices alone (a film monitored far from its comps lets go of
// thousands); they are found again only when the list changed.
bool MemberAudioCameBack()
{
    DeliveryPreviewState& s = deliveryPreview;
    if (s.membersWithoutAudio.empty() || exportState.exporting.load()) return false;
    MixEngine& e = liveMixEngine;
    std::lock_guard<std::mutex> lock(e.mutex);
    if (s.memberVoicesGeneration != e.voices.Generation()) {
        std::vector<int32_t> members = s.membersWithoutAudio;
        std::sort(members.begin(), members.end());
        s.memberVoices.clear();
        for (uint32_t v = 0; v < (uint32_t)e.voices.size(); v++)
            if (std::binary_search(members.begin(), members.end(), e.voices[v].layerIndex))
                s.memberVoices.push_back({e.voices[v].layerIndex, v});
        // By member, each member's voices in list order.
        std::sort(s.memberVoices.begin(), s.memberVoices.end());
        s.memberVoicesGeneration = e.voices.Generation();
    }
    // A member's audio is its first voice with frames (a first render may give a voice its frames).
    int32_t decided = -1;
    for (const auto& [member, v] : s.memberVoices) {
        if (member == decided || e.voices[v].frameCount < 1) continue;
        if (FoldMemberAudioAtHand(e, e.voices[v])) return true;
        decided = member;
    }
    return false;
}

}  // namespace

uint32_t DeliveryPreviewSignature(uint32_t placementRevision, uint32_t muteRevision, const TrackLayout& layout)
{
    uint32_t h = 7919u * placementRevision + 131u * muteRevision;
    for (int32_t b = 0; b < layout.busCount && b < kMaxBusses; b++) {
        const Bus& bus = layout.busses[b];
        h += 17u * (uint32_t)(b + 1) * (uint32_t)bus.trackGroupCount;
        for (int32_t g = 0; g < bus.trackGroupCount && g < kMaxBusTrackGroups; g++)
            h += (uint32_t)(b + 3) * (31u * (uint32_t)bus.trackGroups[g].n + 7u * (uint32_t)bus.trackGroups[g].fmt);
    }
    return h;
}

void ClearHeardDeliveryFit()
{
    deliveryPreview.monitorDelivery = false;
    deliveryPreview.installedSignature = ~0u;
    deliveryPreview.membersWithoutAudio.clear();
    ClearMixVoicesLocked();
}

void SetMonitorDelivery(bool on, double now)
{
    if (!on) {
        ClearHeardDeliveryFit();
        return;
    }
    deliveryPreview.monitorDelivery = true;
    deliveryPreview.monitorInstallAt = now + kMonitorInstallDelay;
}

void ApplyDeliveryFitToMix()
{
    // The comp render reads the engine's voices, which an export's re-render refills: no install
    // while an export runs.
    if (!DeliveryPreviewValid || !deliveryPreview.deliveryPreviewEnabled || !liveMixEngine.voicesReady.load() ||
        exportState.exporting.load())
        return;
    std::unique_lock<std::recursive_mutex> layersLock(activeProject.layersLock, std::try_to_lock);
    if (!layersLock.owns_lock()) return;

    DeliveryFit fit;
    FitToDelivery(fit, activeProject.layers, activeProject.events, activeProject.trackLayout, &liveMixEngine,
                  appState.projectSampleRate, false, true, false);
    std::vector<uint8_t> silenced((size_t)std::max(fit.sessionLayerCount, 0), 0);
    for (int32_t i = 0; i < fit.sessionLayerCount; i++)
        silenced[i] = fit.layers[i].foldRole == 1 || fit.layers[i].foldRole == 3;

    std::vector<MixVoice> voices;
    std::vector<float> fadeIns, fadeOuts;
    for (const MixVoice& comp : fit.compVoices) {
        if (comp.layerIndex < 0 || comp.layerIndex >= (int32_t)fit.layers.size()) continue;
        const Layer& compLayer = fit.layers[comp.layerIndex];
        if (compLayer.foldRole != 2) continue;
        // The comp plays centred, without a spatial placement of its own: with no spatial amount a
        // stereo comp keeps its two sides as it is delivered, instead of folding into the centre.
        MixVoice voice = comp;
        voice.azimuth = 0.0f;
        voice.width = 0.0f;
        voice.explicitPosition = 1;
        voice.distance = 0.0f;
        voice.muted = 0;
        voice.evicted = 0;
        voices.push_back(std::move(voice));
        fadeIns.push_back(compLayer.fadeIn);
        fadeOuts.push_back(compLayer.fadeOut);
    }
    InstallTrackLayout(liveMixEngine, voices, fadeIns, fadeOuts, silenced);
    deliveryPreview.installedSignature = deliveryPreview.previewSignature;
    deliveryPreview.membersWithoutAudio = std::move(fit.membersWithoutAudio);
    deliveryPreview.memberVoicesGeneration = ~0ull;
}

void RefreshDeliveryPreviewAt(double now, bool mouseHeld)
{
    DeliveryPreviewState& s = deliveryPreview;
    // Busy work (a build's or a cache rebuild's render) writes layer fields and lane counts
    // without the layers lock: the last fit stands until it has ended.
    if (appState.busyWork.busy.load()) return;
    if (!AnyBusDeclares(activeProject.trackLayout)) {
        DeliveryPreviewValid = false;
        if (s.monitorDelivery) ClearHeardDeliveryFit();
        s.counts = DeliveryPreviewCounts();
        s.previewSignature = ~0u;
        return;
    }
    // The layout generation grows on a build's worker (RepackAllTracks).
    const uint32_t layout = std::atomic_ref<uint32_t>(activeProject.layoutGeneration).load();
    const uint32_t h = DeliveryPreviewSignature(layout, activeProject.muteGeneration, activeProject.trackLayout);
    if (h == s.previewSignature) {
        if (s.monitorDelivery) {
            // A member let go of its comp at the install (residency had released its audio) joins
            // it again once residency brings its audio back: the comp then sounds as delivered.
            if (now >= s.monitorInstallAt &&
                (s.installedSignature != h || !liveMixEngine.foldPreviewActive || MemberAudioCameBack()))
                ApplyDeliveryFitToMix();
        } else if (liveMixEngine.foldPreviewActive) {
            ClearMixVoicesLocked();
        }
        return;
    }
    // A drag in progress (a fader, a clip) would re-fit every frame: wait for the release.
    if (mouseHeld) return;
    std::unique_lock<std::recursive_mutex> layersLock(activeProject.layersLock, std::try_to_lock);
    if (!layersLock.owns_lock()) return;

    DeliveryFit fit;
    FitToDelivery(fit, activeProject.layers, activeProject.events, activeProject.trackLayout, &liveMixEngine,
                  appState.projectSampleRate, false, false, false);
    s.counts = {fit.sessionTracks, fit.deliveryTracks, (int32_t)fit.foldComps.size(), fit.unplacedCount};
    s.previewSignature = h;
    liveDeliveryFit = std::move(fit);
    DeliveryPreviewValid = true;
    if (MonitoringDue(now)) ApplyDeliveryFitToMix();
}

void ForceDeliveryPreview() { deliveryPreview.previewSignature = ~0u; }

void RefreshDeliveryPreview()
{
    if (!ImGui::GetCurrentContext()) return;
    RefreshDeliveryPreviewAt(ImGui::GetTime(), ImGui::IsMouseDown(ImGuiMouseButton_Left));
}
