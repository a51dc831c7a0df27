/*
 * Renders blocks from a whole engine and compares samples, playhead and meters with values worked
 * out by hand. Most tests build an engine with PlayingEngine, add constant-level voices and place
 * the playhead where no fade is running, so a sample is simply level times pan times gain. Fades,
 * limiter, reverb and playhead carry over from one block to the next, which is why several tests
 * render again on the same engine after changing a flag. The later tests go through the output
 * callback, the test tone and the reference step, which surround the stereo mix. Reference audio
 * enters by a global hook that a test has to clear when it is done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audition_mix.h"
#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"
#include "audio/reference_mix.h"
#include "audio/transport.h"
#include "audio/test_tone.h"

namespace {

// An engine at 48 kHz, playing, with the reverb off unless a test turns it on.
std::unique_ptr<MixEngine> PlayingEngine()
{
    auto e = std::make_unique<MixEngine>();
    e->sampleRate = 48000;
    PrepareMixEngine(*e);
    SetEngineReverbSampleRate(*e, 48000);
    e->reverbSettings.enabled = 0;
    e->playing = 1;
    // The transport's fade starts fully open; from 0 the first block would ramp up and the levels
    // below would not hold.
    e->playFade = 1.0f;
    e->voicesReady = 1;
    return e;
}

// A centred mono voice of constant level.
MixVoice ConstantVoice(float start, float duration, float level = 0.25f)
{
    MixVoice v;
    v.frameCount = (int32_t)(duration * 48000.0f);
    // The sample count has to agree with frameCount. At the centre each side gets sqrt(0.5) of the
    // level, so 0.25 comes out as about 0.177.
    v.samples.assign((size_t)v.frameCount, level);
    v.startTime = v.rawStartTime = start;
    v.duration = duration;
    v.distance = 0.0f;
    return v;
}

TEST(LiveVoiceFades, RequestsFloorsCeilingsAndScaling)
{
    struct Case {
        float duration, requestIn, requestOut;
        uint8_t shortFades;
        float fadeIn, fadeOut;
    };
    // A request under the floor is raised to 15 ms, or to 1.5 ms with shortFades, and one that is
    // not a number gets the floor too. Long requests share at most 90 % of the voice: two seconds
    // at each end of a one-second voice become 0.45 s each.
    const Case cases[] = {
        {0.2f, 0.04f, 0.05f, 0, 0.04f, 0.05f},
        {0.02f, 0.04f, 0.05f, 0, 0.009f, 0.009f},  // floors, then 90 % of the duration
        {1.0f, 0.001f, 0.05f, 0, 0.015f, 0.05f},
        {1.0f, 0.001f, 0.05f, 1, 0.0015f, 0.05f},
        {1.0f, NAN, NAN, 0, 0.015f, 0.015f},
        {1.0f, 2.0f, 2.0f, 0, 0.45f, 0.45f},
    };
    for (const Case& c : cases) {
        MixVoice v;
        v.duration = c.duration;
        v.shortFades = c.shortFades;
        v.fadeInLimit = 1.0f;
        float in = 0, out = 0;
        LiveVoiceFades(v, c.requestIn, c.requestOut, in, out);
        EXPECT_NEAR(in, c.fadeIn, 1e-6f) << c.duration << " " << c.requestIn;
        EXPECT_NEAR(out, c.fadeOut, 1e-6f) << c.duration << " " << c.requestOut;
    }
}

TEST(StereoMix, VoiceStartsOnItsFrameAndTheBlockAdvancesThePlayhead)
{
    auto e = PlayingEngine();
    e->voices.push_back(ConstantVoice(0.010f, 1.0f));
    std::vector<float> l(1024), r(1024);
    MixStereoBlock(*e, l.data(), r.data(), 1024);
    // 10 ms at 48 kHz is frame 480. The check for sound looks one frame later, because a fade-in
    // may still be at zero on its first frame.
    const int first = (int)(0.010 * 48000 + 0.5);
    for (int i = 0; i < first; i++) ASSERT_EQ(l[i], 0.0f) << i;
    EXPECT_GT(l[first + 1], 0.0f);
    EXPECT_NEAR(l[900], r[900], 1e-6f);  // centred
    EXPECT_EQ(e->playPosition.load(), 1024);
    EXPECT_EQ(e->blocksMixed.load(), 1u);
    EXPECT_GT(e->masterPeak[0].load(), 0.0f);
}

TEST(StereoMix, SoloMuteAndIntensityFloorTable)
{
    struct Case {
        const char* what;
        int32_t solo;
        int busSolo;
        uint8_t mutedVoice3;
        float intensity;
        uint8_t fullRange;
        std::vector<int> sounding;  // voices expected to sound (by level marker)
        float intensityFactor;
    };
    // Voice 3 alone carries the mute and the intensity curve, and it sits on bus 5, so each row
    // changes one known term of the sum. Intensity 0 still leaves 0.3 of the level unless the
    // voice uses the full range, and a value that is not a number counts as the floor.
    const Case cases[] = {
        {"all play", -1, -1, 0, 1.0f, 0, {0, 1, 2, 3}, 1.0f},
        {"solo 3 plays even when muted", 3, -1, 1, 1.0f, 0, {3}, 1.0f},
        {"muted voice is silent", -1, -1, 1, 1.0f, 0, {0, 1, 2}, 1.0f},
        {"bus 2 soloed", -1, 2, 0, 1.0f, 0, {2}, 1.0f},
        {"intensity 0 keeps the floor", -1, -1, 0, 0.0f, 0, {0, 1, 2, 3}, 0.3f},
        {"intensity 0 full range", -1, -1, 0, 0.0f, 1, {0, 1, 2}, 0.0f},
        {"intensity not a number", -1, -1, 0, NAN, 0, {0, 1, 2, 3}, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = PlayingEngine();
        e->limiterThreshold = 100.0f;  // keep levels exact
        // The voice refers to these points instead of holding them. Static storage outlives the
        // engine, which is declared earlier in the loop body and so destroyed after any plain
        // local here.
        static float curve[2];
        curve[0] = curve[1] = c.intensity;
        // Voice k plays at level 2^-(k+4) on bus k, so the sum says which ones sound.
        for (int k = 0; k < 4; k++) {
            MixVoice v = ConstantVoice(0.0f, 1.0f, std::ldexp(1.0f, -(k + 4)));
            v.bus = k == 3 ? 5 : k;
            if (k == 3) {
                v.muted = c.mutedVoice3;
                v.intensityCurve = curve;
                v.intensityPointCount = 2;
                v.intensityFullRange = c.fullRange;
            }
            e->voices.push_back(v);
        }
        e->soloVoice = c.solo;
        if (c.busSolo >= 0) e->busSolo[c.busSolo] = 1;
        e->playPosition = 24000;  // mid-voice, no fades
        std::vector<float> l(256), r(256);
        MixStereoBlock(*e, l.data(), r.data(), 256);
        float expected = 0.0f;
        const float pan = std::sqrt(0.5f);
        // The levels are 1/16, 1/32, 1/64 and 1/128, so no two sets of voices give the same sum.
        // With all four the sum is 0.1172, or 0.0829 after the pan; voice 3 at its floor adds only
        // 0.0017, still far above the tolerance.
        for (int k : c.sounding) expected += std::ldexp(1.0f, -(k + 4)) * (k == 3 ? c.intensityFactor : 1.0f);
        EXPECT_NEAR(l[128], expected * pan, 1e-5f);
    }
}

TEST(StereoMix, StopFadesOutInSixMillisecondsAndKeepsThePlayhead)
{
    auto e = PlayingEngine();
    e->voices.push_back(ConstantVoice(0.0f, 2.0f));
    e->playPosition = 24000;
    std::vector<float> l(512), r(512);
    MixStereoBlock(*e, l.data(), r.data(), 512);
    ASSERT_EQ(e->playPosition.load(), 24512);
    // Stopping does not cut the sound: the next block still reads on from frame 24512 while it
    // fades. The two positions part here, as playPosition stays at 24512 and blockEndPosition
    // moves on by the whole block to 25024.
    e->playing = 0;
    MixStereoBlock(*e, l.data(), r.data(), 512);
    EXPECT_GT(l[10], 0.0f);
    for (int i = 288; i < 512; i++) ASSERT_EQ(l[i], 0.0f) << i;  // 6 ms = 288 frames
    EXPECT_EQ(e->playPosition.load(), 24512) << "the playhead stays where it was stopped";
    EXPECT_EQ(e->blockEndPosition, 25024) << "the faded tail came from the following frames";
}

TEST(StereoMix, LongPullsKeepVoicesAndReverbPastFourThousandFrames)
{
    auto e = PlayingEngine();
    e->reverbSettings.enabled = 1;
    e->voices.push_back(ConstantVoice(0.0f, 0.2f, 0.5f));
    std::vector<float> l(12000), r(12000);
    MixStereoBlock(*e, l.data(), r.data(), 12000);
    // Frame 5000 lies past the first 4096-frame piece and well inside the voice, which lasts 9600
    // frames. Silence here would mean that only the first piece of a long pull was mixed.
    EXPECT_GT(std::fabs(l[5000]), 0.01f) << "the voice sounds in the second piece";
    // After the voice ends (9600 frames) only the reverb tail is left.
    double tail = 0.0;
    for (int i = 9700; i < 12000; i++) tail += std::fabs(l[i]);
    EXPECT_GT(tail, 0.0);
    EXPECT_EQ(e->playPosition.load(), 12000);
}

TEST(StereoMix, LimiterMutesAndReferenceAudio)
{
    auto e = PlayingEngine();
    // Level 2 is about 1.41 on each side after the centre pan, well over the limiter's ceiling of
    // about 0.891.
    e->voices.push_back(ConstantVoice(0.0f, 1.0f, 2.0f));
    std::vector<float> l(2048), r(2048);
    MixStereoBlock(*e, l.data(), r.data(), 2048);
    float peak = 0.0f;
    for (int i = 0; i < 2048; i++) peak = std::max(peak, std::fabs(l[i]));
    EXPECT_LE(peak, 0.8911f);
    EXPECT_GT(e->limiterReduction.load(), 0.3f);

    e->masterMute = 1;
    MixStereoBlock(*e, l.data(), r.data(), 2048);
    // The mute holds from the first frame of the block, with no ramp, so every sample is compared
    // with exact zero.
    for (int i = 0; i < 2048; i++) ASSERT_EQ(l[i], 0.0f);
}

void AddQuarterReference(float* left, float* right, int frames, double, int)
{
    // The buffers already hold the mix, so a hook must add to them and not overwrite them. The
    // position and rate arguments are ignored, which makes the result the same in every block.
    for (int i = 0; i < frames; i++) {
        left[i] += 0.25f;
        right[i] += 0.25f;
    }
}

TEST(StereoMix, ReferenceAudioComesAfterTheLimiterAndMutes)
{
    struct Case {
        const char* what;
        uint8_t masterMute, monitorMute;
        float expected;
    };
    // The reference bypasses the master mute but not the monitor mute. With both audible, the
    // voice gives 0.177 and the hook 0.25, about 0.427 together.
    const Case cases[] = {
        {"reference on top of the voice", 0, 0, 0.25f + 0.25f * std::sqrt(0.5f)},
        {"master mute keeps the reference", 1, 0, 0.25f},
        {"monitor mute silences both", 0, 1, 0.0f},
    };
    // The hook is global to the test program. The loop uses only EXPECT, which carries on after a
    // failure, so the reset below it is reached; an ASSERT would return early and leave the hook
    // in place for later tests.
    referenceAudioMixHook = AddQuarterReference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = PlayingEngine();
        e->voices.push_back(ConstantVoice(0.0f, 1.0f));
        e->playPosition = 4800;
        e->masterMute = c.masterMute;
        e->monitorMute = c.monitorMute;
        std::vector<float> l(256), r(256);
        MixStereoBlock(*e, l.data(), r.data(), 256);
        EXPECT_NEAR(l[128], c.expected, 1e-5f);
        EXPECT_EQ(e->masterPeak[0].load(), c.masterMute || c.monitorMute ? 0.0f : 0.25f * std::sqrt(0.5f))
            << "the meters show the mix without the reference";
    }
    referenceAudioMixHook = nullptr;
}

TEST(StereoMix, SeeksClearTheReverbAndBypassSwitchesAtTheBottomOfADip)
{
    auto e = PlayingEngine();
    e->reverbSettings.enabled = 1;
    e->voices.push_back(ConstantVoice(0.0f, 1.0f, 0.5f));
    std::vector<float> l(512), r(512);
    // A few blocks of a loud voice fill the reverb first, so that there is a tail for the seek to
    // drop.
    for (int b = 0; b < 4; b++) MixStereoBlock(*e, l.data(), r.data(), 512);
    SetPlayPosition(*e, 10.0);  // far past the voice
    MixStereoBlock(*e, l.data(), r.data(), 512);
    EXPECT_EQ(e->blockEndPosition, 480000 + 512) << "the block started at the seek";
    EXPECT_EQ(e->reverbResetPending.load(), 0);
    for (int i = 0; i < 512; i++) ASSERT_EQ(l[i], 0.0f) << "the old tail was dropped";

    e->deconflictBypassRequested = 1;
    // The switch waits until the gain reaches zero, so the change of mode is not heard as a click.
    // A block of 512 frames is longer than the 288-frame ramp, so it ends at the bottom with gain
    // 0, and the next block has room for the whole way up to 1.
    MixStereoBlock(*e, l.data(), r.data(), 512);  // 6 ms = 288 frames down: switches at the bottom
    EXPECT_EQ(e->deconflictBypassActive, 1);
    EXPECT_EQ(e->modeSwitchGain, 0.0f);
    MixStereoBlock(*e, l.data(), r.data(), 512);
    EXPECT_EQ(e->modeSwitchGain, 1.0f) << "the next block ramps back up";
}

TEST(StereoMix, LockMissPlaysOnlyTheAuditionAndCountsTheMiss)
{
    auto e = PlayingEngine();
    e->voices.push_back(ConstantVoice(0.0f, 1.0f));
    std::vector<float> sound(4800, 0.5f);
    PublishAuditionBuffer(*e, sound.data(), (int64_t)sound.size(), 48000);
    e->masterGain = 0.5f;
    // The lock is held until the end of the test, past the join, so a mixer that waited for it
    // would hang here instead of failing.
    std::unique_lock<std::mutex> held(e->mutex);
    std::vector<float> l(512), r(512);
    // The block runs on a second thread because trying to lock a std::mutex that the same thread
    // already holds is undefined behaviour.
    std::thread audio([&] { MixStereoBlock(*e, l.data(), r.data(), 512); });
    audio.join();
    EXPECT_EQ(e->lockMisses.load(), 1u);
    EXPECT_EQ(e->playPosition.load(), 0) << "the next block continues from the same frame";
    EXPECT_NEAR(l[100], 0.25f, 1e-6f) << "audition at the master gain, no voice";
}

TEST(StereoMix, AuditionPlaysWhileStoppedAtItsOwnRate)
{
    auto e = PlayingEngine();
    e->playing = 0;
    e->playFade = 0.0f;
    std::vector<float> ramp(44100);
    // Each sample encodes its own index, so the output tells which source frame was read.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (float)i / 100000.0f;
    PublishAuditionBuffer(*e, ramp.data(), (int64_t)ramp.size(), 44100);
    std::vector<float> l(512), r(512);
    MixStereoBlock(*e, l.data(), r.data(), 512);
    // The source index is cut down, not interpolated: output frame 100 is source position 91.875
    // and must play sample 91.
    for (int n : {1, 100, 511}) EXPECT_FLOAT_EQ(l[n], ramp[(size_t)(n * (44100.0 / 48000.0))]);
    EXPECT_EQ(e->playPosition.load(), 0);
}

// A file at any rate plays whole through the program's callback, stereo or on a 5.1 monitor,
// and then stops sounding: the mixes ask whether it sounds in output frames at the file's rate.
TEST(StereoMix, AuditionAtAnotherRatePlaysToItsEndAndThenStops)
{
    for (int32_t format : {0, 1})
        for (int32_t rate : {24000, 44100, 48000, 96000}) {
            auto e = PlayingEngine();
            e->playing = 0;
            e->playFade = 0.0f;
            e->monitorFormat = format;
            const int fileFrames = 4410;
            // A constant level that is never zero lets the loop below count sounding frames by
            // looking for any channel that is not zero.
            std::vector<float> sound((size_t)fileFrames, 0.5f);
            PublishAuditionBuffer(*e, sound.data(), (int64_t)sound.size(), rate);
            const int channels = 6, block = 512;
            std::vector<float> out((size_t)block * channels);
            int heard = 0;
            // 40 blocks make 20480 frames, more than twice the longest case, so each file ends
            // within the loop and the sounding flag can be checked afterwards.
            for (int b = 0; b < 40; b++) {
                AudioOutputCallback(*e, out.data(), channels, block);
                for (int i = 0; i < block; i++)
                    for (int c = 0; c < channels; c++)
                        if (out[(size_t)i * channels + c] != 0.0f) {
                            heard++;
                            break;
                        }
            }
            // The file's length in output frames: 4410 frames at 24 kHz last 8820, at 44.1 kHz
            // 4800 and at 96 kHz 2205. One frame of slack covers rounding at the end.
            const int expected = (int)std::ceil((double)fileFrames * 48000.0 / rate);
            EXPECT_NEAR(heard, expected, 1) << "format " << format << " rate " << rate;
            EXPECT_FALSE(AuditionSounding(*e)) << "format " << format << " rate " << rate;
        }
}

TEST(TestTone, OwnsTheBlockRampsAndFallsSilentOffTheStream)
{
    auto e = PlayingEngine();
    std::vector<float> out(6 * 2048);
    // False means that no tone is wanted and the caller should go on to the normal mix; true means
    // that the tone has filled the block.
    EXPECT_FALSE(RenderTestTone(*e, out.data(), 6, 2048));
    e->testToneChannel = 2;
    ASSERT_TRUE(RenderTestTone(*e, out.data(), 6, 2048));
    double onChannel = 0.0, elsewhere = 0.0;
    // The output is interleaved, so channel c of frame f is at f * 6 + c. Sound on any other
    // channel would make a speaker check misleading.
    for (int f = 0; f < 2048; f++)
        for (int c = 0; c < 6; c++) (c == 2 ? onChannel : elsewhere) += std::fabs(out[(size_t)f * 6 + c]);
    EXPECT_GT(onChannel, 0.0);
    EXPECT_EQ(elsewhere, 0.0);
    EXPECT_NEAR(e->testToneGain, 1.0f, 1e-6f);

    e->testToneChannel = 7;  // beyond the stream: silent, but still owned
    ASSERT_TRUE(RenderTestTone(*e, out.data(), 6, 2048));
    for (float v : out) ASSERT_EQ(v, 0.0f);

    e->testToneChannel = -1;  // 15 ms fade on the last channel, then the normal mix
    // Turning the tone off still owns one more block, for the fade. 15 ms is 720 frames and fits
    // in 2048, so the playing channel is back at -1 by the end and the following call declines.
    ASSERT_TRUE(RenderTestTone(*e, out.data(), 6, 2048));
    EXPECT_EQ(e->testTonePlayingChannel, -1);
    EXPECT_FALSE(RenderTestTone(*e, out.data(), 6, 2048));
}

TEST(OutputRouting, StereoOnTheMappedPairOfAWideStream)
{
    struct Case {
        int left, right, channels;
        int expectLeft, expectRight;
    };
    // The second row maps to channels the stream does not have and falls back to 0 and 1. The
    // third puts both sides on channel 0, so channel 1 has to stay silent.
    const Case cases[] = {{4, 5, 6, 4, 5}, {7, 9, 6, 0, 1}, {0, 0, 2, 0, 0}};
    for (const Case& c : cases) {
        auto e = PlayingEngine();
        MixVoice v = ConstantVoice(0.0f, 1.0f);
        v.distance = 1.0f;
        v.explicitPosition = 1;
        v.azimuth = 1.5f;  // far left: left louder than right
        e->voices.push_back(v);
        e->playPosition = 4800;
        e->channelMap[0] = c.left;
        e->channelMap[1] = c.right;
        // The buffer starts at 9 so that a channel the callback forgets to write shows up as 9; a
        // zeroed buffer would hide it.
        std::vector<float> out((size_t)c.channels * 8192, 9.0f);
        AudioOutputCallback(*e, out.data(), c.channels, 8192);
        for (int ch = 0; ch < c.channels; ch++) {
            const float v100 = out[100 * c.channels + ch];
            // The right side is tested first, so when both sides share a channel that channel is
            // only required to sound.
            if (ch == c.expectRight) EXPECT_NE(v100, 0.0f) << ch;
            else if (ch == c.expectLeft) EXPECT_GT(v100, 0.0f) << ch;
            else EXPECT_EQ(v100, 0.0f) << ch;
        }
        // Past 4096 frames the mix goes on in a second piece.
        EXPECT_NE(out[(size_t)6000 * c.channels + c.expectRight], 0.0f);
    }
}

}  // namespace

void AddReferenceSample(float* left, float* right, int frames, double, int)
{
    for (int i = 0; i < frames; i++) {
        left[i] += 0.6f;
        right[i] += -0.6f;
    }
}

TEST(ReferenceAudio, MonitorGainScalesAndClipsOnlyAboveUnity)
{
    struct Case {
        const char* what;
        float monitorGain;
        uint8_t monitorMute;
        float expected;  // left channel, from a mix sample of 0.1 and a reference sample of 0.6
    };
    // The monitor gain scales the reference, not the mix already in the buffer: 0.1 + 0.5 * 0.6 =
    // 0.4. At gain 2 the sum is 0.1 + 1.2 = 1.3, which the knee above 0.84 bends down to about
    // 0.891.
    const Case cases[] = {
        {"unity adds the hook straight in, even past full scale", 1.0f, 0, 0.7f},
        {"half gain", 0.5f, 0, 0.4f},
        {"double gain goes through the knee", 2.0f, 0, 0.84f + 0.051f * std::tanh(10.0f * (1.3f - 0.84f))},
        {"muted monitor adds nothing", 2.0f, 1, 0.1f},
    };
    referenceAudioMixHook = AddReferenceSample;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = std::make_unique<MixEngine>();
        e->sampleRate = 48000;
        e->monitorGain = c.monitorGain;
        e->monitorMute = c.monitorMute;
        e->referenceGain = 0.0f;  // the strip's gain belongs to the reference player, not this step
        e->referenceMute = 1;
        const int frames = 5000;  // more than one scratch piece
        std::vector<float> l(frames, 0.1f), r(frames, 0.1f);
        MixVideoReferenceAudio(*e, l.data(), r.data(), frames, 0);
        EXPECT_NEAR(l[0], c.expected, 1e-5f);
        // The last frame lies in a later scratch piece, so it shows that the gain and the knee
        // apply to each piece and not just to the first.
        EXPECT_NEAR(l[frames - 1], c.expected, 1e-5f);
    }
    auto e = std::make_unique<MixEngine>();
    e->sampleRate = 48000;
    e->monitorGain = 1.0f;
    // The unity row of the table reaches only 0.7, below the knee, and could not reveal a clip.
    // Here 0.5 + 0.6 = 1.1 goes over full scale and has to come through unchanged.
    std::vector<float> l(16, 0.5f), r(16, 0.5f);
    MixVideoReferenceAudio(*e, l.data(), r.data(), 16, 0);
    EXPECT_NEAR(l[0], 1.1f, 1e-6f) << "no clip at unity gain";
    referenceAudioMixHook = nullptr;
}
