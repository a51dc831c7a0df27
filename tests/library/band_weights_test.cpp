/*
 * Checks how a layer weight or a file's measured bands become five band shares, and the scores and
 * placement angles worked out from such numbers. Expected values are either written out in tables
 * or recomputed beside the check from the same constants. Angles are compared in radians. The
 * tests share no state, so their order does not matter.
 */
#include "library/band_weights.h"

#include <gtest/gtest.h>

#include <cmath>

#include "library/library_manager.h"
#include "model/layer.h"

namespace {

TEST(BandWeights, KnownPositions)
{
    struct Case {
        float weight;
        float bands[5];
        float tolerance;
    };
    // Weights 0 and 1 mirror each other: the 0.5849 of band 0 at weight 0 is band 4 at weight 1.
    // The tolerance of 0.00006 just covers rounding to four decimals, which is off by at most
    // 0.00005.
    const Case cases[] = {
        {0.0f, {0.5849f, 0.3167f, 0.0614f, 0.0193f, 0.0176f}, 0.00006f},
        {0.5f, {0.0458f, 0.2362f, 0.4361f, 0.2362f, 0.0458f}, 0.00006f},
        {1.0f, {0.0176f, 0.0193f, 0.0614f, 0.3167f, 0.5849f}, 0.00006f},
        {-1.0f, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, 0.0005f},  // band 0 is 0.20018
        {0.25f, {0.2438f, 0.4502f, -1, -1, -1}, 0.00006f},  // -1: not checked
    };
    for (const Case& c : cases) {
        float out[5];
        BandWeightsFromPosition(c.weight, out);
        float sum = 0.0f;
        for (int i = 0; i < 5; ++i) {
            sum += out[i];
            // A band marked -1 skips only this comparison; its value still counts in the sum,
            // which must be 1 for every weight.
            if (c.bands[i] >= 0.0f) EXPECT_NEAR(out[i], c.bands[i], c.tolerance) << "weight " << c.weight << " band " << i;
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
}

TEST(BandWeights, FileProfileFallsBackToEvenBands)
{
    LibraryFile file;
    file.crestDb2 = 10.0f;
    file.crestDb = 4.0f;
    file.temporalCentroid = 0.25f;
    for (float b : {0.0f, 0.002f}) {  // sums 0 and exactly 0.01
        file.bands = {b, b, b, b, b};
        const SoundProfile p = NormalizeBandWeights(file);
        for (float v : p.bands) EXPECT_FLOAT_EQ(v, 0.2f);
    }
    // The bands sum to 2, so the shares are 1 / 2 and 0.5 / 2. Both crest values come out divided
    // by 20 (10 gives 0.5, 4 gives 0.2), and the centroid passes through unchanged.
    file.bands = {1.0f, 0.5f, 0.5f, 0.0f, 0.0f};
    const SoundProfile p = NormalizeBandWeights(file);
    EXPECT_FLOAT_EQ(p.bands[0], 0.5f);
    EXPECT_FLOAT_EQ(p.bands[1], 0.25f);
    EXPECT_FLOAT_EQ(p.crestDb2, 0.5f);
    EXPECT_FLOAT_EQ(p.crestDb, 0.2f);
    EXPECT_FLOAT_EQ(p.temporalCentroid, 0.25f);
}

TEST(BandWeights, LowBandDominance)
{
    struct Case {
        float weight;
        float sourceBands[5];
        bool dominant;
    };
    const Case cases[] = {
        {0.0f, {0, 0, 0, 0, 0}, true},                 // from the weight: band 0 = 0.5849
        {0.25f, {0, 0, 0, 0, 0}, false},               // band 0 = 0.2438, band 1 = 0.4502
        {1.0f, {0.4f, 0.40005f, 0.1f, 0.09995f, 0.0f}, true},  // within 0.0001 of the largest
        {1.0f, {0.4f, 0.4002f, 0.1f, 0.0998f, 0.0f}, false},   // just beyond it
        {0.0f, {0.3f, 0.2f, 0.2f, 0.2f, 0.1f}, false},  // band 0 of exactly 0.3 is not enough
        {1.0f, {3.0f, 1.0f, 1.0f, 0.0f, 0.0f}, true},   // source bands win over the weight
    };
    for (const Case& c : cases) {
        Layer layer;
        layer.weight = c.weight;
        for (int i = 0; i < 5; ++i) layer.auxValues[i] = c.sourceBands[i];
        EXPECT_EQ(IsDominantBand(layer), c.dominant) << c.weight << " " << c.sourceBands[0];
    }
}

TEST(BandWeights, FeatureAndTextureScores)
{
    LibraryFile pitched;
    pitched.harmonicity = 1.0f;
    pitched.pitchConfidence = 0.9f;
    EXPECT_NEAR(SoundFeatureScore(pitched), 0.05f, 1e-6f);

    LibraryFile noise;
    noise.flatness = 1.0f;
    noise.zeroCrossRate = 1.0f;
    EXPECT_NEAR(SoundFeatureScore(noise), 0.95f, 1e-6f);
    noise.zeroCrossRate = 2.0f;  // counts as 1
    EXPECT_NEAR(SoundFeatureScore(noise), 0.95f, 1e-6f);
    // A NaN rate loses only its own 0.15 of the score, 0.95 to 0.8, while the NaN harmonicity
    // below turns the whole score to 0.
    noise.zeroCrossRate = NAN;
    EXPECT_NEAR(SoundFeatureScore(noise), 0.8f, 1e-6f);
    noise.harmonicity = NAN;
    EXPECT_EQ(SoundFeatureScore(noise), 0.0f);

    LibraryFile flat;
    flat.flatness = 1.0f;
    flat.spectralFlux = 0.4f;
    // Both rates must give 0.7 + 0.15 * (1 - 0.4) = 0.79, so the zero-cross rate has no part in
    // this score.
    for (float zcr : {0.0f, 0.7f}) {
        flat.zeroCrossRate = zcr;
        EXPECT_NEAR(TextureScore(flat), 0.7f + 0.15f * 0.6f, 1e-6f);
    }
    flat.spectralFlux = 9.0f;
    flat.flatness = 0.0f;
    EXPECT_EQ(TextureScore(flat), 0.0f);  // negative clamps to 0
}

TEST(BandWeights, AutoPlacement)
{
    constexpr float kDeg = 0.017453292f;
    const uint32_t hash = 0x1234567u;
    // Repeats the hash step of the placement: the product wraps at 32 bits, and 16 of its bits
    // give r from 0 to 1. 2 * r - 1 then picks a side and a distance from the centre.
    const float r = static_cast<float>(((hash * 3635633u) >> 8) & 0xFFFFu) / 65535.0f;

    AutoPlacement p;
    AutoPlaceBySpectrum(p, 0.0f, hash, 0.0f, nullptr);
    // Without bands and at spread 0 the azimuth stays within 40 * 0.3 = 12 degrees of the centre,
    // and the width is 50 * 0.35 = 17.5 degrees.
    EXPECT_NEAR(p.azimuth, (2 * r - 1) * 40 * 0.3f * kDeg, 1e-6f);
    EXPECT_NEAR(p.width, 50 * 0.35f * kDeg, 1e-6f);
    EXPECT_EQ(p.elevation, 0.0f);

    AutoPlacement again;
    EXPECT_EQ(AutoPlaceBySpectrum(again, 0.0f, hash, 0.0f, nullptr).azimuth, p.azimuth);

    // Full spread and amount: a sub-only sound stays nearer the centre and lower than an air-only one.
    const float sub[5] = {1, 0, 0, 0, 0}, air[5] = {0, 0, 0, 0, 2};
    AutoPlacement low, high;
    AutoPlaceBySpectrum(low, 5.0f, hash, 1.0f, sub);  // spread clamps to 1
    AutoPlaceBySpectrum(high, 1.0f, hash, 1.0f, air);
    // For the sub-only sound the factor is 0.7 * 0.5 + 0.3 = 0.65, so the azimuth reaches at most
    // 110.5 of the 170 degrees.
    EXPECT_NEAR(low.azimuth, (2 * r - 1) * 170 * kDeg * (0.7f * 0.5f + 0.3f), 1e-5f);
    EXPECT_NEAR(high.elevation, 22 * kDeg, 1e-6f);
    EXPECT_NEAR(low.elevation, 22 * kDeg * 0.5f, 1e-6f);
    EXPECT_NEAR(low.width, 130 * kDeg * (0.65f * 0.6f + 0.35f), 1e-5f);
}

}  // namespace
