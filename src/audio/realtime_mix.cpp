// Until the real-time mixes are built the output plays silence.
#include "audio/realtime_mix.h"

#include <algorithm>

#include "audio/mix_engine.h"

void MixStereoBlock(float* left, float* right, int frames)
{
    if (frames <= 0) return;
    if (left) std::fill(left, left + frames, 0.0f);
    if (right) std::fill(right, right + frames, 0.0f);
}

void AudioOutputCallback(float* interleaved, int frames, int channels)
{
    if (!interleaved || frames <= 0 || channels <= 0) return;
    std::fill(interleaved, interleaved + size_t(frames) * size_t(channels), 0.0f);
}

void SetReverbSampleRate(ReverbProcessor& reverb, uint32_t sampleRate)
{
    reverb.sampleRate = sampleRate;
    std::fill(reverb.state.begin(), reverb.state.end(), 0.0f);
}
