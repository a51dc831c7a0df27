#include "audio/voice_residency.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "audio/av_diagnostics.h"
#include "audio/mix_engine.h"
#include "model/layer.h"
#include "render/layer_chain.h"

namespace {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct RestoreCandidate {
    VoiceRestore voice;
    float distance = 0.0f;  // seconds from the playhead
};

// The audio a released voice gave up, freed after the lock is let go.
struct ReleasedAudio {
    std::vector<float> left, right;
    std::vector<std::vector<float>> channels;
};

}  // namespace

void RecordResidencyPassTiming(MixEngine& engine, int64_t startNs, uint32_t leftOver)
{
    const int64_t now = NowNs();
    engine.evictPassLastMs = (double)(now - startNs) / 1e6;
    engine.evictPassMaxMs = std::max(engine.evictPassMaxMs, engine.evictPassLastMs);
    engine.pendingRestores = leftOver;
    WriteAudioDiagnosticsLog(engine, now);
}

void UpdateVoiceResidency(MixEngine& engine, const std::vector<Layer>& layers, int32_t layerCount)
{
    if (!engine.voicesReady.load())
        return;
    const int64_t start = NowNs();
    const int32_t rate = std::max(1, engine.sampleRate.load());
    const double p = (double)engine.playPosition.load() / (double)rate;
    const double window = engine.residentWindow.load();
    layerCount = std::min<int32_t>(layerCount, (int32_t)layers.size());

    std::vector<ReleasedAudio> released;
    std::vector<RestoreCandidate> candidates;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (size_t i = 0; i < engine.voices.size(); i++) {
            MixVoice& v = engine.voices[i];
            const double begin = v.startTime, end = (double)v.startTime + v.duration;
            const bool inWindow = end > p - window && p + window > begin;
            if (!inWindow) {
                if (!v.evicted) {
                    released.push_back({std::move(v.samples), std::move(v.samplesRight), std::move(v.extraChannels)});
                    v.samples.clear();
                    v.samplesRight.clear();
                    v.extraChannels.clear();
                    v.hasExtraChannels = 0;
                    v.evicted = 1;
                }
            } else if (v.evicted && v.layerIndex >= 0 && v.layerIndex < layerCount) {
                const float distance = begin > p ? (float)(begin - p) : end < p ? (float)(p - end) : 0.0f;
                candidates.push_back({{(uint32_t)i, v.layerIndex, v.duration}, distance});
            }
        }
    }
    released.clear();  // outside the lock
    if (candidates.empty()) {
        RecordResidencyPassTiming(engine, start, 0);
        return;
    }
    const size_t total = candidates.size();
    if (candidates.size() > (size_t)kMaxRestoresPerPass) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const RestoreCandidate& a, const RestoreCandidate& b) { return a.distance < b.distance; });
        candidates.resize(kMaxRestoresPerPass);
    }
    std::vector<VoiceRestore> restores;
    for (const RestoreCandidate& c : candidates) restores.push_back(c.voice);
    const uint32_t restored = RestoreReleasedVoices(engine, layers, restores, rate, true);
    engine.restores.fetch_add(restored);
    RecordResidencyPassTiming(engine, start, (uint32_t)(total - restored));
}
