/*
 * Checks mixing to speaker layouts and the binaural fold for headphones. PlayingEngine and Tone
 * build a small known scene, the tests run a block through AudioOutputCallback,
 * MixMultichannelBlock or MixStereoBlock, and ChannelEnergy tells which device channels carry
 * sound. Format 1 has six channels and format 2 has twelve; tests find a speaker by its role in
 * the layout, not by a fixed position. The monitor tests also check the delay, gain and filter
 * settings behind the fold. The reference sound hook is a global and must be cleared after use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/monitor_format.h"
#include "audio/multichannel_mix.h"
#include "audio/realtime_mix.h"
#include "audio/reference_mix.h"
#include "audio/spatial_format.h"

namespace {

// Builds an engine that is already playing, with reverb off so that only the voices a test adds
// make sound. The order matters for callers: monitorFormat is set directly here, and tests of the
// headphone path call SetMonitorFormat afterwards to set that path up.
std::unique_ptr<MixEngine> PlayingEngine(int32_t format)
{
    auto e = std::make_unique<MixEngine>();
    e->sampleRate = 48000;
    PrepareMixEngine(*e);
    SetEngineReverbSampleRate(*e, 48000);
    e->reverbSettings.enabled = 0;
    e->monitorFormat = format;
    e->playing = 1;
    e->playFade = 1.0f;
    e->voicesReady = 1;
    return e;
}

// A mono sine at 48000 frames per second; 0.05 radians per frame is about 382 Hz. Distance 0 and
// no explicit position make it a centred voice, so tests that need a direction set distance,
// explicitPosition and azimuth themselves.
MixVoice Tone(float start, float duration, float level)
{
    MixVoice v;
    v.frameCount = (int32_t)(duration * 48000.0f);
    std::vector<float> left((size_t)v.frameCount);
    for (size_t i = 0; i < left.size(); i++) left[i] = level * std::sin((float)i * 0.05f);
    v.samples = std::move(left);
    v.startTime = v.rawStartTime = start;
    v.duration = duration;
    v.distance = 0.0f;
    return v;
}

// Sums the squares of one channel of an interleaved buffer over frames from up to, but not
// including, to. The sum is a double, in which even the smallest float squared is not lost, so
// exactly 0.0 means that each sample was zero.
double ChannelEnergy(const std::vector<float>& out, int channels, int channel, int from, int to)
{
    double e = 0.0;
    for (int i = from; i < to; i++) e += (double)out[(size_t)i * channels + channel] * out[(size_t)i * channels + channel];
    return e;
}

TEST(MultichannelMix, FiveOneOnAnEightChannelStreamLeavesTheLastPairSilent)
{
    auto e = PlayingEngine(1);
    e->voices.push_back(Tone(0.0f, 1.0f, 0.5f));
    e->playPosition = 4800;
    // Filled with 7 so that a channel the callback skips would show energy; the last pair must be
    // written as silence, not merely left alone.
    std::vector<float> out(8 * 1024, 7.0f);
    AudioOutputCallback(*e, out.data(), 8, 1024);
    const SpatialFormat& layout = MonitorLayout(1);
    for (int c = 0; c < 8; c++) {
        const double energy = ChannelEnergy(out, 8, c, 0, 1024);
        // The c >= 6 test also guards the lookup in the else branch, as this layout describes only
        // the first six channels.
        if (c >= 6) EXPECT_EQ(energy, 0.0) << c;
        else if (layout.speakers[(size_t)c] == 2) EXPECT_GT(energy, 0.0) << "a centred voice reaches the centre";
    }
    EXPECT_EQ(e->playPosition.load(), 4800 + 1024);
    EXPECT_GT(e->masterPeak[0].load(), 0.0f);
}

TEST(MultichannelMix, ChannelMapSwapsOutputsAndIgnoresEntriesOffTheStream)
{
    std::vector<float> plain(6 * 512), swapped(6 * 512);
    // Each pass builds a fresh engine with the same voice, so the two outputs may differ only
    // through the channel map. That allows exact comparison of the samples.
    for (int pass = 0; pass < 2; pass++) {
        auto e = PlayingEngine(1);
        MixVoice v = Tone(0.0f, 1.0f, 0.5f);
        v.distance = 1.0f;
        v.explicitPosition = 1;
        v.azimuth = 0.52f;  // the front left speaker
        e->voices.push_back(v);
        e->playPosition = 4800;
        if (pass == 1) {
            // The index is the mixed channel and the value is the device output it goes to.
            e->channelMap[0] = 1;
            e->channelMap[1] = 0;
            e->channelMap[2] = 9;  // off the stream: stays in place
        }
        MixMultichannelBlock(*e, (pass ? swapped : plain).data(), 6, 512);
    }
    for (int i = 0; i < 512; i++) {
        ASSERT_EQ(swapped[(size_t)i * 6 + 0], plain[(size_t)i * 6 + 1]);
        ASSERT_EQ(swapped[(size_t)i * 6 + 1], plain[(size_t)i * 6 + 0]);
        ASSERT_EQ(swapped[(size_t)i * 6 + 2], plain[(size_t)i * 6 + 2]);
    }
    // Guards against two silent buffers passing the equality checks, and shows that front left now
    // leaves on output 1.
    EXPECT_GT(ChannelEnergy(swapped, 6, 1, 0, 512), ChannelEnergy(swapped, 6, 0, 0, 512));
}

TEST(MultichannelMix, ReverbLinesReachHeightSpeakersOnlyWhereThereAreSome)
{
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        auto e = PlayingEngine(format);
        e->reverbSettings.enabled = 1;
        e->reverbSettings.preDelay = 0.0f;
        MixVoice v = Tone(0.0f, 0.05f, 0.5f);
        v.reverbSend = 1.0f;
        e->voices.push_back(v);
        const int ch = format == 1 ? 6 : 12;
        std::vector<float> out((size_t)ch * 4096);
        // The voice lasts 0.05 s, or 2400 frames. After eight blocks the buffer holds frames 28672
        // to 32767, long past its end, so what remains is the reverb tail.
        for (int block = 0; block < 8; block++) MixMultichannelBlock(*e, out.data(), ch, 4096);
        const SpatialFormat& layout = MonitorLayout(format);
        double heights = 0.0, ear = 0.0;
        for (int c = 0; c < ch; c++) {
            const int32_t role = layout.speakers[(size_t)c];
            // The low-frequency speaker has role 3 and counts for neither group; roles from 8 up
            // are the height speakers.
            if (role == 3) continue;
            (role >= 8 ? heights : ear) += ChannelEnergy(out, ch, c, 0, 4096);
        }
        EXPECT_GT(ear, 0.0) << "the tail sounds after the voice";
        if (format == 2) EXPECT_GT(heights, 0.0);
        else EXPECT_EQ(heights, 0.0);
    }
}

TEST(MultichannelMix, LongBlocksKeepTheirSound)
{
    auto e = PlayingEngine(1);
    e->voices.push_back(Tone(0.0f, 1.0f, 0.5f));
    std::vector<float> out(6 * 6000);
    MixMultichannelBlock(*e, out.data(), 6, 6000);
    double late = 0.0;
    // The buffer starts at zero, so a mix that covered only the first part of a long block would
    // leave frames 5000 to 5999 silent.
    for (int c = 0; c < 6; c++) late += ChannelEnergy(out, 6, c, 5000, 6000);
    EXPECT_GT(late, 0.0);
    EXPECT_EQ(e->playPosition.load(), 6000);
}

// Stands in for the video's sound. It adds to the buffers, as the mix may already be in them, and
// opposite signs on the two sides reveal a swapped pair, which energy alone could not.
void QuarterReference(float* left, float* right, int frames, double, int)
{
    for (int i = 0; i < frames; i++) {
        left[i] += 0.25f;
        right[i] += -0.25f;
    }
}

// Speaker and headphone monitoring play the video's own sound too: on the front pair (through the
// channel map), with or without built voices, and the playhead runs on with it.
TEST(MultichannelMix, VideoSoundReachesTheFrontPairWithAndWithoutVoices)
{
    referenceAudioMixHook = QuarterReference;
    for (const bool voices : {false, true}) {
        SCOPED_TRACE(voices ? "voices ready" : "before the first build");
        auto e = PlayingEngine(1);
        e->voicesReady = voices ? 1 : 0;
        e->monitorPrepared = 1;
        e->channelMap[0] = 1;  // the front pair swapped on the device
        e->channelMap[1] = 0;
        e->playPosition = 4800;
        std::vector<float> out(6 * 512, 7.0f);
        AudioOutputCallback(*e, out.data(), 6, 512);
        EXPECT_NEAR(out[100 * 6 + 1], 0.25f, 1e-6f) << "front left on device channel 1";
        EXPECT_NEAR(out[100 * 6 + 0], -0.25f, 1e-6f);
        // The buffer started at 7, so this also shows that the other channels are cleared when no
        // voices are ready.
        for (int c = 2; c < 6; c++) EXPECT_EQ(ChannelEnergy(out, 6, c, 0, 512), 0.0) << c;
        EXPECT_EQ(e->playPosition.load(), 4800 + 512);
    }
    {
        SCOPED_TRACE("headphones: the fold carries it to both ears");
        auto e = PlayingEngine(0);
        e->voicesReady = 0;
        SetMonitorFormat(*e, MonitorFormat_Binaural, 48000);
        std::vector<float> l(2048), r(2048);
        MixStereoBlock(*e, l.data(), r.data(), 2048);
        double el = 0.0, er = 0.0;
        // Only the second half is measured, after the fold's delay has passed. A steady 0.25 over
        // 1024 frames would sum to 64, so the limit of 1 leaves ample room for filters and gains.
        for (int i = 1024; i < 2048; i++) {
            el += (double)l[i] * l[i];
            er += (double)r[i] * r[i];
        }
        EXPECT_GT(el, 1.0);
        EXPECT_GT(er, 1.0);
    }
    referenceAudioMixHook = nullptr;
}

TEST(MonitorPath, FoldsTwelveSpeakersFortyEightFramesLateAndNeverAboveTheKnee)
{
    auto e = PlayingEngine(0);
    SetMonitorFormat(*e, MonitorFormat_Binaural, 48000);
    ASSERT_EQ(e->monitorChannelCount, 12);
    ASSERT_TRUE(e->monitorPathActive.load());
    e->voices.push_back(Tone(0.0f, 1.0f, 4.0f));  // far too loud on purpose
    std::vector<float> l(1024), r(1024);
    MixStereoBlock(*e, l.data(), r.data(), 1024);
    for (int i = 0; i < 48; i++) ASSERT_EQ(l[i], 0.0f) << "the first 48 frames are the empty history";
    float peak = 0.0f;
    double energy = 0.0;
    for (int i = 0; i < 1024; i++) {
        peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        energy += (double)l[i] * l[i];
    }
    // The tone peaks at 4.0, so only the limiting can bring it under the 0.891 ceiling; the last
    // digit is tolerance.
    EXPECT_LE(peak, 0.8911f);
    EXPECT_GT(energy, 0.0);

    // While the set-up runs the path is silent; a count of 0 keeps it so.
    e->monitorChannelCount = 0;
    MixStereoBlock(*e, l.data(), r.data(), 512);
    // The buffers still hold the loud first block, so zeros here mean that the path writes silence
    // and does not just return.
    for (int i = 0; i < 512; i++) ASSERT_EQ(l[i], 0.0f);
}

TEST(MonitorFormat, SpeakerStatesOfTheBinauralModel)
{
    struct Case {
        const char* what;
        uint32_t rate;
        int speaker;  // index into 7.1.4
        uint32_t delay;
        uint8_t nearLeft;
        float nearGain, farGain, farCutoff, nearCutoff;
    };
    const SpatialFormat layout = GetSpatialFormat(2);
    // Finds a speaker's position from its role. The result indexes the state array directly, so
    // callers must ask for roles this layout has; a missing one gives -1.
    auto indexOf = [&](int32_t role) {
        for (size_t i = 0; i < layout.speakers.size(); i++)
            if (layout.speakers[i] == role) return (int)i;
        return -1;
    };
    // Delays are in frames and grow with the rate: 35 at 48000 would be 140 at 192000, but the cap
    // holds it at 126. The rear left speaker shares front left's delay and far-ear cutoff and
    // differs in its 0.92 gain and much darker near ear.
    const Case cases[] = {
        // Sides sit at +-110 degrees: slightly behind, so darker and 0.92 on both ears.
        {"side at 48 kHz", 48000, indexOf(4), 35, 1, 0.92f, 0.470449f, 582.73f, 6605.8f},
        {"side at 192 kHz is capped", 192000, indexOf(5), 126, 0, 0.92f, 0.470449f, 582.73f, 6605.8f},
        {"front left", 48000, indexOf(0), 18, 1, 1.0f, 0.74f, 2800.0f, 16000.0f},
        {"centre", 48000, indexOf(2), 0, 1, 1.0f, 1.0f, 9550.0f, 16000.0f},
        {"rear left", 48000, indexOf(6), 18, 1, 0.92f, 0.74f * 0.92f, 2800.0f, 2937.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MonitorChannelState states[kMonitorChannels];
        int32_t inUse = 0;
        float coef = 0.0f;
        ConfigureMonitorLayout(states, inUse, coef, layout, c.rate);
        EXPECT_EQ(inUse, 12);
        const MonitorChannelState& s = states[c.speaker];
        EXPECT_EQ(s.interauralDelay, c.delay);
        EXPECT_EQ(s.nearEarLeft, c.nearLeft);
        EXPECT_NEAR(s.nearGain, c.nearGain, 1e-4f);
        EXPECT_NEAR(s.farGain, c.farGain, 1e-4f);
        const double twoPi = 6.283185307179586;
        // A cutoff becomes a one-pole factor by 1 - exp(-2 pi * cutoff / rate): 2800 Hz at 48000
        // gives about 0.307.
        EXPECT_NEAR(s.farCoef, 1.0 - std::exp(-twoPi * c.farCutoff / c.rate), 2e-4);
        EXPECT_NEAR(s.nearCoef, 1.0 - std::exp(-twoPi * c.nearCutoff / c.rate), 2e-4);
    }
    MonitorChannelState states[kMonitorChannels];
    int32_t inUse = 0;
    float coef = 0.0f;
    ConfigureMonitorLayout(states, inUse, coef, layout, 48000);
    const MonitorChannelState& lfe = states[indexOf(3)];
    EXPECT_TRUE(lfe.direct);
    EXPECT_FLOAT_EQ(lfe.nearGain, 0.5f);
    EXPECT_FLOAT_EQ(lfe.farGain, 0.5f);
    EXPECT_TRUE(states[indexOf(8)].hasEq);
    EXPECT_NEAR(states[indexOf(8)].nearGain, 1.03f * std::cos(0.0f), 1e-4f);

    auto reflections = std::make_unique<BinauralReflections>();
    InitBinauralEarlyReflections(*reflections, 44100);
    // Tap delays are frames at the given rate: 348 / 44100 is about 7.9 ms and 1671 / 44100 about
    // 37.9 ms.
    EXPECT_EQ(reflections->tapDelays[0], 348u);
    EXPECT_EQ(reflections->tapDelays[11], 1671u);
}

TEST(MonitorFormat, LfeReachesBothEarsUnfiltered)
{
    const SpatialFormat layout = GetSpatialFormat(2);
    MonitorChannelState states[kMonitorChannels];
    int32_t inUse = 0;
    float coef = 0.0f;
    ConfigureMonitorLayout(states, inUse, coef, layout, 48000);
    std::vector<float> in(12 * 16, 0.0f);
    int lfe = 0;
    for (size_t i = 0; i < layout.speakers.size(); i++)
        if (layout.speakers[i] == 3) lfe = (int)i;
    // A constant 1.0 on the low-frequency channel alone. A delay would leave zeros at the start
    // and a low-pass would climb slowly, so 0.5 from the very first frame in both ears shows that
    // neither is applied.
    for (int f = 0; f < 16; f++) in[(size_t)f * 12 + lfe] = 1.0f;
    std::vector<float> l(16), r(16);
    RenderBinauralMonitor(states, inUse, coef, in.data(), 12, 16, l.data(), r.data());
    for (int f = 0; f < 16; f++) {
        EXPECT_FLOAT_EQ(l[f], 0.5f);
        EXPECT_FLOAT_EQ(r[f], 0.5f);
    }
}

}  // namespace
