/*
 * Checks the panning maths in two groups: gains per speaker on stereo, 5.1 and 7.1.4 layouts, and
 * first-order ambisonic weights. The low-level pan functions run first on bare gain vectors; later
 * tests put their results behind a MixVoice, as placement, export rows and live gains do. Expected
 * values come from the sine and cosine law worked out by hand, from an energy of one, or from a
 * second call that must take the same path. No state passes between tests, but inside a test the
 * gain vector or voice is often reused on purpose.
 */
#include "audio/panning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/mix_engine.h"
#include "library/band_weights.h"
#include "audio/channel_map.h"
#include "audio/spatial_format.h"
#include "model/event.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDeg = kPi / 180.0f;

// Sum of squared gains; panning that keeps loudness holds it at 1 however the signal is shared
// out, for example 0.924 and 0.383 give 1.0.
double Energy(const std::vector<float>& v)
{
    double e = 0.0;
    for (float x : v) e += static_cast<double>(x) * x;
    return e;
}

}  // namespace

TEST(Panning, PairwiseNeighbours)
{
    const SpatialFormat stereo = GetSpatialFormat(0), s51 = GetSpatialFormat(1);
    // One slot per output in speaker order; slot 3 is the LFE.
    std::vector<float> g(6, 0.0f);
    // At 0 on 5.1 the centre is the upper neighbour at d = 0 and takes everything.
    AddPairwisePanGains(0.0f, s51, SpeakerRing::Ear, 1.0f, g);
    EXPECT_NEAR(g[2], 1.0f, 1e-6f);
    EXPECT_NEAR(g[1], 0.0f, 1e-6f);
    EXPECT_EQ(g[3], 0.0f);  // never the LFE

    // +15 on stereo: t = 0.75 between R and L.
    g.assign(2, 0.0f);
    AddPairwisePanGains(15.0f * kDeg, stereo, SpeakerRing::Ear, 1.0f, g);
    // t = 0.75 of a quarter turn is 0.375 pi, so L gets about 0.92 and R about 0.38.
    EXPECT_NEAR(g[0], std::sin(0.375f * kPi), 1e-5f);
    EXPECT_NEAR(g[1], std::cos(0.375f * kPi), 1e-5f);

    // Straight behind on stereo: across the back, t is clamped to 0, all to L.
    g.assign(2, 0.0f);
    AddPairwisePanGains(kPi, stereo, SpeakerRing::Ear, 1.0f, g);
    EXPECT_NEAR(g[0], 1.0f, 1e-6f);
    EXPECT_NEAR(g[1], 0.0f, 1e-6f);

    // The gain adds in; a negligible gain and a ring without speakers do nothing.
    AddPairwisePanGains(kPi, stereo, SpeakerRing::Ear, 1e-7f, g);
    // Had the height call fallen back to the ear ring, azimuth 0 would have added to g[0] and
    // pushed it past 1.
    AddPairwisePanGains(0.0f, stereo, SpeakerRing::Height, 1.0f, g);
    EXPECT_NEAR(g[0], 1.0f, 1e-6f);
}

TEST(Panning, DirectionsElevationAndSpread)
{
    const SpatialFormat s51 = GetSpatialFormat(1), s714 = GetSpatialFormat(2);
    std::vector<float> up, flat;
    PanGainsForSpeakers(0.4f, kPi / 2, s714, up);
    // Straight up, the eight slots below the height speakers must stay empty and the heights carry
    // all the energy. On 5.1 the elevation has nowhere to go, so the gains match the level ones
    // exactly.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(up[i], 0.0f, 1e-6f) << i;
    EXPECT_NEAR(Energy(up), 1.0, 1e-5);
    PanGainsForSpeakers(0.4f, kPi / 2, s51, up);
    PanGainsForSpeakers(0.4f, 0.0f, s51, flat);
    EXPECT_EQ(up, flat);

    // A spread without height speakers changes nothing; with them it keeps the energy.
    std::vector<float> g = flat;
    HeightSpreadGains(g, 0.4f, 0.5f, s51);
    EXPECT_EQ(g, flat);
    PanGainsForSpeakers(0.4f, 0.0f, s714, g);
    const std::vector<float> ear = g;
    const double before = Energy(g);
    HeightSpreadGains(g, 0.4f, 0.5f, s714);
    EXPECT_NEAR(Energy(g), before, 1e-5);  // the two parts are orthogonal: ear and height rings
    EXPECT_GT(g[8], 0.0f);
    // The ear ring is scaled by the cosine of the spread, about 0.878 here, which leaves 0.77 of
    // the energy; the height ring must supply the other 0.23.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(g[i], std::cos(0.5f) * ear[i], 1e-6f) << i;
}

