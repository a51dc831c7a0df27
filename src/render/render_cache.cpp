#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "model/busy_work.h"
#include "base/job_step.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_packing.h"
#include "render/cache_integrity.h"
#include "audio/group_gains.h"
#include "audio/transport.h"
#include "render/layer_render.h"
#include "audio/voice_residency.h"
#include "base/session_log.h"

//-----------------------------------------------------------------------------
// Integrity
//-----------------------------------------------------------------------------

bool CheckVoicesMatchLayers(const MixEngine& engine, const std::vector<Layer>& layers, size_t eventCount,
                            std::atomic<uint8_t>* deferred)
{
    const size_t layerCount = layers.size();
    std::vector<uint8_t> voiced(layerCount, 0);
    for (size_t k = 0; k < engine.voices.size(); k++) {
        const MixVoice& v = engine.voices[k];
        const bool ok = v.layerIndex >= 0 && (size_t)v.layerIndex < layerCount && layers[v.layerIndex].uid == v.layerUid &&
                        v.eventIndex >= 0 && (size_t)v.eventIndex < eventCount;
        if (!ok) {
            LogLineTo(stderr, "[Cache] Integrity check failed at block %d, deferring rebuild\n", (int)k);
            if (deferred)
                deferred->store(1);
            return false;
        }
        voiced[v.layerIndex] = 1;
    }
    // Sketch layers (no file and no placeholder) never get a voice: they are not orphans.
    int orphans = 0;
    for (size_t i = 0; i < layerCount; i++)
        if (!voiced[i] && !(layers[i].filepath.empty() && !layers[i].auxFlag1))
            orphans++;
    if (orphans > 0) {
        LogLineTo(stderr, "[Cache] %d orphaned results, deferring rebuild\n", orphans);
        if (deferred)
            deferred->store(1);
        return false;
    }
    return true;
}

bool CheckRenderCacheIntegrity()
{
    return CheckVoicesMatchLayers(liveMixEngine, activeProject.layers, activeProject.events.size(),
                                  &appState.deferredRebuild);
}

//-----------------------------------------------------------------------------
// Rebuild
//-----------------------------------------------------------------------------

void PrepareEngineForRender(MixEngine& engine, int sampleRate, int capacity)
{
    engine.voicesReady.store(0);
    engine.voiceCount.store(0);
    engine.renderedLayerCount.store(0);
    engine.layersOverBudget.store(0);
    // The new lists are made before the lock and swapped in under it, so no render allocates while
    // holding it; the old lists, and the old voices' audio, are freed after it.
    const size_t room = capacity < 1 ? 256 : (size_t)capacity;
    StableVector<MixVoice> voices;
    voices.reserve(room);
    std::vector<float> fadeIn, fadeOut;
    fadeIn.reserve(room);
    fadeOut.reserve(room);
    std::vector<std::string> texts;
    const float attack = 1.0f - std::exp(-1.0f / ((float)sampleRate * 0.002f));
    const float release = 1.0f - std::exp(-1.0f / ((float)sampleRate * 0.2f));
    std::vector<MixVoice> preview;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        preview = ClearMixVoices(engine);
        engine.sampleRate = sampleRate;
        engine.limiterAttack = attack;
        engine.limiterRelease = release;
        engine.limiterEnvelope = 0.0f;
        engine.voices.swap(voices);
        engine.voiceFadeIn.swap(fadeIn);
        engine.voiceFadeOut.swap(fadeOut);
        engine.voiceTexts.swap(texts);
        engine.unrenderedVoices.store(0);
    }
}

bool RebuildRenderCacheOf(MixEngine& engine, Project& project, int sampleRate, bool restoring,
                          const std::atomic<bool>* cancel)
{
    for (const Event& event : project.events)
        if (event.shape == ShapeType_Clip && event.hasPinnedFile && event.pinnedFile[0] != 0)
            GetWaveformPeaks(event.pinnedFile);
    {
        // The timeline lays the bus lanes out from these counts under the same lock.
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        CountBusLanes(project.trackLayout, project.layers);
    }
    engine.normaliseToTargets = project.normalizeLUFS;
    const int32_t busCount = std::clamp(project.trackLayout.busCount, 0, (int32_t)kMixBusses);
    for (int32_t b = 0; b < busCount; b++)
        engine.busTargetLufs[b] = project.trackLayout.busses[b].targetLUFS;
    const std::vector<float> gains = EventGainList(project.events);
    const int n = (int)project.layers.size();
    // The play position as the engine holds it, read before the new rate replaces the old.
    LoadRenderBudget budget;
    budget.playhead = (double)engine.playPosition.load() / (double)std::max(1, engine.sampleRate.load());
    PrepareEngineForRender(engine, sampleRate, n);
    const int eventCount = (int)project.events.size();
    const Event* events = eventCount > 0 ? project.events.data() : nullptr;
    // A stored project's layers far from the playhead are left unrendered: playable is what the
    // resident window holds, whatever the film's length, and the residency's worker renders the
    // rest afterwards, nearest first. A render that may tune the layers renders them all.
    const double window = engine.residentWindow.load();
    int rendered = 0;
    for (int i = 0; i < n; i++) {
        if (cancel && cancel->load())
            break;
        rendered = i + 1;
        const Layer& layer = project.layers[(size_t)i];
        const double begin = (double)(layer.startTime + layer.deconOffset), end = begin + (double)layer.duration;
        const bool near = end > budget.playhead - window && budget.playhead + window > begin;
        if (!(restoring && !near &&
              AppendUnrenderedVoice(engine, layer, i, gains.data(), eventCount, events)))
            RenderSharedLayerToVoice(engine, project.layers, (size_t)i, project.layersLock, sampleRate, gains.data(),
                                     eventCount, events, project.scaleType, project.scaleRoot, restoring);
        HoldLoadRenderBudget(engine, budget);
        engine.renderedLayerCount.store(i + 1);
        JobStep(JobKind::LoadRender);
    }
    FinishLoadRenderBudget(engine, budget);
    NormaliseGroupGains(engine, true);
    return rendered == n;
}

bool RebuildLiveRenderCache(Project& project, int sampleRate, bool restoring, const std::atomic<bool>* cancel)
{
    const int layerCount = (int)project.layers.size();
    if (RebuildRenderCacheOf(liveMixEngine, project, sampleRate, restoring, cancel))
        return true;
    // The layers after the stop have no voice and nothing else would render them: they are
    // rendered again as soon as no other work runs.
    LogLineTo(stderr, "[Cache] render stopped after %d of %d layers, deferring rebuild\n",
              liveMixEngine.renderedLayerCount.load(), layerCount);
    appState.deferredRebuild.store(1);
    return false;
}

void RebuildRenderCache(bool restoring)
{
    // The voices near the playhead keep their audio through the render.
    SetPlayPosition(liveMixEngine, appState.playhead);
    RebuildLiveRenderCache(activeProject, appState.projectSampleRate, restoring, &appState.busyWork.cancelRequested);
}
