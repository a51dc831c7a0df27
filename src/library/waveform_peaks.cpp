#include "library/waveform_peaks.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "library/sound_file_handle.h"

namespace {

// Guards each look-up and store: jobs on the busy-work worker fill the cache while the timeline
// reads it on the UI thread.
std::mutex peaksMutex;
std::unordered_map<std::string, std::shared_ptr<const WaveformPeaks>> peaksCache;

bool IsCached(const std::string& path)
{
    std::lock_guard<std::mutex> lock(peaksMutex);
    return peaksCache.count(path) != 0;
}

}  // namespace

void GetWaveformPeaks(const char* path)
{
    if (!path || !path[0] || IsCached(path)) return;
    SoundFileHandle sound(path);
    if (!sound.IsOpen() || sound.info.samplerate < 1) return;
    const int64_t frames = sound.Frames();
    const float duration = (float)frames / (float)sound.info.samplerate;
    if (frames < 1 || !(duration > 0.0f)) return;

    auto overview = std::make_shared<WaveformPeaks>();
    const int64_t columns = std::clamp<int64_t>((int64_t)(duration * 200.0f), 64, 16000);
    const int64_t perColumn = std::max<int64_t>(frames / columns, 1);
    const int channels = sound.info.channels;
    overview->peaks.assign((size_t)columns, 0.0f);
    overview->rms.assign((size_t)columns, 0.0f);
    overview->duration = duration;
    overview->sampleRate = sound.info.samplerate;
    std::vector<float> block((size_t)(perColumn * channels));
    for (int64_t k = 0; k < columns; ++k) {
        const int64_t count = std::min(frames - k * perColumn, perColumn);
        if (count < 1) break;
        const sf_count_t got = sf_readf_float(sound.file, block.data(), count);
        if (got < 1) break;
        float peak = 0.0f, squares = 0.0f;
        for (int64_t s = 0; s < got * channels; ++s) {
            peak = std::max(peak, std::fabs(block[(size_t)s]));
            squares += block[(size_t)s] * block[(size_t)s];
        }
        overview->peaks[(size_t)k] = peak;
        overview->rms[(size_t)k] = std::sqrt(squares / (float)(got * channels));
    }
    sound.Close();
    std::lock_guard<std::mutex> lock(peaksMutex);
    peaksCache.emplace(path, std::move(overview));  // another thread's equal entry may be first
}

std::shared_ptr<const WaveformPeaks> FindWaveformPeaks(const std::string& path)
{
    std::lock_guard<std::mutex> lock(peaksMutex);
    const auto hit = peaksCache.find(path);
    return hit == peaksCache.end() ? nullptr : hit->second;
}

void ClearWaveformPeaks()
{
    std::lock_guard<std::mutex> lock(peaksMutex);
    peaksCache.clear();
}