TEST(Panning, PanPadAndAutomaticPlacement)
{
    auto voice = std::make_unique<MixVoice>();
    Event event;
    event.panManual = 1;
    event.panX = 0.0f;
    event.panY = -1.0f;
    event.panZ = 0.5f;
    PanPadToAzimuth(*voice, &event);
    // Straight behind is both +pi and -pi, so only the size of the angle is checked. Half of panZ
    // gives half of the quarter turn, pi / 4.
    EXPECT_NEAR(std::fabs(voice->azimuth), kPi, 1e-6f);
    EXPECT_NEAR(voice->elevation, kPi / 4, 1e-6f);
    EXPECT_NEAR(voice->width, 35.0f * kDeg, 1e-6f);
    EXPECT_EQ(voice->rearAmount, 1.0f);
    EXPECT_EQ(voice->distance, 1.0f);
    EXPECT_EQ(voice->explicitPosition, 1);

    // The same voice goes through again, so the automatic path has to overwrite the explicit flag
    // and the rear amount that the manual pass left at 1.
    event.panManual = 0;
    voice->eventIndex = 3;
    voice->placementSeed = 11;
    voice->spread = 0.7f;
    for (int i = 0; i < 5; ++i) voice->bandWeights[i] = 0.2f;
    PanPadToAzimuth(*voice, &event);
    AutoPlacement expected;
    // The seed mixes eventIndex 3 and placementSeed 11, so equal inputs place a voice the same way
    // each time and the results can be compared exactly.
    AutoPlaceBySpectrum(expected, 0.0f, 3u * 0x9E3779B1u ^ 11u * 40503u ^ 0x9E3779B9u, 0.7f, voice->bandWeights);
    EXPECT_EQ(voice->azimuth, expected.azimuth);
    EXPECT_EQ(voice->width, expected.width);
    EXPECT_EQ(voice->elevation, expected.elevation);
    EXPECT_EQ(voice->explicitPosition, 0);
    EXPECT_EQ(voice->rearAmount, 0.0f);
}

TEST(Panning, ExportRowsAndLiveGainsKeepTheirEnergy)
{
    const SpatialFormat s51 = GetSpatialFormat(1);
    auto voice = std::make_unique<MixVoice>();
    voice->azimuth = 100.0f * kDeg;
    voice->width = 20.0f * kDeg;
    std::vector<std::vector<float>> rows = {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
    SpatialiseSourceToLayout(rows, *voice, 2, 6, s51, 1.0f, 0.0f, true);
    std::vector<float> target;
    PanGainsForSpeakers(120.0f * kDeg, 0.0f, s51, target);
    // The left row turns to azimuth plus width, 100 + 20 = 120 degrees.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(rows[0][i], target[i], 1e-5f) << i;
    EXPECT_NEAR(Energy(rows[1]), 1.0, 1e-5);
    std::vector<std::vector<float>> unchanged = {{1, 0, 0, 0, 0, 0}};
    SpatialiseSourceToLayout(unchanged, *voice, 1, 6, s51, 0.5f, 0.0f, false);
    EXPECT_EQ(unchanged[0], (std::vector<float>{1, 0, 0, 0, 0, 0}));

    auto engine = std::make_unique<MixEngine>();
    PrepareMixEngine(*engine);
    std::vector<float> left(6), right(6);
    // Amount 0: the unplaced front pair; amount 1: the voice's own directions, same energy.
    VoiceSpeakerGains(*engine, *voice, true, s51, 0.0f, left, right);
    EXPECT_NEAR(left[0], 1.0f, 1e-6f);
    EXPECT_NEAR(right[1], 1.0f, 1e-6f);
    VoiceSpeakerGains(*engine, *voice, true, s51, 1.0f, left, right);
    EXPECT_NEAR(Energy(left), 1.0, 1e-5);
    // At full amount the left side points to 120 degrees, so its weight moves from front slot 0 to
    // surround slot 4.
    EXPECT_GT(left[4], 0.5f);
    VoiceSpeakerGains(*engine, *voice, false, s51, 0.5f, left, right);
    EXPECT_NEAR(Energy(left), 1.0, 1e-5);
}

TEST(Panning, Ambisonics)
{
    std::vector<float> w;
    SpeakerDecodeWeights(GetSpatialFormat(2), w);
    // Twelve speakers with four weights each, stored speaker by speaker: weight k of speaker s is
    // at s * 4 + k.
    ASSERT_EQ(w.size(), 48u);
    EXPECT_NEAR(w[0], 1.0f / 11, 1e-6f);  // eleven speakers besides the LFE
    for (int k = 0; k < 4; ++k) EXPECT_EQ(w[3 * 4 + k], 0.0f);
    EXPECT_NEAR(w[8 * 4 + 2], 2.0f * std::sin(kPi / 5) / 11, 1e-6f);
    EXPECT_NEAR(w[0 * 4 + 1], 2.0f * std::sin(30 * kDeg) / 11, 1e-6f);

    float g[4];
    EncodeFirstOrderAmbisonic(kPi / 2, 0.0f, g);
    // A source due left is all in component 1, the sine of the azimuth, and has nothing in
    // component 3, the front axis.
    EXPECT_NEAR(g[1], 1.0f, 1e-6f);
    EXPECT_NEAR(g[3], 0.0f, 1e-6f);

    std::vector<std::array<float, 4>> rows;
    SourceChannelAmbisonicGains(1, false, {}, rows);
    EXPECT_EQ(rows[0], (std::array<float, 4>{1, 0, 0, 1}));
    SourceChannelAmbisonicGains(2, true, {}, rows);
    // The second channel of a stereo pair sits at -30 degrees, whose sine is -0.5.
    EXPECT_NEAR(rows[1][1], -0.5f, 1e-6f);
    SourceChannelAmbisonicGains(4, false, {kSpeakerC, kSpeakerLFE, kSpeakerLtf, kSpeakerRs}, rows);
    EXPECT_EQ(rows[0], (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(rows[1], (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(rows[2], (std::array<float, 4>{1, 0, 0, 0}));  // heights get W only
    EXPECT_NEAR(rows[3][1], std::sin(-110 * kDeg), 1e-6f);
}
