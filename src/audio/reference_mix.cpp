#include "audio/reference_mix.h"

#include <algorithm>
#include <cmath>

ReferenceAudioMixHook referenceAudioMixHook = nullptr;

namespace {

constexpr int kPieceFrames = 4096;

float SoftClip(float x)
{
    const float a = std::fabs(x);
    if (a <= 0.84f) return x;
    return std::copysign(0.84f + 0.051f * std::tanh(10.0f * (a - 0.84f)), x);
}

}  // namespace

void MixVideoReferenceAudio(MixEngine& engine, float* left, float* right, int frames, int64_t startFrame)
{
    const ReferenceAudioMixHook hook = referenceAudioMixHook;
    const int32_t rate = engine.sampleRate.load();
    if (!hook || rate <= 0 || engine.referenceMute.load() || frames <= 0) return;
    const float volume = engine.referenceGain.load();
    if (volume == 1.0f) {
        hook(left, right, frames, double(startFrame) / double(rate), rate);
        return;
    }
    thread_local float scratchLeft[kPieceFrames];
    thread_local float scratchRight[kPieceFrames];
    for (int done = 0; done < frames; done += kPieceFrames) {
        const int n = std::min(kPieceFrames, frames - done);
        std::fill(scratchLeft, scratchLeft + n, 0.0f);
        std::fill(scratchRight, scratchRight + n, 0.0f);
        hook(scratchLeft, scratchRight, n, double(startFrame + done) / double(rate), rate);
        for (int i = 0; i < n; i++) {
            left[done + i] = SoftClip(left[done + i] + scratchLeft[i] * volume);
            right[done + i] = SoftClip(right[done + i] + scratchRight[i] * volume);
        }
    }
}
