#include "audio/voice_edit.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "audio/mix_engine.h"
#include "model/project.h"

//-----------------------------------------------------------------------------
// Edit protocol
//-----------------------------------------------------------------------------

void LockMixEngine()
{
    liveMixEngine.mutex.lock();  // std::system_error when the platform lock fails
}

void RelinkVoicesAndUnlock()
{
    const std::vector<Event>& events = activeProject.events;
    const int32_t eventCount = (int32_t)events.size();
    for (MixVoice& voice : liveMixEngine.voices) {
        if (!voice.intensityCurve)
            continue;
        if (voice.eventIndex >= 0 && voice.eventIndex < eventCount)
            voice.intensityCurve = events[voice.eventIndex].intensity;
        else
            voice.intensityCurve = nullptr;
    }
    liveMixEngine.mutex.unlock();
}

void RelinkVoicesIfMovedAndUnlock(const Event* before)
{
    if (activeProject.events.data() != before) {
        RelinkVoicesAndUnlock();
        return;
    }
    liveMixEngine.mutex.unlock();
}

//-----------------------------------------------------------------------------
// Voices and layers
//-----------------------------------------------------------------------------

std::unordered_map<uint32_t, int32_t> LayerPositionsByUid(const std::vector<Layer>& layers)
{
    std::unordered_map<uint32_t, int32_t> positions;
    positions.reserve(layers.size());
    for (size_t i = 0; i < layers.size(); i++)
        positions[layers[i].uid] = (int32_t)i;  // a later repeated uid wins
    return positions;
}

// Drops the voices for which drop() is true, keeping the others and their fade entries in order.
// A voice without a fade entry (past the end of a shorter list) stays without one.
void CompactVoices(MixEngine& engine, const std::function<bool(const MixVoice&)>& drop)
{
    const size_t fadeInCount = engine.voiceFadeIn.size();
    const size_t fadeOutCount = engine.voiceFadeOut.size();
    size_t kept = 0, keptFadeIn = 0, keptFadeOut = 0;
    for (size_t i = 0; i < engine.voices.size(); i++) {
        if (drop(engine.voices[i]))
            continue;
        if (kept != i)
            engine.voices[kept] = std::move(engine.voices[i]);
        if (i < fadeInCount)
            engine.voiceFadeIn[keptFadeIn++] = engine.voiceFadeIn[i];
        if (i < fadeOutCount)
            engine.voiceFadeOut[keptFadeOut++] = engine.voiceFadeOut[i];
        kept++;
    }
    engine.voices.resize(kept);
    engine.voiceFadeIn.resize(keptFadeIn);
    engine.voiceFadeOut.resize(keptFadeOut);
}

void RelinkVoicesToLayers()
{
    const auto positions = LayerPositionsByUid(activeProject.layers);
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    for (MixVoice& voice : liveMixEngine.voices) {
        auto it = positions.find(voice.layerUid);
        voice.layerIndex = it == positions.end() ? -1 : it->second;
    }
}

void ClearMixVoices(MixEngine& engine)
{
    engine.foldPreviewActive = 0;
    std::vector<MixVoice>().swap(engine.foldPreviewVoices);
    engine.foldPreviewFadeIn.clear();
    engine.foldPreviewFadeOut.clear();
    engine.voiceReplaced.clear();
}

void SyncVoicesWithLayers()
{
    const std::vector<Layer>& layers = activeProject.layers;
    const auto positions = LayerPositionsByUid(layers);
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    for (MixVoice& voice : liveMixEngine.voices) {
        auto it = positions.find(voice.layerUid);
        if (it == positions.end())
            continue;
        const Layer& layer = layers[it->second];
        voice.startTime = layer.startTime + layer.deconOffset;
        voice.hasDeconGain = layer.hasDeconGain;
        if (layer.hasDeconGain)
            std::copy(std::begin(layer.deconGain), std::end(layer.deconGain), voice.deconGain);
    }
}
