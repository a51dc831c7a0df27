/*
 * Holds the sample-level arithmetic of the mix: a limiter, the gain of a voice over time, panning,
 * clean-up, resampling and two similarity measures. For a voice, the level curve gives one gain
 * per frame, the pan law gives the gains from input to output side, and MixPannedFrames multiplies
 * both in and adds to the output. The limiter's only state is its envelope: the Run forms take it
 * from the caller, so a signal can be processed in blocks, while the others start from silence.
 */
#include "audio/level_primitives.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "audio/mix_engine.h"
#include "audio/resample.h"

namespace {

// One NaN reaching the limiter envelope would stay in it for the rest of the run, so samples are
// cleaned first.
float Finite(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// One limiter step: the envelope follows the frame's peak; the gain brings it to the threshold.
inline float LimiterGain(const MixEngine& engine, float peak, float& envelope)
{
    // Moves a fraction of the way to the peak, with one rate for rising and another for falling.
    // With a threshold of 0.8 and an envelope of 1.6 the gain is 0.5. The envelope lags behind a
    // sudden peak, which then meets only the SoftKnee that callers apply afterwards.
    envelope += (peak - envelope) * (peak > envelope ? engine.limiterAttack : engine.limiterRelease);
    if (envelope < 1e-15f) envelope = 0.0f;
    return envelope > engine.limiterThreshold ? engine.limiterThreshold / envelope : 1.0f;
}

// Reads curve[k + 1], so k may be at most the point count minus 2; callers clamp it.
float Lerp(const float* curve, int k, float q)
{
    return curve[k] + (curve[k + 1] - curve[k]) * (q - k);
}

}  // namespace

void SoftLimitStereo(const MixEngine& engine, float* left, float* right, int frames)
{
    float envelope = 0.0f;
    SoftLimitStereoRun(engine, left, right, frames, envelope);
}

void SoftLimitStereoRun(const MixEngine& engine, float* left, float* right, int frames, float& envelope)
{
    for (int i = 0; i < frames; ++i) {
        const float l = Finite(left[i]), r = Finite(right[i]);
        // Both sides share the gain of the louder one, so limiting does not shift the stereo
        // image.
        const float g = LimiterGain(engine, std::max(std::fabs(l), std::fabs(r)), envelope);
        left[i] = SoftKnee(l * g);
        right[i] = SoftKnee(r * g);
    }
}

void SoftLimitChannels(const MixEngine& engine, std::vector<std::vector<float>>& channels, int frames)
{
    if (channels.empty()) return;
    // The shortest channel sets the length, so no channel is read past its end.
    for (auto& c : channels) frames = std::min(frames, static_cast<int>(c.size()));
    std::vector<float*> pointers;
    for (auto& c : channels) pointers.push_back(c.data());
    float envelope = 0.0f;
    SoftLimitChannelsRun(engine, pointers.data(), static_cast<int>(pointers.size()), frames, envelope);
}

void SoftLimitChannelsRun(const MixEngine& engine, float* const* channels, int count, int frames, float& envelope)
{
    for (int i = 0; i < frames; ++i) {
        float peak = 0.0f;
        for (int c = 0; c < count; ++c) {
            // Written back cleaned because the second loop reads the sample again.
            channels[c][i] = Finite(channels[c][i]);
            peak = std::max(peak, std::fabs(channels[c][i]));
        }
        const float g = LimiterGain(engine, peak, envelope);
        for (int c = 0; c < count; ++c) channels[c][i] = SoftKnee(channels[c][i] * g);
    }
}

// Both curves run from 0 at x = 0 to 1 at x = 1. Halfway, the S curve gives 0.8387 squared, about
// 0.703 or -3 dB, while the fourth power gives only 0.0625.
float FadeCurve(float x, bool sCurve)
{
    if (!sCurve) return x * x * x * x;
    const float s = x * (1.0f - x);
    const float y = (1.4196f * s + 1.0f) * s + x;
    return y * y;
}

// The product of independent factors, each 1 when its feature is off. The fade-in always uses the
// S curve; the fade-out follows the voice's setting.
float LevelCurveGain(const MixVoice& voice, const VoiceGainParams& params, int64_t frame)
{
    const float t = static_cast<float>(frame) * params.secondsPerFrame;
    const float d = voice.duration;
    const float gIn = params.fadeIn > 0.0f && t < params.fadeIn ? FadeCurve(t / params.fadeIn, true) : 1.0f;
    const float gOut = params.fadeOut > 0.0f && d - t < params.fadeOut
                           ? FadeCurve((d - t) / params.fadeOut, voice.sCurveFadeOut != 0)
                           : 1.0f;

    float intensity = 1.0f;
    if (!params.noIntensity) {
        const int c = voice.intensityPointCount;
        if (!params.noIntensityCurve && voice.intensityCurve && c >= 2 && d > 0.0f) {
            // Turns time into a fractional point index: with 5 points and t * curvePerSecond =
            // 0.6, q is 2.4, so the value lies 0.4 of the way from point 2 to point 3.
            const float q = t * params.curvePerSecond * (c - 1);
            const int k = std::clamp(static_cast<int>(std::floor(q)), 0, c - 2);
            float v = Lerp(voice.intensityCurve, k, q) * voice.intensityScale;
            // std::clamp lets NaN through, hence the separate test.
            v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
            // Without full range the curve keeps a floor of 0.3, so v = 0.5 gives 0.65 and v = 0
            // is still audible.
            intensity = voice.intensityFullRange ? v : 0.3f + 0.7f * v;
        } else if (voice.hasEnvelope && d > 0.0f) {
            const float q = t * params.curvePerSecond * 255.0f;
            intensity = Lerp(voice.envelope.data(), std::clamp(static_cast<int>(q), 0, 254), q);
        }
    }

    float shape = 1.0f;
    if (voice.hasShapeCurve && d > 0.0f) {
        const float perSecond = voice.shapeCurveLength > 0.0f ? 1.0f / voice.shapeCurveLength : params.curvePerSecond;
        // The position stops at the last of 128 points, so a shape shorter than the voice holds
        // its final value.
        const float q = std::min(1.0f, t * perSecond) * 127.0f;
        shape = Lerp(voice.shapeCurve.data(), std::clamp(static_cast<int>(q), 0, 126), q);
    }

    float decon = 1.0f;
    if (voice.hasDeconGain && d > 0.0f) {
        const float q = t / d * 31.0f;
        decon = Lerp(voice.deconGain.data(), std::clamp(static_cast<int>(q), 0, 30), q);
    }
    return gOut * gIn * params.baseGain * intensity * shape * decon;
}

namespace {

typedef float Float4 __attribute__((vector_size(16)));

// Copying through memcpy allows pointers that are not aligned to 16 bytes.
Float4 Load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// Must give the same values as calling LevelCurveGain for each frame; the fast path only avoids
// that work where the result is constant.
void LevelCurveGains(const MixVoice& voice, const VoiceGainParams& params, int64_t first, int count, float* out)
{
    const float d = voice.duration;
    const bool intensity =
        !params.noIntensity && d > 0.0f &&
        ((!params.noIntensityCurve && voice.intensityCurve && voice.intensityPointCount >= 2) || voice.hasEnvelope);
    // The negated comparison also catches NaN. A negative or NaN frame time would break the head
    // and tail split below.
    if (intensity || (voice.hasShapeCurve && d > 0.0f) || (voice.hasDeconGain && d > 0.0f) ||
        !(params.secondsPerFrame >= 0.0f)) {
        for (int i = 0; i < count; ++i) out[i] = LevelCurveGain(voice, params, first + i);
        return;
    }
    // Outside the fades every factor but the base gain is exactly 1. A frame's time never falls
    // as the frame grows, so the fade-in is a head of the block and the fade-out a tail.
    auto time = [&](int i) { return static_cast<float>(first + i) * params.secondsPerFrame; };
    auto fadingIn = [&](int i) { return params.fadeIn > 0.0f && time(i) < params.fadeIn; };
    auto fadingOut = [&](int i) { return params.fadeOut > 0.0f && d - time(i) < params.fadeOut; };
    int head = 0;
    for (; head < count && fadingIn(head); ++head) out[head] = LevelCurveGain(voice, params, first + head);
    int tail = count;
    // Stops at head, so where the fades overlap a frame is computed once, with both fades in it.
    for (; tail > head && fadingOut(tail - 1); --tail) out[tail - 1] = LevelCurveGain(voice, params, first + tail - 1);
    const float g = params.baseGain;
    const Float4 g4 = {g, g, g, g};
    int i = head;
    for (; i + 4 <= tail; i += 4) Store4(out + i, g4);
    for (; i < tail; ++i) out[i] = g;
}

// Adds to the outputs and does not overwrite them. The gains a and b send l to outL and outR, c
// and d send r; with a null r the source is mono and c and d are unused.
void MixPannedFrames(const float* level, const float* l, const float* r, int n, float a, float b, float c, float d,
                     float* outL, float* outR)
{
    int i = 0;
    if (r) {
        const Float4 a4 = {a, a, a, a}, b4 = {b, b, b, b}, c4 = {c, c, c, c}, d4 = {d, d, d, d};
        for (; i + 4 <= n; i += 4) {
            const Float4 e = Load4(level + i), x = Load4(l + i), y = Load4(r + i);
            Store4(outL + i, Load4(outL + i) + e * (a4 * x + c4 * y));
            Store4(outR + i, Load4(outR + i) + e * (b4 * x + d4 * y));
        }
        for (; i < n; ++i) {
            outL[i] += level[i] * (a * l[i] + c * r[i]);
            outR[i] += level[i] * (b * l[i] + d * r[i]);
        }
        return;
    }
    const Float4 a4 = {a, a, a, a}, b4 = {b, b, b, b};
    for (; i + 4 <= n; i += 4) {
        const Float4 e = Load4(level + i), x = Load4(l + i);
        Store4(outL + i, Load4(outL + i) + e * a4 * x);
        Store4(outR + i, Load4(outR + i) + e * b4 * x);
    }
    // Keeps the vector loop's grouping of factors; changing only one of them would make a frame's
    // rounding depend on its place in the block.
    for (; i < n; ++i) {
        outL[i] += level[i] * a * l[i];
        outR[i] += level[i] * b * l[i];
    }
}

namespace {

// Finite, then clamped to -1..1, in a form the compiler turns into vector compares and min/max.
inline float CleanSample(float v)
{
    const float f = std::fabs(v) <= FLT_MAX ? v : 0.0f;  // not a number and infinities give 0
    return std::min(std::max(f, -1.0f), 1.0f);
}

}  // namespace

void SanitiseBuffer(float* samples, int count)
{
    // Eight at a time: every written sample passes here, and a loop of unknown length is not
    // vectorised at this optimisation level.
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k) samples[i + k] = CleanSample(samples[i + k]);
    for (; i < count; ++i) samples[i] = CleanSample(samples[i]);
}

// Rounds halves upwards on both sides of zero: 1.5 gives 2 and -1.5 gives -1, where std::round
// would give -2.
int64_t TimelineFrame(double seconds, double rate) { return static_cast<int64_t>(std::floor(seconds * rate + 0.5)); }

// A voice with an explicit position keeps its full distance whatever the global amount is.
float VoiceSpatialAmount(const MixVoice& voice, float spatialAmount)
{
    return voice.distance * (voice.explicitPosition ? 1.0f : spatialAmount);
}

// The squares of each input's two gains add up to 1, so its power stays the same wherever it is
// panned. Positive azimuth is left.
void PanLawGains(float azimuth, float width, bool stereo, float distance, float& gLL, float& gLR, float& gRL,
                 float& gRR)
{
    constexpr float kQuarterPi = 0.78539816f;
    const float s = std::sin(azimuth);
    const float d = std::clamp(distance, 0.0f, 2.0f);
    if (!stereo) {
        // p runs from -1 (right) to 1 (left), and 0 gives about 0.707 on both sides. A distance of
        // 2 reaches the far side already at a sine of 0.5.
        const float p = std::clamp(d * s, -1.0f, 1.0f);
        const float theta = (1.0f - p) * kQuarterPi;
        gLL = std::cos(theta);
        gLR = std::sin(theta);
        gRL = gRR = 0.0f;
        return;
    }
    const float e = std::clamp(std::sin(width), 0.0f, 0.9f);
    const float w = std::clamp(d, 0.0f, 1.0f);
    const float k = 1.0f - w;
    // At distance 0 the positions are 1 and -1, plain stereo; at 1 they are s + e and s - e. With
    // s = 0 and e = 0.5, the left input goes 0.924 to the left and 0.383 to the right.
    const float pL = std::clamp((s + e) * w + k, -1.0f, 1.0f);
    const float pR = std::clamp((s - e) * w - k, -1.0f, 1.0f);
    gLL = std::cos((1.0f - pL) * kQuarterPi);
    gLR = std::sin((1.0f - pL) * kQuarterPi);
    gRL = std::cos((1.0f - pR) * kQuarterPi);
    gRR = std::sin((1.0f - pR) * kQuarterPi);
}

void ResampleByRatio(std::vector<float>& samples, double ratio)
{
    if (ratio <= 0.0 || std::fabs(ratio - 1.0) < 1e-9) return;
    // A ratio above 1 shortens: 1000 samples at 1.5 give 667. One sample at 3 rounds to none and
    // empties the buffer.
    const int length = static_cast<int>(samples.size() / ratio + 0.5);
    if (length <= 0) {
        samples.clear();
        return;
    }
    ResampleWindowedSinc(length, ratio, samples);
}

// Taking off the means makes offset and scale irrelevant: {1,2,3} against {10,20,30} gives 1,
// against {3,2,1} it gives 0.
float CorrelationSimilarity(const float* a, const float* b, int count)
{
    if (count < 1) return 0.5f;
    double sa = 0.0, sb = 0.0;
    for (int i = 0; i < count; ++i) {
        sa += a[i];
        sb += b[i];
    }
    const double ma = sa / count, mb = sb / count;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = a[i] - ma, y = b[i] - mb;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    if (aa < 1e-9 || bb < 1e-9) return 0.5f;
    const double r = ab / std::sqrt(aa * bb);
    const float v = static_cast<float>((r + 1.0) / 2.0);
    // NaN input passes the flatness test, since comparisons with NaN are false, and ends here as
    // 0.
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// No mean is taken off, so a shared level counts as likeness: {1,0} against {1,1} gives about
// 0.707. Empty or near-silent input gives 0, not the neutral 0.5 of the correlation.
float CosineSimilarity(const float* a, const float* b, int count)
{
    if (count < 1) return 0.0f;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < count; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    if (aa < 1e-8 || bb < 1e-8) return 0.0f;
    const double c = ab / (std::sqrt(bb) * std::sqrt(aa));
    if (std::isnan(c) || c < 0.0) return 0.0f;
    return static_cast<float>(std::min(c, 1.0));
}
