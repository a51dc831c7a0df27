#pragma once

// Alloy layers: one sound merged from up to four source sections (the layer's own section and
// its mid, high and envelope references). The algorithm number chooses how: 1 spectral transfer,
// 2 band switch, 3 band weave, anything else the crossover. Every algorithm renders the whole
// layer offline into the voice's sample buffers, one channel pass per channel.

#include <cstdint>
#include <string>
#include <vector>

#include "base/fft.h"

struct Layer;
struct MixVoice;

constexpr int kAlloyFftSize = 2048;
constexpr int kAlloyBins = kAlloyFftSize / 2 + 1;
// The overlap-add divides the windowed sum by the window power; where a lone window edge covers a
// sample the power falls towards 0 and whatever the spectral stages left there would be raised up
// to a thousandfold (and the level match would then scale the whole render down to that spike).
// The divisor is therefore never below this floor, which only touches the render's outer edges.
constexpr float kOverlapPowerFloor = 0.01f;

// Source slots: 0 primary, 1 mid, 2 high, 3 envelope.
struct AlloySourceSet {
    std::vector<float> left[4];
    std::vector<float> right[4];
    uint8_t loaded[4] = {};
    int32_t frames = 0;
    uint8_t stereo = 0;
};

// The slot vectors of the channel a pass renders (the left or the right vectors of the set).
struct AlloyChannelSources {
    const std::vector<float>* slot[4] = {};
};

// What one channel pass receives; the same for the left and the right channel.
struct AlloyChannelParams {
    int32_t frames = 0;
    int32_t rate = 48000;
    const AlloySourceSet* sources = nullptr;
    const Layer* layer = nullptr;
    float m = 0.0f;      // morph amount 0..1
    float depth = 0.0f;  // spectral-transfer amount (algorithms 1 and 3)
    int32_t graft = 0;   // attack-graft length in samples
    float drift = 0.0f;  // pitch-drift depth
    float weave = 0.0f;  // band-weave gain (algorithm 3)
    // Band switch (algorithm 2).
    int32_t bands = 10;
    std::vector<float> edges;  // bands - 1 edges in Hz
    std::vector<float> curve;  // per-sample morph curve
    // Crossover.
    RealFftPlan* plan = nullptr;
    std::vector<float> window;     // 2048-point periodic Hann
    std::vector<int32_t> halfWidth;  // per-bin smoothing half-width
    float phases[3] = {};
};

// Vector helpers of the spectral passes (each gives exactly what its scalar form gives):
// out = x * w over the n samples inside the signal and 0 for the rest of the 2048-point window;
void AlloyWindowFrame(const float* x, const float* w, int n, float* out);
// sum[j] += y[j] * scale * w[j] over one window;
void AlloyAddWindowed(const float* y, const float* w, float scale, float* sum);
// mag[k] = |spectrum[k]| for the 1025 bins;
void AlloySpectrumMagnitudes(const FftComplex* spectrum, float* mag);
// the morph curve's tilt of band position p (0 lowest .. 1 highest): 1 + 1.5 (curve - 0.5) (2p - 1),
// clamped to 0.15 .. 2.5, and 0.15 for a NaN;
float AlloyTiltGain(float curve, float p);
// out[i] += x[i] * scale * AlloyTiltGain(curve[i], p) over from .. to;
void AlloyAddTilted(const float* x, const float* curve, float p, float scale, int from, int to, float* out);
// w * w, the power one window adds;
std::vector<float> AlloyWindowPower(const std::vector<float>& w);
// power[j] += windowPower[j] over one window;
void AlloyAddWindowPower(const std::vector<float>& windowPower, float* power);
// the overlap-added sum divided by its window power (floored), 0 where no window reached.
void AlloyOverlapDivide(const std::vector<float>& sum, const std::vector<float>& power, int frames,
                        std::vector<float>& out);

// Fills the source set; false when the render has no length or none of the primary, mid and
// high sources reads (the envelope source alone makes no sound).
bool ReadAlloySources(const Layer& layer, int rate, bool stereo, AlloySourceSet& sources);

// A 32-point curve read at t in 0..1, linear between points.
float AlloyCurveAt(const float* curve, float t);
// The layer's morph and envelope curves at t (0.5 and 1.0 when the layer carries none).
float AlloyMorphAt(const Layer& layer, float t);
float AlloyEnvelopeAt(const Layer& layer, float t);
// The layer's alloyMorph clamped to 0..1; not a number gives 0.
float AlloyMorphAmount(const Layer& layer);
uint32_t Djb2Hash(const std::string& text);

// The bases of one or two channels resampled with one slowly wandering speed (out[c] from
// base[c]); samples past the end of a base are 0.
void AlloyDriftChannels(const std::vector<float>* const* base, int channels, int frames, int rate, float drift,
                        uint32_t seed, std::vector<float>* const* out);
// Moves the spectral envelope of out towards the donor's, hop by hop (2048-point windows, hop 256).
// Skipped when the transforms cannot be made.
void AlloyEnvelopeTransfer(const AlloyChannelParams& params, const std::vector<float>& donor, float slope,
                           float gainLow, float gainHigh, std::vector<float>& out);
// The triangular smoothing of two 1025-bin magnitude spectra with the per-bin half-widths.
void SmoothTriangularPair(const float* magA, const float* magB, const int32_t* halfWidth, float* outA,
                          float* outB);
// The half-widths of the transfer's smoothing at a rate.
std::vector<int32_t> TransferHalfWidths(int rate);
void AlloyAttackGraft(const std::vector<float>& donor, int graft, std::vector<float>& out);
void AlloyEnvelopeImprint(const std::vector<float>& envelope, int rate, float amount, std::vector<float>& out);

// The band signals of band b of count bands with the given edges (upper edge of the last band is
// rate / 2) for up to kAlloyMaxBandSignals inputs at once: low-pass for the first band, high-pass
// for the last, both for the others; out[i] belongs to in[i].
constexpr int kAlloyMaxBandSignals = 4;
void AlloyBandSignals(const std::vector<float>* const* in, int signals, int frames, int rate,
                      const std::vector<float>& edges, int b, int count, std::vector<float>* out);

// Every algorithm's pass over all channels at once (channels 1 or 2: src[c] renders into *out[c]),
// the same results as one pass per channel: the channels share their drift, filtering and per-hop
// work.
void AlloySpectralTransferChannels(const AlloyChannelParams& params, const AlloyChannelSources* src,
                                   std::vector<float>* const* out, int channels);
void AlloyBandWeaveChannels(const AlloyChannelParams& params, const AlloyChannelSources* src,
                            std::vector<float>* const* out, int channels);
void AlloyBandSwitchChannels(const AlloyChannelParams& params, const AlloyChannelSources* src,
                             std::vector<float>* const* out, int channels);
void AlloyCrossoverChannels(const AlloyChannelParams& params, const AlloyChannelSources* src,
                            std::vector<float>* const* out, int channels);

// Scales the finished result to the level of the loaded primary, mid and high sources, raising
// it at most 20 dB and never above a peak of 0.98.
void MatchAlloyLevel(const AlloySourceSet& sources, MixVoice& voice, int frames, bool stereo);
// 10 ms raised-cosine fades (at most a quarter of the length) and the envelope curve.
void ApplyAlloyFades(const Layer& layer, int rate, MixVoice& voice, int frames, bool stereo);
