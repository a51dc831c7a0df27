#include "render/job_voices.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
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
    to.wholeClipLimit = from.wholeClipLimit.load();
    to.limiterThreshold = from.limiterThreshold;
    to.reverbSettings = from.reverbSettings;
}

// The audio callback waits up to a millisecond for the engine mutex before it gives up a block:
// the copy lets go of the mutex whenever it has held it for half of that, so a playing monitor
// misses no block on a slow machine either.
constexpr std::chrono::microseconds kLongestHold{500};
// Floats of audio copied between two looks at the clock: a quarter of a megabyte.
constexpr size_t kPieceFloats = size_t(64) << 10;

struct LockHold {
    std::unique_lock<std::mutex>& lock;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();

    bool Due() const { return std::chrono::steady_clock::now() - since > kLongestHold; }
    void LetGoAndTakeAgain()
    {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
        since = std::chrono::steady_clock::now();
    }
};

// What a live voice's audio is, to tell whether the residency worker handed it new audio while
// the copy had let go of the lock. The buffers' addresses alone do not tell it: two hand-overs
// in one let-go can bring a new buffer back at the old one's address, so the voice's count of
// hand-overs is compared too.
struct AudioIdentity {
    std::vector<std::pair<const float*, size_t>> channels;
    int64_t windowStart = 0;
    uint8_t evicted = 0;
    uint32_t handOvers = 0;  // a buffer freed and made again can come back at the same address
    bool operator==(const AudioIdentity&) const = default;
};

AudioIdentity AudioIdentityOf(const MixVoice& voice)
{
    AudioIdentity identity;
    identity.channels.emplace_back(voice.samples.data(), voice.samples.size());
    identity.channels.emplace_back(voice.samplesRight.data(), voice.samplesRight.size());
    for (const std::vector<float>& channel : voice.extraChannels) identity.channels.emplace_back(channel.data(), channel.size());
    identity.windowStart = voice.windowStart;
    identity.evicted = voice.evicted;
    identity.handOvers = voice.audioHandOvers;
    return identity;
}

// The voice's record without its audio. The live voice lends its audio out for the copy: with the
// lock held no other thread reads it, and the hold does not grow with the audio's length.
MixVoice RecordWithoutAudio(MixVoice& voice)
{
    std::vector<float> left = std::move(voice.samples), right = std::move(voice.samplesRight);
    std::vector<std::vector<float>> extra = std::move(voice.extraChannels);
    MixVoice copy = voice;
    voice.samples = std::move(left);
    voice.samplesRight = std::move(right);
    voice.extraChannels = std::move(extra);
    return copy;
}

// Copies the live voice's audio into the copy's a piece at a time, letting go of the lock when
// the hold is due; a long voice's buffers are made with the lock let go. False when the list or
// the voice's audio changed while the lock was let go: the copy is then to be made again.
bool CopyAudioInPieces(MixEngine& live, LockHold& hold, const MixVoice& from, MixVoice& to)
{
    const uint64_t generation = live.voices.Generation();
    const AudioIdentity identity = AudioIdentityOf(from);
    const auto unchanged = [&] { return live.voices.Generation() == generation && AudioIdentityOf(from) == identity; };
    std::vector<std::vector<float>*> targets = {&to.samples, &to.samplesRight};
    to.extraChannels.resize(from.extraChannels.size());
    for (std::vector<float>& channel : to.extraChannels) targets.push_back(&channel);
    size_t total = 0;
    for (const auto& [data, size] : identity.channels) total += size;
    if (total == 0) return true;
    if (total > kPieceFloats) {
        hold.lock.unlock();
        for (size_t k = 0; k < targets.size(); k++) targets[k]->reserve(identity.channels[k].second);
        hold.lock.lock();
        hold.since = std::chrono::steady_clock::now();
        if (!unchanged()) return false;
    }
    for (size_t k = 0; k < targets.size(); k++) {
        const auto [source, size] = identity.channels[k];
        for (size_t at = 0; at < size; at += kPieceFloats) {
            if (hold.Due()) {
                hold.LetGoAndTakeAgain();
                if (!unchanged()) return false;
            }
            targets[k]->insert(targets[k]->end(), source + at, source + std::min(size, at + kPieceFloats));
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<MixEngine> CopyVoicesForJob(MixEngine& live, const Project& project)
{
    auto engine = std::make_unique<MixEngine>();
    const auto positions = LayerPositionsByUid(project.layers);
    const int32_t eventCount = (int32_t)project.events.size();
    std::unique_lock<std::mutex> lock(live.mutex);
    LockHold hold{lock};
    CopyMixSettings(live, *engine);
    engine->voices.reserve(live.voices.size());
    std::unordered_set<const MixVoice*> copied;  // records never move while listed
    copied.reserve(live.voices.size());          // a film's set grown a voice at a time rehashes under the lock
    for (size_t i = 0; i < live.voices.size(); i++) {
        // A long copy lets go of the lock now and then. A worker (the load render) may change the
        // list meanwhile: then the walk starts over and skips the voices it already has.
        if (hold.Due()) {
            const uint64_t generation = live.voices.Generation();
            hold.LetGoAndTakeAgain();
            if (live.voices.Generation() != generation) {
                i = (size_t)-1;
                continue;
            }
        }
        MixVoice& voice = live.voices[i];
        const auto at = positions.find(voice.layerUid);
        if (at == positions.end() || copied.count(&voice)) continue;
        // A released voice has no audio to copy and a voice held as a window only its window. A
        // voice's audio may be long (a three-minute ambience is tens of megabytes): it is copied
        // in pieces, and again from its start when a hand-over changed it meanwhile.
        engine->voices.push_back(RecordWithoutAudio(voice));
        MixVoice& copy = engine->voices.back();
        const uint64_t generation = live.voices.Generation();
        if (!CopyAudioInPieces(live, hold, voice, copy)) {
            engine->voices.pop_back();
            if (live.voices.Generation() != generation) i = (size_t)-1;
            else --i;
            continue;
        }
        copied.insert(&voice);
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
    engine->voiceCount.store((int32_t)engine->voices.size());
    // Voices the load left unrendered get their first render from the job's own feed.
    int32_t unrendered = 0;
    for (const MixVoice& voice : engine->voices) unrendered += voice.unrendered ? 1 : 0;
    engine->unrenderedVoices.store(unrendered);
    engine->voicesReady.store(live.voicesReady.load());
    return engine;
}
