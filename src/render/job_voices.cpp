#include "render/job_voices.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <unordered_set>

#include "audio/audio_lock.h"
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
    to.wholeClipLimit = from.wholeClipLimit.load();
    to.limiterThreshold = from.limiterThreshold;
    to.reverbSettings = from.reverbSettings;
}

// Makes the job's record (made before the lock was taken) a copy of the live voice's: its audio by
// reference (a buffer is never written once made, so what the job reads stays as it was whatever
// the live voice is handed later), and its overview only when the job reads it. The overview is
// lent out for the copy: with the lock held no other thread reads it. The record is made anew in
// place rather than assigned: an assigned start time counts as a move of a voice, which the live
// residency pass would sort its voices again for.
void CopyRecord(MixVoice& live, MixVoice& to, bool withOverview)
{
    std::destroy_at(&to);
    if (withOverview) {
        std::construct_at(&to, live);
        return;
    }
    auto overview = std::move(live.peakEnvelope);
    std::construct_at(&to, live);
    live.peakEnvelope = std::move(overview);
    to.peakEnvelope = {};
}

}  // namespace

std::unique_ptr<MixEngine> CopyVoicesForJob(MixEngine& live, const Project& project)
{
    auto engine = std::make_unique<MixEngine>();
    const auto positions = LayerPositionsByUid(project.layers);
    const int32_t eventCount = (int32_t)project.events.size();
    // The job's records are made before the lock is taken: under it each is only filled in.
    size_t expected = 0;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        expected = live.voices.size();
    }
    engine->voices.resize(expected);
    engine->voiceFadeIn.reserve(expected);
    engine->voiceFadeOut.reserve(expected);
    std::vector<const MixVoice*> copied;  // records never move while listed
    copied.reserve(expected);
    std::unordered_set<const MixVoice*> skip;  // made only when the walk starts over
    std::unique_lock<std::mutex> lock(live.mutex);
    EngineHold hold{lock};
    CopyMixSettings(live, *engine);
    // Only a job that renders voices the load left unrendered works out the gains again from
    // every voice's overview (its first renders); any other reads none, and a film's overviews
    // are hundreds of megabytes.
    bool withOverviews = live.unrenderedVoices.load() > 0;
    size_t count = 0;
    for (size_t i = 0; i < live.voices.size(); i++) {
        // A long copy lets go of the lock now and then. A worker (the load render) may change the
        // list meanwhile: then the walk starts over and skips the voices it already has.
        if (hold.Due()) {
            const uint64_t generation = live.voices.Generation();
            hold.LetGoAndTakeAgain();
            if (live.voices.Generation() != generation) {
                skip.insert(copied.begin() + (std::ptrdiff_t)skip.size(), copied.end());
                i = (size_t)-1;
                continue;
            }
        }
        MixVoice& voice = live.voices[i];
        const auto at = positions.find(voice.layerUid);
        if (at == positions.end() || (!skip.empty() && skip.count(&voice))) continue;
        if (voice.unrendered && !withOverviews) {
            // A voice the load left unrendered turned up: the copies so far need their overviews.
            withOverviews = true;
            copied.clear();
            skip.clear();
            engine->voiceFadeIn.clear();
            engine->voiceFadeOut.clear();
            count = 0;
            i = (size_t)-1;
            continue;
        }
        if (count == engine->voices.size()) engine->voices.emplace_back();  // the list grew meanwhile
        MixVoice& copy = engine->voices[count++];
        CopyRecord(voice, copy, withOverviews);
        copied.push_back(&voice);
        const Layer& layer = project.layers[(size_t)at->second];
        copy.layerIndex = at->second;
        copy.eventIndex = layer.eventIdx;
        if (copy.intensityCurve)
            copy.intensityCurve =
                copy.eventIndex >= 0 && copy.eventIndex < eventCount ? project.events[(size_t)copy.eventIndex].intensity : nullptr;
        engine->voiceFadeIn.push_back(i < live.voiceFadeIn.size() ? live.voiceFadeIn[i] : 0.04f);
        engine->voiceFadeOut.push_back(i < live.voiceFadeOut.size() ? live.voiceFadeOut[i] : 0.05f);
    }
    lock.unlock();  // what follows reads the copy alone
    engine->voices.resize(count);
    engine->voiceCount.store((int32_t)engine->voices.size());
    // Voices the load left unrendered get their first render from the job's own feed.
    int32_t unrendered = 0;
    for (const MixVoice& voice : engine->voices) unrendered += voice.unrendered ? 1 : 0;
    engine->unrenderedVoices.store(unrendered);
    engine->voicesReady.store(live.voicesReady.load());
    return engine;
}
