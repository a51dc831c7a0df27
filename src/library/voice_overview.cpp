/*
 * Condenses a voice's frames into one block, 2048 peaks followed by 2048 RMS values, and hands it
 * over through a single pointer.
 */
#include "library/voice_overview.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/mix_engine.h"

void BuildVoiceOverview(MixVoice& voice)
{
    constexpr int kBins = 2048;
    std::vector<float> values((size_t)kVoiceOverviewSize, 0.0f);
    float* peaks = values.data();
    float* rms = peaks + kBins;
    const int64_t n = std::min<int64_t>(voice.frameCount, (int64_t)voice.samples.size());
    if (n <= 0) {
        SetVoiceOverview(voice, peaks);
        return;
    }
    const float* left = voice.samples.data();
    const float* right = voice.stereo ? voice.samplesRight.data() : nullptr;
    const int64_t rightCount = voice.stereo ? (int64_t)voice.samplesRight.size() : 0;
    for (int i = 0; i < kBins; i++) {
        // Multiplying before dividing spreads the remainder over the bins. With 1000 frames bin 0
        // is empty and stays zero, while bin 2 gets frame 0.
        const int64_t from = (int64_t)i * n / kBins;
        const int64_t to = std::min<int64_t>(n, (int64_t)(i + 1) * n / kBins);
        float peak = 0.0f;
        double sum = 0.0;
        for (int64_t f = from; f < to; f++) {
            float v = std::fabs(left[f]);
            // A right channel shorter than the left counts as silent past its end.
            if (f < rightCount)
                v = std::max(v, std::fabs(right[f]));
            peak = std::max(peak, v);
            sum += (double)v * v;
        }
        peaks[i] = peak;
        rms[i] = to > from ? (float)std::sqrt(sum / (double)(to - from)) : 0.0f;
    }
    SetVoiceOverview(voice, peaks);
}
