#include "audio/group_gains.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "base/loudness.h"

void ComputeVoiceNormGain(const MixEngine& engine, MixVoice& voice, int sampleRate, float* out)
{
    float g = 1.0f;
    if (engine.normaliseToTargets.load() && voice.frameCount > 0) {
        if (voice.loudness < -900.0f) {
            const int frames = std::min<int>(voice.frameCount, static_cast<int>(voice.samples.size()));
            const bool useRight = voice.stereo && static_cast<int>(voice.samplesRight.size()) >= frames;
            voice.loudness = MeasureIntegratedLoudness(voice.samples.data(), useRight ? voice.samplesRight.data() : nullptr,
                                                       frames, sampleRate);
            // The voice render may have read the peak off the overview already.
            if (voice.peak < 0.0f) {
                float peak = 0.0f;
                for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(voice.samples[i]));
                if (useRight)
                    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(voice.samplesRight[i]));
                voice.peak = peak;
            }
        }
        if (voice.loudness > -90.0f) {
            const int bus = std::clamp(voice.bus, 0, kMixBusses - 1);
            float d = engine.busTargetLufs[bus].load() - voice.loudness;
            if (d > 18.0f) d = 18.0f;
            if (d < -30.0f) d = -30.0f;
            g = std::pow(10.0f, d / 20.0f);
            if (voice.peak > 0.0f) g = std::min(g, 0.891f / voice.peak);
        }
    }
    voice.normGain = g;
    if (out) *out = g;
}

namespace {

constexpr double kSweepStep = 0.02;

// The first grid index k with t0 + k * step >= t (the grid is stepped in 64-bit from t0, so long
// spans do not drift the way a running 32-bit sum would).
int64_t FirstGridIndexAtOrAfter(double t0, double t)
{
    int64_t k = static_cast<int64_t>(std::ceil((t - t0) / kSweepStep));
    if (k < 0) k = 0;
    while (t0 + static_cast<double>(k) * kSweepStep < t) ++k;
    while (k > 0 && t0 + static_cast<double>(k - 1) * kSweepStep >= t) --k;
    return k;
}

float VoicePeak(const MixVoice& voice)
{
    return std::max(0.001f, VoiceOverviewPeak(voice));
}

}  // namespace

namespace {

// What one voice's gain is worked out from, read under the engine mutex.
struct GainInputs {
    float startTime = 0.0f;
    float duration = 0.0f;
    float gain = 1.0f;  // the gain it starts from: baseGain from the base, else its gain
    float normGain = 1.0f;
    float eventGain = 1.0f;
    float peak = 0.001f;  // VoicePeak, read only by the sweep
    int32_t eventIndex = -1;
    int32_t bus = 0;
    uint8_t muted = 0;
};

GainInputs ReadGainInputs(const MixVoice& v, bool fromBase, bool withPeak)
{
    GainInputs in;
    in.startTime = v.startTime;
    in.duration = v.duration;
    in.gain = fromBase ? v.baseGain : v.gain;
    in.normGain = v.normGain;
    in.eventGain = v.eventGain;
    if (withPeak && !v.muted) in.peak = VoicePeak(v);
    in.eventIndex = v.eventIndex;
    in.bus = v.bus;
    in.muted = v.muted;
    return in;
}

// Whether the voice still holds what its inputs were read from (the peak aside: the overview
// changes only with a first render, which moves the engine's voicesRevision).
bool SameFloat(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

bool SameGainInputs(const GainInputs& in, const MixVoice& v, bool fromBase)
{
    return SameFloat(in.startTime, v.startTime.load()) && SameFloat(in.duration, v.duration) &&
           SameFloat(in.gain, fromBase ? v.baseGain : v.gain) && SameFloat(in.normGain, v.normGain) &&
           SameFloat(in.eventGain, v.eventGain) && in.eventIndex == v.eventIndex && in.bus == v.bus &&
           in.muted == v.muted;
}

double LargestSimultaneousPeakOf(const MixEngine& engine, const std::vector<GainInputs>& voices,
                                 const std::vector<float>& gains)
{
    // Each unmuted voice sounds on the grid points [first, end); sweeping the sorted boundaries
    // gives the same maximum as visiting every grid point, at a cost set by the voice count alone.
    double t0 = 0.0, t1 = 0.0;
    bool any = false;
    for (const GainInputs& v : voices) {
        if (v.muted) continue;
        const double s = v.startTime, e = static_cast<double>(v.startTime) + v.duration;
        t0 = any ? std::min(t0, s) : s;
        t1 = any ? std::max(t1, e) : e;
        any = true;
    }
    if (!any || !(t1 > t0)) return 0.0;
    const int64_t gridCount = FirstGridIndexAtOrAfter(t0, t1);  // points with t < t1

    struct Edge {
        int64_t k;
        double value;
    };
    std::vector<Edge> edges;
    edges.reserve(voices.size() * 2);
    for (size_t i = 0; i < voices.size(); i++) {
        const GainInputs& v = voices[i];
        if (v.muted) continue;
        const int64_t first = FirstGridIndexAtOrAfter(t0, v.startTime);
        const int64_t end = std::min(gridCount, FirstGridIndexAtOrAfter(t0, static_cast<double>(v.startTime) + v.duration));
        if (first >= end) continue;
        const int bus = std::clamp(v.bus, 0, kMixBusses - 1);
        const double value = static_cast<double>(gains[i]) * v.normGain * v.eventGain * engine.busGain[bus].load() * v.peak;
        edges.push_back({first, value});
        edges.push_back({end, -value});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.k < b.k; });
    double sum = 0.0, best = 0.0;
    for (size_t i = 0; i < edges.size();) {
        const int64_t k = edges[i].k;
        for (; i < edges.size() && edges[i].k == k; ++i) sum += edges[i].value;
        if (k < gridCount) best = std::max(best, sum);
    }
    return best;
}

// The voices' gains from their inputs: the event power sums, then with fromBase the peak sweep.
std::vector<float> GroupGainsOf(const MixEngine& engine, const std::vector<GainInputs>& voices, bool fromBase)
{
    std::vector<float> gains(voices.size());
    for (size_t i = 0; i < voices.size(); i++) gains[i] = voices[i].gain;
    std::unordered_map<int32_t, double> eventPower;
    for (size_t i = 0; i < voices.size(); i++)
        if (voices[i].eventIndex >= 0 && !voices[i].muted)
            eventPower[voices[i].eventIndex] += static_cast<double>(gains[i]) * gains[i];
    for (size_t i = 0; i < voices.size(); i++) {
        if (voices[i].eventIndex < 0) continue;
        const auto it = eventPower.find(voices[i].eventIndex);
        if (it != eventPower.end() && it->second > 1.0) gains[i] = static_cast<float>(gains[i] / std::sqrt(it->second));
    }
    if (fromBase) {
        const double largest = LargestSimultaneousPeakOf(engine, voices, gains);
        const double limit = 0.7 / std::max(0.1f, engine.masterGain.load());
        if (largest > limit) {
            const float scale = static_cast<float>(limit / largest);
            for (float& g : gains) g *= scale;
        }
    }
    return gains;
}

// Voices read under one hold of the engine mutex: each one's overview is kilobytes long.
constexpr size_t kGainReadSlice = 64;
// Voices whose gains go back under one hold of the engine mutex (from the base).
constexpr size_t kGainWriteSlice = 512;
// Tries of the reads without the lock held throughout before one read under a single hold.
constexpr int kGainReadTries = 3;

}  // namespace

