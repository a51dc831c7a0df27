#pragma once
// What the live mixes work out once per voice and block: whether it sounds in the block, its
// fades, gain, bus, send and which curves shape it, and the per-frame amplitude from those.
// Shared by the stereo and the multichannel mixes; audio thread only, allocates nothing.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/mix_engine.h"

struct LiveVoicePlan {
    const MixVoice* voice = nullptr;
    int32_t bus = 0;
    float gain = 1.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    float send = 0.0f;
    float invDur = 0.0f;
    bool stereo = false;
    bool intensity = false;
    bool envelope = false;
    bool shape = false;
    bool decon = false;
    double start = 0.0;  // seconds on the timeline
    int i0 = 0, i1 = 0;  // frames of the block the voice covers
    double tv = 0.0;     // voice time at frame i0, seconds
};

// Values read once per block.
struct LiveBlockView {
    int64_t start = 0;
    int frames = 0;
    double rate = 0.0;
    double invRate = 0.0;
    double t0 = 0.0, t1 = 0.0;
    int32_t solo = -1;
    bool bypass = false;
    bool anySolo = false;
    bool foldActive = false;
    size_t mainCount = 0;
};

// The smoothed S-curve of the live fades.
inline float LiveSCurve(float x)
{
    const float c = x * (1.0f - x);
    const float v = (c * 1.4196f + 1.0f) * c + x;
    return v * v;
}

// The fade-in and fade-out a voice plays with, from the requests and the voice's limits.
void LiveVoiceFades(const MixVoice& voice, float requestIn, float requestOut, float& fadeIn, float& fadeOut);

// Fills the block view; start is the block's first frame on the timeline.
void ReadLiveBlock(MixEngine& engine, int64_t start, int frames, LiveBlockView& block);

// The voice at list position k (fold-preview voices follow the main list), or null.
const MixVoice* LiveVoiceAt(const MixEngine& engine, const LiveBlockView& block, size_t k, bool& isFold);

// Works out the plan of the voice at position k; false when it is silent in this block.
bool PlanLiveVoice(const MixEngine& engine, const LiveBlockView& block, size_t k, LiveVoicePlan& plan);

// One point of an event's intensity curve: the timeline paints the points without the engine
// mutex, so the audio thread reads each one as a relaxed atomic (the painter stores likewise).
inline float LoadCurvePoint(const float* point)
{
    return std::atomic_ref<float>(*const_cast<float*>(point)).load(std::memory_order_relaxed);
}

// The curve factor (intensity or envelope, shape and deconfliction) at voice time t.
inline float LiveCurveFactor(const LiveVoicePlan& p, float t)
{
    const MixVoice& v = *p.voice;
    float c = 1.0f;
    if (p.intensity) {
        const int count = v.intensityPointCount;
        const float q = (float)(count - 1) * t * p.invDur;
        const int j = std::clamp((int)q, 0, std::max(count - 2, 0));
        const float f = q - (float)j;
        const float value =
            ((1.0f - f) * LoadCurvePoint(v.intensityCurve + j) + f * LoadCurvePoint(v.intensityCurve + j + 1)) *
            v.intensityScale;
        c = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        if (!v.intensityFullRange) c = 0.3f + 0.7f * c;
    } else if (p.envelope) {
        const float q = t * p.invDur * 255.0f;
        const int j = std::clamp((int)q, 0, 254);
        const float f = q - (float)j;
        c = v.envelope[j] + (v.envelope[j + 1] - v.envelope[j]) * f;
    }
    if (p.shape) {
        const float rate = v.shapeCurveLength > 0.0f ? 1.0f / v.shapeCurveLength : p.invDur;
        const float q = std::min(rate * t, 1.0f) * 127.0f;
        const int j = std::clamp((int)q, 0, 126);
        const float f = q - (float)j;
        c *= v.shapeCurve[j] + (v.shapeCurve[j + 1] - v.shapeCurve[j]) * f;
    }
    if (p.decon) {
        const float q = t * p.invDur * 31.0f;
        const int j = std::clamp((int)q, 0, 30);
        const float f = q - (float)j;
        c *= v.deconGain[j] + (v.deconGain[j + 1] - v.deconGain[j]) * f;
    }
    return c;
}

// Fade-in times fade-out factor at voice time t.
inline float LiveFadeFactor(const LiveVoicePlan& p, float t)
{
    float a = 1.0f;
    if (t < p.fadeIn) a = LiveSCurve(t / p.fadeIn);
    const float r = p.voice->duration - t;
    if (r < p.fadeOut) {
        const float x = r / p.fadeOut;
        if (p.voice->sCurveFadeOut) a *= LiveSCurve(x);
        else {
            const float x2 = x * x;
            a *= x2 * x2;
        }
    }
    return a;
}

// Moves value towards target by at most step without passing it (the live ramps).
inline float StepTowards(float value, float target, float step)
{
    return value < target ? std::min(value + step, target) : std::max(value - step, target);
}

// Master and bus meters and the limiter's reduction at 0 (blocks without voices).
void ClearLiveMeters(MixEngine& engine);

// No fade and no curve shapes the voice anywhere in the block: its amplitude is its gain.
inline bool LiveVoiceSteady(const LiveVoicePlan& p, const LiveBlockView& b)
{
    if (p.intensity || p.envelope || p.shape || p.decon) return false;
    const double end = p.tv + (double)(p.i1 - p.i0) * b.invRate;
    // A millisecond to spare covers the 32-bit voice time of the per-frame path.
    return p.tv >= (double)p.fadeIn + 1e-3 && (double)p.voice->duration - end > (double)p.fadeOut + 1e-3;
}

// Sets flush-to-zero and denormals-are-zero on the calling thread; they are never restored.
void SetAudioThreadDenormalsOff();

// The spatial preferences the live mixes read every block; the UI writes them.
extern Relaxed<float> liveSpatialAmount;
extern Relaxed<float> liveSpatialDiffuse;
