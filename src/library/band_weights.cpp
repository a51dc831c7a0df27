/*
 * Turns measured file features and layer bands into normalised profiles, scores and a stereo
 * placement. Band values are divided by their sum so that sounds compare by balance and not by
 * level, and each division is guarded against a sum near zero. A layer without bands falls back to
 * a bell curve around its weight.
 */
#include "library/band_weights.h"

#include <algorithm>
#include <cmath>

#include "library/library_manager.h"
#include "model/layer.h"

namespace {

float Clamp01(float x)
{
    if (std::isnan(x)) return 0.0f;
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

}  // namespace

void BandWeightsFromPosition(float weight, float out[5])
{
    // Weight 0.5 gives p = 0.5: the middle band gets 1.0, its neighbours about 0.54 and the outer
    // ones about 0.105, which normalise to roughly 0.436, 0.236 and 0.046. The 0.03 floor keeps
    // every band above zero.
    const float p = 0.8f * weight + 0.1f;
    float sum = 0.0f;
    for (int i = 0; i < 5; ++i) {
        const float d = kBandCentres[i] - p;
        out[i] = 0.97f * std::exp(-16.0f * d * d) + 0.03f;
        sum += out[i];
    }
    if (sum > 0.0f)
        for (int i = 0; i < 5; ++i) out[i] /= sum;
}

SoundProfile NormalizeBandWeights(const LibraryFile& file)
{
    SoundProfile profile;
    float sum = 0.0f;
    for (float b : file.bands) sum += b;
    // With next to no band energy the profile keeps its even default of 0.2 per band.
    if (sum > 0.01f)
        for (int i = 0; i < 5; ++i) profile.bands[i] = file.bands[i] / sum;
    profile.brightness = file.brightness;
    profile.highRatio = file.highRatio;
    profile.zeroCrossRate = file.zeroCrossRate;
    profile.flatness = file.flatness;
    profile.harmonicity = file.harmonicity;
    profile.crestDb2 = file.crestDb2 / 20.0f;
    profile.crestDb = file.crestDb / 20.0f;
    profile.temporalCentroid = file.temporalCentroid;
    profile.spectralFlux = file.spectralFlux;
    return profile;
}

void NormalizeBandProfile(const Layer& layer, float out[5])
{
    // The layer keeps its source file's five band values in auxValues.
    float sum = 0.0f;
    for (float b : layer.auxValues) sum += b;
    if (sum > 0.000001f) {
        for (int i = 0; i < 5; ++i) out[i] = layer.auxValues[i] / sum;
        return;
    }
    // A layer without analysed bands is taken to sound where its weight says.
    BandWeightsFromPosition(layer.weight, out);
}

bool IsDominantBand(const Layer& layer)
{
    float bands[5];
    NormalizeBandProfile(layer, bands);
    const float largest = *std::max_element(bands, bands + 5);
    // The small tolerance lets a tie for largest count, while the 0.3 minimum rules out an even
    // profile, where all five tie at 0.2.
    return bands[0] >= largest - 0.0001f && bands[0] > 0.3f;
}

float SoundFeatureScore(const LibraryFile& file)
{
    const float zcr = std::isnan(file.zeroCrossRate) ? 0.0f : std::clamp(file.zeroCrossRate, 0.0f, 1.0f);
    // A fully harmonic file with no flatness or zero crossings scores 0.15, or 0.05 when its pitch
    // is confident; the opposite extreme reaches 0.95.
    float s = 0.5f - 0.35f * file.harmonicity + 0.3f * file.flatness + 0.15f * zcr;
    if (file.pitchConfidence > 0.5f) s -= 0.1f;
    return Clamp01(s);
}

float TextureScore(const LibraryFile& file)
{
    const float s = 0.15f * (1.0f - file.spectralFlux) + 0.7f * file.flatness +
                    0.15f * (1.0f - file.zeroCrossRate) * (1.0f - file.flatness);
    if (std::isnan(s) || s < 0.0f) return 0.0f;
    return std::min(1.0f, s);
}

AutoPlacement& AutoPlaceBySpectrum(AutoPlacement& out, float spread, uint32_t hash, float amount, const float* bands)
{
    const float s = Clamp01(spread);
    const float a = Clamp01(amount);
    const uint32_t mixed = hash * 3635633u;  // wraps modulo 2^32
    // Sixteen middle bits of the product become a repeatable number from 0 to 1; 0.5 is the
    // centre, and the ends are the two sides.
    const float r = static_cast<float>((mixed >> 8) & 0xFFFFu) / 65535.0f;

    float kAz = a, kWidth = a, kElev = a;
    if (bands) {
        float sum = 0.0f;
        for (int i = 0; i < 5; ++i) sum += bands[i];
        if (sum > 0.000001f) {
            float b[5];
            for (int i = 0; i < 5; ++i) b[i] = bands[i] / sum;
            const float largest = *std::max_element(b, b + 5);
            kElev = Clamp01(2.0f * (b[3] + b[4])) * 0.5f + a * 0.5f;
            kWidth = Clamp01(0.6f * a + 0.4f * Clamp01(1.25f * (1.0f - largest)));
            kAz = Clamp01((1.0f - 0.5f * Clamp01(2.0f * b[0])) * a);
        }
    }
    // The floors keep some placement at amount 0: with spread 1 and no bands, azimuth still
    // reaches 51 degrees either way and width is 45.5.
    kAz = 0.7f * kAz + 0.3f;
    kWidth = 0.65f * kWidth + 0.35f;

    constexpr float kDegree = 0.017453292f;
    out.azimuth = (2.0f * r - 1.0f) * (130.0f * s + 40.0f) * kDegree * kAz;
    out.width = (80.0f * s + 50.0f) * kDegree * kWidth;
    out.elevation = 22.0f * s * kDegree * kElev;
    return out;
}
