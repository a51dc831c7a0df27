/*
 * Checks the sample-level maths of the mixer against known numbers: soft limiting, fade and pan
 * gains, cleaning of broken samples, resampling, similarity scores, voice gain and panned mixing.
 * Small synthetic buffers go in, and results are compared within a tolerance where rounding may
 * differ. The block forms are held to a stricter rule: LevelCurveGains and MixPannedFrames must
 * give the very floats of the frame-by-frame calculation, so even a change in the order of their
 * arithmetic can fail here.
 */
#include "audio/level_primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "audio/mix_engine.h"

namespace {

// Turns time constants into per-frame smoothing factors with 1 - exp(-1 / (rate * seconds)). At
// 48000 the 2 ms attack spans 96 frames and gives about 0.0104; the 200 ms release spans 9600
// frames and gives about 0.0001. The tests rely on the attack being far shorter than their
// buffers.
void SetLimiter(MixEngine& engine, int rate)
{
    engine.limiterThreshold = 0.85f;
    engine.limiterAttack = 1.0f - std::exp(-1.0f / (rate * 0.002f));
    engine.limiterRelease = 1.0f - std::exp(-1.0f / (rate * 0.2f));
}

}  // namespace

TEST(LevelPrimitives, SoftKnee)
{
    // Values up to 0.84 pass unchanged, 1.0 bends to 0.8870 and even 10.0 stays near 0.891. The
    // -1.0 row holds the curve to the same shape below zero.
    const struct {
        float in, out;
    } cases[] = {{0.84f, 0.84f}, {0.5f, 0.5f}, {1.0f, 0.8870f}, {-1.0f, -0.8870f}, {10.0f, 0.891f}};
    for (const auto& c : cases) EXPECT_NEAR(SoftKnee(c.in), c.out, 1e-4f) << c.in;
}

TEST(LevelPrimitives, LimitersHoldFullScaleUnderTheKnee)
{
    static MixEngine engine;
    SetLimiter(engine, 48000);
    std::vector<float> left(48000, 1.0f), right(48000, -1.0f);
    // One NaN inside the run must come out finite, and it must not linger in the envelope, or the
    // right-hand frames after it would fail the checks below.
    right[100] = NAN;
    SoftLimitStereo(engine, left.data(), right.data(), 48000);
    for (int i = 0; i < 48000; ++i) {
        ASSERT_TRUE(std::isfinite(right[i])) << i;
        ASSERT_LE(std::fabs(left[i]), 0.891f) << i;
        ASSERT_LE(std::fabs(right[i]), 0.891f) << i;
    }
    // The gain has settled at the threshold once the 2 ms attack has run its course.
    EXPECT_NEAR(left.back(), SoftKnee(0.85f), 1e-4f) << left.back();
    EXPECT_GT(left[10], left.back());  // the envelope is still climbing at the start

    // The multichannel limiter applies one common gain: a quiet channel follows the loud one.
    std::vector<std::vector<float>> channels = {std::vector<float>(4800, 1.0f), std::vector<float>(4800, 0.1f)};
    SoftLimitChannels(engine, channels, 4800);
    EXPECT_NEAR(channels[0].back(), SoftKnee(0.85f), 1e-4f);
    // The common gain is 0.85 / 1.0, so 0.1 becomes 0.085. A limiter working channel by channel
    // would leave the quiet one at 0.1.
    EXPECT_NEAR(channels[1].back(), 0.085f, 1e-3f);
}

