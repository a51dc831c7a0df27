#pragma once
// Small level and signal primitives shared by the offline renders and the mixes: the offline peak
// limiters with their soft knee, the fade shapes, a voice's gain at one frame, the buffer
// sanitiser, the constant-power pan law, the ratio resampler and two similarity measures.
// All are pure functions of their arguments (the limiters read the engine's limiter settings).

#include <cmath>
#include <cstdint>
#include <vector>

struct MixEngine;
struct MixVoice;

// What the offline mixes hand LevelCurveGain about one voice.
struct VoiceGainParams {
    float baseGain = 1.0f;
    float fadeIn = 0.0f;            // seconds
    float fadeOut = 0.0f;           // seconds
    float secondsPerFrame = 0.0f;   // 1 / rate
    float curvePerSecond = 0.0f;    // normally 1 / duration
    uint8_t noIntensity = 0;        // the layer carries its own intensity gains
    uint8_t noIntensityCurve = 0;   // the event's intensity curve is left out; the voice's envelope stays
};

// Above 0.84 a magnitude m becomes 0.84 + 0.051 tanh((m - 0.84) 10), sign kept; never above 0.891.
inline float SoftKnee(float x)
{
    if (x > 0.84f) return 0.84f + 0.051f * std::tanh((x - 0.84f) * 10.0f);
    if (x < -0.84f) return -(0.84f + 0.051f * std::tanh((-x - 0.84f) * 10.0f));
    return x;
}

// Offline limiters with an envelope of their own (starting at 0 each call).
void SoftLimitStereo(const MixEngine& engine, float* left, float* right, int frames);
// The same limiter over a signal handed in a block at a time: envelope carries from one block to
// the next (0 before the first).
void SoftLimitStereoRun(const MixEngine& engine, float* left, float* right, int frames, float& envelope);
void SoftLimitChannels(const MixEngine& engine, std::vector<std::vector<float>>& channels, int frames);
// The same limiter over a run of count channels, its envelope carried from run to run: runs in
// order give what SoftLimitChannels gives the whole.
void SoftLimitChannelsRun(const MixEngine& engine, float* const* channels, int count, int frames, float& envelope);

// x^4 without sCurve; with it the smoothed S-curve ((1.4196 s + 1) s + x)^2, s = x (1 - x).
float FadeCurve(float x, bool sCurve);

// The gain of a voice at one frame: fades, intensity or envelope, shape curve and deconfliction.
float LevelCurveGain(const MixVoice& voice, const VoiceGainParams& params, int64_t frame);
// LevelCurveGain of frames first .. first + count - 1 into out, the same values; a voice without
// curves costs a comparison per frame outside its fades.
void LevelCurveGains(const MixVoice& voice, const VoiceGainParams& params, int64_t first, int count, float* out);

// Adds n frames of a panned voice into a stereo pair: outL += level (a l + c r), outR += level
// (b l + d r); without r (mono), outL += level a l, outR += level b l. The same float operations
// frame by frame, four frames at a time.
void MixPannedFrames(const float* level, const float* l, const float* r, int n, float a, float b, float c, float d,
                     float* outL, float* outR);

// NaN and infinities become 0; values are clamped to -1..1.
void SanitiseBuffer(float* samples, int count);

// Constant-power pan of a mono or stereo source (azimuth and width in radians, positive left).
void PanLawGains(float azimuth, float width, bool stereo, float distance, float& gLL, float& gLR, float& gRL,
                 float& gRR);

// The frame of a timeline time (seconds) at rate: the nearest one. A voice starts on the frame
// of its start time in the live mixes and in every render, so that it plays from the same frame
// wherever it is heard or written.
int64_t TimelineFrame(double seconds, double rate);

// The amount a voice is panned toward its direction: its own amount (a pan-pad point's distance
// from the centre), scaled by the global spatial amount unless the voice was placed by hand.
// Every mix and every export pans with it, so that what is delivered is placed as it was heard.
float VoiceSpatialAmount(const MixVoice& voice, float spatialAmount);

// Resamples by a ratio of source frames per output frame with the windowed sinc.
void ResampleByRatio(std::vector<float>& samples, double ratio);

// (Pearson r + 1) / 2 in 0..1; 0.5 when either array is constant.
float CorrelationSimilarity(const float* a, const float* b, int count);
// Cosine of the two arrays clamped to 0..1; 0 when either is silent.
float CosineSimilarity(const float* a, const float* b, int count);
