#pragma once
// The build's five-band vocabulary: the band balance that belongs to a weight between 0 and 1,
// the normalised profile of a library file and of a built layer, the low-band test, two 0..1
// character scores of a file, and the automatic spatial placement of a voice from its bands.
// Everything here is pure: no state, no allocation, callable from any thread.

#include <cstdint>

struct Layer;
struct LibraryFile;

// Band centres on the weight scale: a file's weight descriptor lies on 0.1..0.9, and an event or
// layer weight w corresponds to the file weight 0.8 w + 0.1.
constexpr float kBandCentres[5] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};

// A file summarised for similarity tests.
struct SoundProfile {
    float bands[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};  // normalised to sum 1
    float brightness = 0.0f;
    float highRatio = 0.0f;
    float zeroCrossRate = 0.0f;
    float flatness = 0.0f;
    float harmonicity = 0.0f;
    float crestDb2 = 0.0f;  // crestDb2 / 20
    float crestDb = 0.0f;   // crestDb / 20
    float temporalCentroid = 0.0f;
    float spectralFlux = 0.0f;
};

// Where a voice sits, in radians.
struct AutoPlacement {
    float azimuth = 0.0f;
    float width = 0.0f;
    float elevation = 0.0f;
};

// The five band weights (summing to 1) of a spectral position; the weight is not clamped, and far
// outside 0..1 all five approach 0.2.
void BandWeightsFromPosition(float weight, float out[5]);

SoundProfile NormalizeBandWeights(const LibraryFile& file);

// The layer's source bands divided by their sum, or the bands of its weight when it has none.
void NormalizeBandProfile(const Layer& layer, float out[5]);

// True when the lowest band dominates the layer's profile.
bool IsDominantBand(const Layer& layer);

// 0..1: high for noisy, unpitched sounds, low for harmonic, pitched ones.
float SoundFeatureScore(const LibraryFile& file);

// 0..1: high for flat (noise-like), steady sounds.
float TextureScore(const LibraryFile& file);

// Places a voice from its band balance: low sounds near the centre, bright ones lifted, flat
// spectra wider. The hash fixes the side, so a voice keeps its place from call to call. Spread and
// amount are clamped to 0..1; bands may be null.
AutoPlacement& AutoPlaceBySpectrum(AutoPlacement& out, float spread, uint32_t hash, float amount, const float* bands);
