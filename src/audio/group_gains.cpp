#include "audio/group_gains.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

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
    // Eight independent maxima keep the scan of 5,000 overviews vectorised.
    const float* bins = VoiceOverviewOf(voice);
    float lanes[8] = {};
    for (int i = 0; i < 2048; i += 8)
        for (int k = 0; k < 8; ++k) lanes[k] = bins[i + k] > lanes[k] ? bins[i + k] : lanes[k];
    float p = 0.0f;
    for (float v : lanes) p = std::max(p, v);
    return std::max(0.001f, p);
}

}  // namespace

double LargestSimultaneousPeak(const MixEngine& engine)
{
    // Each unmuted voice sounds on the grid points [first, end); sweeping the sorted boundaries
    // gives the same maximum as visiting every grid point, at a cost set by the voice count alone.
    double t0 = 0.0, t1 = 0.0;
    bool any = false;
    for (const MixVoice& v : engine.voices) {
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
    edges.reserve(engine.voices.size() * 2);
    for (const MixVoice& v : engine.voices) {
        if (v.muted) continue;
        const int64_t first = FirstGridIndexAtOrAfter(t0, v.startTime);
        const int64_t end = std::min(gridCount, FirstGridIndexAtOrAfter(t0, static_cast<double>(v.startTime) + v.duration));
        if (first >= end) continue;
        const int bus = std::clamp(v.bus, 0, kMixBusses - 1);
        const double value = static_cast<double>(v.gain) * v.normGain * v.eventGain * engine.busGain[bus].load() * VoicePeak(v);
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

void NormaliseGroupGains(MixEngine& engine, bool fromBase)
{
    // The audio thread mixes with these gains and a render worker may link voices meanwhile.
    std::lock_guard<std::mutex> lock(engine.mutex);
    auto& voices = engine.voices;
    if (fromBase)
        for (MixVoice& v : voices) v.gain = v.baseGain;

    std::unordered_map<int32_t, double> eventPower;
    for (const MixVoice& v : voices)
        if (v.eventIndex >= 0 && !v.muted) eventPower[v.eventIndex] += static_cast<double>(v.gain) * v.gain;
    for (MixVoice& v : voices) {
        if (v.eventIndex < 0) continue;
        const auto it = eventPower.find(v.eventIndex);
        if (it != eventPower.end() && it->second > 1.0) v.gain = static_cast<float>(v.gain / std::sqrt(it->second));
    }

    if (fromBase) {
        const double largest = LargestSimultaneousPeak(engine);
        const double limit = 0.7 / std::max(0.1f, engine.masterGain.load());
        if (largest > limit) {
            const float scale = static_cast<float>(limit / largest);
            for (MixVoice& v : voices) v.gain *= scale;
        }
    }
    engine.voicesRevision++;
    engine.voicesReady.store(1);
}
