#pragma once

#include <cstdint>
#include <vector>

// One rendered voice of the mix engine; the fields its overview is drawn from.
struct MixVoice {
    std::vector<float> samples;       // channel 1 (mono or left)
    std::vector<float> samplesRight;  // channel 2 of a stereo voice
    uint32_t stereo = 0;
    int32_t frameCount = 0;
    float peakEnvelope[2 * 2048] = {};  // 2048 peaks, then 2048 RMS values
};