TEST(LevelPrimitives, FadesPanAndSanitise)
{
    // Without the S-curve the fade is a fourth power: 0.5 to the fourth is 0.0625. The S-curve is
    // far louder at the same point but still meets 0 and 1 exactly at its ends.
    EXPECT_FLOAT_EQ(FadeCurve(0.5f, false), 0.0625f);
    EXPECT_NEAR(FadeCurve(0.5f, true), 0.7035f, 1e-4f);
    EXPECT_FLOAT_EQ(FadeCurve(0.0f, true), 0.0f);
    EXPECT_FLOAT_EQ(FadeCurve(1.0f, true), 1.0f);

    float ll, lr, rl, rr;
    // For a mono source, pi / 2 is hard left and puts everything in ll. Angle 0 gives both sides
    // 0.7071, the square root of one half, so the summed power stays 1. Mono has no right input,
    // hence rl is 0.
    PanLawGains(static_cast<float>(M_PI / 2), 0.0f, false, 1.0f, ll, lr, rl, rr);
    EXPECT_NEAR(ll, 1.0f, 1e-6f);
    EXPECT_NEAR(lr, 0.0f, 1e-6f);
    PanLawGains(0.0f, 0.0f, false, 1.0f, ll, lr, rl, rr);
    EXPECT_NEAR(ll, 0.70710677f, 1e-6f);
    EXPECT_NEAR(lr, 0.70710677f, 1e-6f);
    EXPECT_EQ(rl, 0.0f);
    // A stereo source at distance 0 stays hard left and hard right.
    PanLawGains(0.7f, 0.3f, true, 0.0f, ll, lr, rl, rr);
    EXPECT_NEAR(ll, 1.0f, 1e-6f);
    EXPECT_NEAR(rr, 1.0f, 1e-6f);

    // Eight at a time and the rest one by one: the same cleaning in both.
    const float dirty[] = {NAN, INFINITY, -INFINITY, 1.5f, -2.0f, 0.25f, -0.0f, FLT_MAX, -FLT_MIN, 1.0f, -NAN};
    // Anything not finite becomes silence, while finite values are clamped to -1 and 1: INFINITY
    // gives 0 but FLT_MAX gives 1. Negative zero and the tiny -FLT_MIN come through unchanged.
    const float expected[] = {0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.25f, -0.0f, 1.0f, -FLT_MIN, 1.0f, 0.0f};
    // Lengths 11, 10 and 9 leave a rest of 3, 2 and 1 after the first eight. Moving the start also
    // carries the values at index 8 and 9 from the rest into the group of eight.
    for (int offset = 0; offset < 3; ++offset) {
        float buffer[11];
        std::copy(std::begin(dirty), std::end(dirty), buffer);
        SanitiseBuffer(buffer + offset, 11 - offset);
        for (int i = offset; i < 11; ++i) {
            EXPECT_EQ(buffer[i], expected[i]) << offset << " " << i;
            // -0.0f compares equal to 0.0f, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(buffer[i]), std::signbit(expected[i])) << offset << " " << i;
        }
    }
}

TEST(LevelPrimitives, ResampleByRatio)
{
    std::vector<float> v(1001);
    for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(i * 0.01f);
    const std::vector<float> original = v;
    // A ratio this close to 1 must leave the buffer bit for bit as it was, which also keeps v a
    // valid input for the next call.
    ResampleByRatio(v, 1.0000000001);
    EXPECT_EQ(v, original);
    ResampleByRatio(v, 2.0);
    // The length is divided by the ratio and rounded: 1001 / 2 = 500.5 gives 501, and further down
    // 1 / 4 = 0.25 gives an empty buffer.
    ASSERT_EQ(v.size(), 501u);
    // A slow sine survives decimation by two: sample i lies at source position 2i.
    for (size_t i = 10; i < 490; ++i) EXPECT_NEAR(v[i], original[2 * i], 2e-3f) << i;
    std::vector<float> tiny = {1.0f};
    ResampleByRatio(tiny, 4.0);
    EXPECT_TRUE(tiny.empty());
}

TEST(LevelPrimitives, Similarity)
{
    // 257 is 256 + 1, so a loop that works in groups has one element left over.
    std::vector<float> a(257), neg(257), constant(257, 0.3f);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = std::sin(i * 0.37f) + 0.2f;
        neg[i] = -a[i];
    }
    EXPECT_NEAR(CorrelationSimilarity(a.data(), a.data(), 257), 1.0f, 1e-5f);
    EXPECT_NEAR(CosineSimilarity(a.data(), a.data(), 257), 1.0f, 1e-5f);
    // Correlation is mapped from -1..1 to 0..1: the negated signal scores 0, and a constant one,
    // which has no variance, lands on the neutral 0.5. Cosine similarity is not shifted, so its
    // negative result is cut to 0.
    EXPECT_NEAR(CorrelationSimilarity(a.data(), neg.data(), 257), 0.0f, 1e-5f);
    EXPECT_EQ(CosineSimilarity(a.data(), neg.data(), 257), 0.0f);
    EXPECT_EQ(CorrelationSimilarity(a.data(), constant.data(), 257), 0.5f);
    EXPECT_EQ(CosineSimilarity(a.data(), a.data(), 0), 0.0f);
}

