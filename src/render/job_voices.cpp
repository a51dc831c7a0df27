#include "render/job_voices.h"

#include <mutex>
#include <thread>
#include <unordered_set>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "model/project.h"

namespace {

// The settings an offline mix of the voices reads (gains, targets, limits, reverb).
void CopyMixSettings(const MixEngine& from, MixEngine& to)
{
    to.sampleRate = from.sampleRate.load();
    to.masterGain = from.masterGain.load();
    to.masterMute = from.masterMute.load();
    to.referenceMute = from.referenceMute.load();
    to.referenceGain = from.referenceGain.load();
    to.normaliseToTargets = from.normaliseToTargets.load();
    to.spatialAmount = from.spatialAmount.load();
    to.spatialDiffuse = from.spatialDiffuse.load();
    to.deconflictBypassRequested.store(from.deconflictBypassRequested.load());
    for (int b = 0; b < kMixBusses; b++) {
        to.busId[b] = from.busId[b].load();
        to.busGain[b] = from.busGain[b].load();
        to.busMute[b] = from.busMute[b].load();
        to.busSolo[b] = from.busSolo[b].load();
        to.busTargetLufs[b] = from.busTargetLufs[b].load();
    }
    to.residentWindow = from.residentWindow.load();
    to.audioBudget = from.audioBudget.load();
    to.layerRenderLimit = from.layerRenderLimit.load();
    to.wholeVoiceLimit = from.wholeVoiceLimit.load();
    to.limiterThreshold = from.limiterThreshold;
    to.reverbSettings = from.reverbSettings;
}

// About a millisecond of copying.
constexpr size_t kBytesPerLockHold = 4u << 20;

size_t AudioBytes(const MixVoice& voice)
{
    size_t bytes = (voice.samples.size() + voice.samplesRight.size()) * sizeof(float);
    for (const std::vector<float>& channel : voice.extraChannels) bytes += channel.size() * sizeof(float);
    return bytes;
}

}  // namespace

std::unique_ptr<MixEngine> CopyVoicesForJob(MixEngine& live, const Project& project)
{
    auto engine = std::make_unique<MixEngine>();
    const auto positions = LayerPositionsByUid(project.layers);
    const int32_t eventCount = (int32_t)project.events.size();
    std::unique_lock<std::mutex> lock(live.mutex);
    CopyMixSettings(live, *engine);
    engine->voices.reserve(live.voices.size());
    size_t copiedSinceLock = 0;
    std::unordered_set<const MixVoice*> copied;  // records never move while listed
    for (size_t i = 0; i < live.voices.size(); i++) {
        // The audio callback misses a block for every moment the lock is held, so a long copy lets
        // go of it now and then. A worker (the load render) may change the list meanwhile: then
        // the walk starts over and skips the voices it already has.
        if (copiedSinceLock > kBytesPerLockHold) {
            const uint64_t generation = live.voices.Generation();
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
            copiedSinceLock = 0;
            if (live.voices.Generation() != generation) {
                i = (size_t)-1;
                continue;
            }
        }
        const MixVoice& voice = live.voices[i];
        const auto at = positions.find(voice.layerUid);
        if (at == positions.end() || !copied.insert(&voice).second) continue;
        // A released voice has no audio to copy and a voice held as a window only its window.
        engine->voices.push_back(voice);
        MixVoice& copy = engine->voices.back();
        copiedSinceLock += AudioBytes(copy);
        const Layer& layer = project.layers[(size_t)at->second];
        copy.layerIndex = at->second;
        copy.eventIndex = layer.eventIdx;
        if (copy.intensityCurve)
            copy.intensityCurve =
                copy.eventIndex >= 0 && copy.eventIndex < eventCount ? project.events[(size_t)copy.eventIndex].intensity : nullptr;
        engine->voiceFadeIn.push_back(i < live.voiceFadeIn.size() ? live.voiceFadeIn[i] : 0.04f);
        engine->voiceFadeOut.push_back(i < live.voiceFadeOut.size() ? live.voiceFadeOut[i] : 0.05f);
    }
    engine->voiceCount.store((int32_t)engine->voices.size());
    // Voices the load left unrendered get their first render from the job's own feed.
    int32_t unrendered = 0;
    for (const MixVoice& voice : engine->voices) unrendered += voice.unrendered ? 1 : 0;
    engine->unrenderedVoices.store(unrendered);
    engine->voicesReady.store(live.voicesReady.load());
    return engine;
}
