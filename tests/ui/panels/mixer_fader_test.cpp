// The fader law and its inverse, the readout and the meter ballistics.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/panels/mixer_fader.h"

namespace {

// Checks the mixer's level arithmetic by calling its functions directly, with no window or audio
// running. Gains go through decibels to a fader position and back, then to readout text. The meter
// tests feed peaks to one display state frame by frame, so each check there depends on the updates
// before it.
TEST(FaderLaw, PositionsAndInverseForEachStripKind)
{
    struct Case {
        float maxGain, gain, position;
    } cases[] = {
        {2.0f, 1.0f, 0.8f},                            // bus unity at 80 %
        {2.0f, 2.0f, 1.0f},                            // bus top
        {2.0f, 0.5f, (1.0f - 6.0206f / 60.0f) * 0.8f},  // about 0.72
        {2.0f, 0.0005f, 0.0f},                         // below 0.001: bottom
        {1.0f, 1.0f, 1.0f},                            // reference: 0 dB at the top
        {1.0f, 0.5f, 1.0f - 6.0206f / 60.0f},
        {1.5f, 1.5f, 1.0f},                            // master top
    };
    for (const Case& c : cases) {
        FaderScale scale = FaderScaleForMaxGain(c.maxGain);
        EXPECT_NEAR(FaderPositionForGain(c.gain, scale), c.position, 1e-4) << c.maxGain << " " << c.gain;
        // Gains under 0.001 share position 0, which maps back to silence, so they have no inverse
        // to compare.
        if (c.gain >= 0.001f) EXPECT_NEAR(FaderGainForPosition(c.position, scale), c.gain, 1e-3 * c.gain + 1e-5);
    }
    FaderScale bus = FaderScaleForMaxGain(2.0f);
    EXPECT_NEAR(bus.unity, 0.8f, 1e-6);
    EXPECT_EQ(FaderScaleForMaxGain(1.0f).unity, 1.0f);
    // The law alone would give about -59.9 dB here; the bottom of the travel snaps to exact
    // silence instead.
    EXPECT_EQ(FaderGainForPosition(0.001f, bus), 0.0f);
    EXPECT_EQ(FaderGainForPosition(0.0f, bus), 0.0f);
    EXPECT_EQ(FaderPositionForDb(NAN, 0.0f, 1.0f, 0.0f, -60.0f), 0.0f);
    EXPECT_EQ(FaderPositionForDb(-80.0f, 6.02f, 0.8f, 0.2f, -60.0f), 0.0f);
}

TEST(FaderReadout, InfBelowTheFloor)
{
    struct Case {
        float gain;
        // 0.0011 is about -59.2 dB: above the fader's own cutoff of 0.001, yet it already reads as
        // -inf.
        const char* text;
    } cases[] = {{0.0005f, "-inf"}, {0.0011f, "-inf"}, {0.0f, "-inf"}, {1.0f, "0.0"}, {2.0f, "6.0"}, {0.5f, "-6.0"}};
    for (const Case& c : cases) {
        char out[16];
        FormatFaderReadout(c.gain, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.gain;
    }
}

TEST(MeterDisplay, AttackReleaseAndSharedHoldTimer)
{
    const float dt = 1.0f / 60.0f;
    MeterDisplay m;
    UpdateMeterDisplay(m, 0.5f, 0.25f, dt);
    EXPECT_NEAR(m.levelL, 0.5f * (1 - std::exp(-dt / 0.015f)), 1e-6);
    EXPECT_EQ(m.holdL, 0.5f);
    EXPECT_EQ(m.holdR, 0.25f);
    EXPECT_EQ(m.holdTimer, 1.5f);

    // Both channels quiet: the one timer runs down twice a frame, so the holds start to fall
    // after 0.75 s, not 1.5 s.
    const float before = m.levelL;
    int frames = 0;
    // The cap of 200 frames ends the loop even if the hold never falls; 1.5 s drained twice per
    // 1/60 s takes about 45.
    while (m.holdL == 0.5f && frames < 200) {
        UpdateMeterDisplay(m, 0.0f, 0.0f, dt);
        ++frames;
    }
    EXPECT_NEAR(frames * dt, 0.75f, 2 * dt);
    EXPECT_LT(m.levelL, before);
    EXPECT_GT(m.levelL, 0.0f);
    for (int i = 0; i < 600; ++i) UpdateMeterDisplay(m, 0.0f, 0.0f, dt);
    EXPECT_LT(m.holdL, 0.01f);
    EXPECT_GE(m.holdL, 0.0f);
}

TEST(MeterDisplay, FractionSpansMinus48ToZeroDb)
{
    // 0.0039 is about -48.2 dB, just under the bottom of the scale.
    EXPECT_EQ(MeterFraction(0.0039f), 0.0f);
    EXPECT_EQ(MeterFraction(NAN), 0.0f);
    EXPECT_NEAR(MeterFraction(1.0f), 1.0f, 1e-6);
    EXPECT_EQ(MeterFraction(4.0f), 1.0f);
    // -24 dB is halfway up a 48 dB scale.
    EXPECT_NEAR(MeterFraction(std::pow(10.0f, -24.0f / 20.0f)), 0.5f, 1e-5);
}

}  // namespace