TEST(LevelPrimitives, LevelCurveGainCombinesFadesCurvesAndDeconfliction)
{
    static MixVoice voice;
    voice.duration = 2.0f;
    // Two points make a straight line, so the intensity equals the curve position. At 1000 frames
    // per second and 0.5 curve lengths per second, frame 250 is 0.25 s and position 0.125.
    const float intensity[2] = {0.0f, 1.0f};
    voice.intensityCurve = intensity;
    voice.intensityPointCount = 2;
    voice.hasDeconGain = 1;
    voice.deconGain.assign(32, 0.5f);
    VoiceGainParams params;
    params.baseGain = 2.0f;
    params.fadeIn = 0.5f;
    params.fadeOut = 0.5f;
    params.secondsPerFrame = 1.0f / 1000.0f;
    params.curvePerSecond = 0.5f;

    // Middle of the voice: no fades; intensity 0.5 maps to 0.3 + 0.7 * 0.5.
    EXPECT_NEAR(LevelCurveGain(voice, params, 1000), 2.0f * 0.65f * 0.5f, 1e-5f);
    // Within the fade-in the S-curve applies, whatever the fade-out shape.
    EXPECT_NEAR(LevelCurveGain(voice, params, 250), FadeCurve(0.5f, true) * 2.0f * (0.3f + 0.7f * 0.125f) * 0.5f, 1e-5f);
    // The fade-out is quartic unless the voice asks for the S-curve.
    EXPECT_NEAR(LevelCurveGain(voice, params, 1750), FadeCurve(0.5f, false) * 2.0f * (0.3f + 0.7f * 0.875f) * 0.5f, 1e-5f);
    // noIntensity removes the intensity factor even with the range flag set, which leaves base
    // gain times deconfliction gain: 2.0 * 0.5 = 1.
    voice.intensityFullRange = 1;
    params.noIntensity = 1;
    EXPECT_NEAR(LevelCurveGain(voice, params, 1000), 2.0f * 0.5f, 1e-5f);
}

// The block form is what the offline mixes use: it must give LevelCurveGain's value at every frame,
// for voices with and without curves, across fades, block edges and voices shorter than a block.
TEST(LevelPrimitives, LevelCurveGainsEqualTheFrameByFrameGains)
{
    static MixVoice plain, curved;
    plain.duration = 0.3f;
    curved.duration = 0.3f;
    curved.hasShapeCurve = 1;
    curved.shapeCurveLength = 0.3f;
    curved.shapeCurve.resize(128);
    for (int j = 0; j < 128; ++j) curved.shapeCurve[j] = 0.2f + 0.005f * j;
    // 0.3 s at 48000 is 14400 frames, of which the fades take the first 2400 and the last 3360.
    // The block at 5000 lies clear of both, and the one at 14000 runs 624 frames beyond the end.
    struct Case {
        const char* name;
        const MixVoice* voice;
        float fadeIn, fadeOut;
        int64_t first;
        int count;
    } cases[] = {{"plain, both fades", &plain, 0.05f, 0.07f, 0, 14400},
                 {"plain, no fades", &plain, 0.0f, 0.0f, 0, 14400},
                 {"plain, block in the middle", &plain, 0.05f, 0.07f, 5000, 1024},
                 {"plain, past the end", &plain, 0.05f, 0.07f, 14000, 1024},
                 {"curved", &curved, 0.05f, 0.07f, 0, 14400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceGainParams params;
        params.baseGain = 0.8f;
        params.fadeIn = c.fadeIn;
        params.fadeOut = c.fadeOut;
        params.secondsPerFrame = 1.0f / 48000.0f;
        params.curvePerSecond = 1.0f / 0.3f;
        std::vector<float> block(size_t(c.count));
        LevelCurveGains(*c.voice, params, c.first, c.count, block.data());
        // Counting the unequal frames reports one number instead of up to 14400 separate failures.
        // The comparison has no tolerance.
        int differing = 0;
        for (int i = 0; i < c.count; ++i) differing += block[size_t(i)] != LevelCurveGain(*c.voice, params, c.first + i);
        EXPECT_EQ(differing, 0);
    }
}

TEST(LevelPrimitives, MixPannedFramesAddsTheSameFloatsAsTheFrameLoop)
{
    const int n = 1027;  // not a multiple of four
    std::vector<float> level(n), l(n), r(n);
    for (int i = 0; i < n; ++i) {
        level[size_t(i)] = 0.001f * float(i % 997);
        l[size_t(i)] = std::sin(0.37f * float(i));
        r[size_t(i)] = std::cos(0.11f * float(i));
    }
    const float a = 0.83f, b = 0.41f, c = 0.27f, d = 0.96f;
    for (bool stereo : {true, false}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        // The outputs start at non-zero values, so overwriting instead of adding would show.
        std::vector<float> outL(n, 0.25f), outR(n, -0.5f), wantL = outL, wantR = outR;
        MixPannedFrames(level.data(), l.data(), stereo ? r.data() : nullptr, n, a, b, c, d, outL.data(), outR.data());
        for (int i = 0; i < n; ++i) {
            const size_t k = size_t(i);
            // The grouping matters for exact equality: stereo sums both inputs before scaling by
            // the level, mono multiplies the level by the gain first. A null right input selects
            // mono, where c and d play no part.
            wantL[k] += stereo ? level[k] * (a * l[k] + c * r[k]) : level[k] * a * l[k];
            wantR[k] += stereo ? level[k] * (b * l[k] + d * r[k]) : level[k] * b * l[k];
        }
        EXPECT_EQ(outL, wantL);
        EXPECT_EQ(outR, wantR);
    }
}
