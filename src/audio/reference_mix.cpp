#include "audio/reference_mix.h"

#include <algorithm>
#include <cmath>

std::atomic<ReferenceAudioMixHook> referenceAudioMixHook{nullptr};

namespace {

// Above unity monitor gain the reference can push the output past full scale; this knee keeps
// it under about 0.891.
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
    if (!hook || rate < 1 || engine.monitorMute.load() || frames <= 0) return;
    const float gain = engine.monitorGain.load();
    if (gain == 1.0f) {
        hook(left, right, frames, double(startFrame) / double(rate), rate);
        return;
    }
    // The reference is scaled in the third and fourth stereo scratch blocks, never allocated here.
    float* refLeft = engine.stereoScratch[2];
    float* refRight = engine.stereoScratch[3];
    const bool clip = gain > 1.0f;
    for (int done = 0; done < frames; done += kMixBlockFrames) {
        const int n = std::min(kMixBlockFrames, frames - done);
        std::fill(refLeft, refLeft + n, 0.0f);
        std::fill(refRight, refRight + n, 0.0f);
        hook(refLeft, refRight, n, double(startFrame + done) / double(rate), rate);
        for (int i = 0; i < n; i++) {
            float l = gain * refLeft[i] + left[done + i];
            float r = gain * refRight[i] + right[done + i];
            if (clip) {
                l = SoftClip(l);
                r = SoftClip(r);
            }
            left[done + i] = l;
            right[done + i] = r;
        }
    }
}