double LargestSimultaneousPeak(const MixEngine& engine)
{
    std::vector<GainInputs> voices;
    std::vector<float> gains;
    voices.reserve(engine.voices.size());
    for (const MixVoice& v : engine.voices) {
        voices.push_back(ReadGainInputs(v, false, true));
        gains.push_back(v.gain);
    }
    return LargestSimultaneousPeakOf(engine, voices, gains);
}

void NormaliseGroupGains(MixEngine& engine, bool fromBase)
{
    // The audio thread mixes with these gains and render workers hand voices over meanwhile: the
    // inputs are read a slice at a time under the mutex and the gains worked out without it, so
    // that the audio thread's try of the mutex never meets a pass over a whole film's overviews.
    // The gains go back only where the voices still hold what was read: from the base, a slice at a
    // time (each voice's gain is its base's, so a slice found changed is simply worked out again:
    // the gains handed back are those of the voices as they were when the first slice went back);
    // from the present gains, under one hold. A voice changed since it was read has the inputs read
    // again; after a few such tries, everything is done under one hold.
    for (int attempt = 0;; attempt++) {
        const bool whole = attempt >= kGainReadTries;
        std::vector<GainInputs> voices;
        std::unique_lock<std::mutex> lock(engine.mutex);
        const uint64_t generation = engine.voices.Generation();
        const int32_t revision = engine.voicesRevision.load();
        auto unchanged = [&] {
            return engine.voices.Generation() == generation && engine.voicesRevision.load() == revision &&
                   engine.voices.size() == voices.size();
        };
        voices.reserve(engine.voices.size());
        bool changed = false;
        for (size_t from = 0; from < engine.voices.size(); from += kGainReadSlice) {
            if (from > 0 && !whole) {
                LetAudioThreadIn(lock);
                if (engine.voices.Generation() != generation || engine.voicesRevision.load() != revision) {
                    changed = true;
                    break;
                }
            }
            const size_t to = std::min(engine.voices.size(), from + kGainReadSlice);
            for (size_t i = from; i < to; i++) voices.push_back(ReadGainInputs(engine.voices[i], fromBase, fromBase));
        }
        if (changed) continue;
        if (!whole) lock.unlock();
        const std::vector<float> gains = GroupGainsOf(engine, voices, fromBase);
        const size_t count = voices.size();
        // Hands back [from, to) where those voices hold what was read; false where one changed.
        auto handBack = [&](size_t from, size_t to) {
            if (!whole) {
                for (size_t i = from; i < to; i++) {
                    if (i + 8 < to) {
                        __builtin_prefetch(&engine.voices[i + 8].startTime);
                        __builtin_prefetch(&engine.voices[i + 8].gain);
                    }
                    if (!SameGainInputs(voices[i], engine.voices[i], fromBase)) return false;
                }
            }
            for (size_t i = from; i < to; i++) engine.voices[i].gain = gains[i];
            return true;
        };
        const size_t slice = fromBase && !whole ? kGainWriteSlice : std::max<size_t>(count, 1);
        bool handedBack = true;
        for (size_t from = 0; from < count || from == 0; from += slice) {
            if (!lock.owns_lock()) lock.lock();
            if (!whole && !unchanged()) {
                handedBack = false;
                break;
            }
            if (!handBack(from, std::min(count, from + slice))) {
                handedBack = false;
                break;
            }
            if (from + slice < count) LetAudioThreadIn(lock);
        }
        if (!handedBack) continue;
        engine.voicesRevision++;
        engine.voicesReady.store(1);
        return;
    }
}
