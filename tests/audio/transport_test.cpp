#include <gtest/gtest.h>

#include <memory>

#include <vector>

#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"
#include "audio/reference_mix.h"
#include "audio/transport.h"
#include "model/app_state.h"
#include "picture/video_player.h"

namespace {

TEST(Transport, SeekSetsPositionPendingSeekAndReverbReset)
{
    auto engine = std::make_unique<MixEngine>();
    EXPECT_EQ(engine->pendingSeek.load(), kNoPendingSeek);
    SetPlayPosition(*engine, 1.5);
    EXPECT_EQ(engine->playPosition.load(), 72000);
    EXPECT_EQ(engine->pendingSeek.load(), 72000);
    EXPECT_EQ(engine->reverbResetPending.load(), 1);
    SetPlayPosition(*engine, -0.1);
    EXPECT_EQ(engine->playPosition.load(), -4800);
    EXPECT_DOUBLE_EQ(GetPlayPositionSeconds(*engine), -0.1);
}

TEST(Transport, OnlyTheLastOfTwoSeeksIsTaken)
{
    auto engine = std::make_unique<MixEngine>();
    SetPlayPosition(*engine, 1.0);
    SetPlayPosition(*engine, 2.0);
    engine->playPosition = 5;  // the audio thread wrote its block end in between
    EXPECT_EQ(TakePlayPosition(*engine, true), 96000);
    EXPECT_EQ(engine->pendingSeek.load(), kNoPendingSeek);
    engine->playPosition = 96512;
    EXPECT_EQ(TakePlayPosition(*engine, true), 96512);  // nothing pending: where playback is
}

TEST(Transport, SeekDuringTheStopRampWaitsForItsEnd)
{
    auto engine = std::make_unique<MixEngine>();
    engine->blockEndPosition = 1000;
    engine->playFade = 0.5f;
    SetPlayPosition(*engine, 1.0);
    EXPECT_EQ(TakePlayPosition(*engine, false), 1000);  // the tail continues
    EXPECT_EQ(engine->pendingSeek.load(), 48000);
    engine->playFade = 0.0f;
    EXPECT_EQ(TakePlayPosition(*engine, false), 48000);
}

TEST(Transport, AdvancePlayheadByFrames)
{
    struct Case { float from; int32_t count; float limit; float expected; };
    const Case cases[] = {{0.99f, 1, 1.0f, 1.0f}, {0.01f, -1, 10.0f, 0.0f}, {1.0f, 24, 100.0f, 2.0f},
                          {5.0f, 1, -3.0f, 0.0f}};
    for (const Case& c : cases) {
        float t = c.from;
        AdvancePlayhead(&t, 24.0f, c.limit, c.count);
        EXPECT_NEAR(t, c.expected, 1e-5f) << c.from << " + " << c.count;
    }
}

// A stand-in for the loaded video's soundtrack: a constant level, and the time it was asked for.
double referenceAskedAt = -1.0;
void ConstantReference(float* left, float* right, int frames, double seconds, int)
{
    if (referenceAskedAt < 0.0) referenceAskedAt = seconds;
    for (int i = 0; i < frames; i++) {
        left[i] += 0.2f;
        right[i] += 0.2f;
    }
}

// Play pressed before anything is built: the engine has no voices, yet the video's own sound must
// play from the playhead, and the engine's play position must run on with it.
TEST(Transport, PlayBeforeBuildPlaysTheVideosSoundFromThePlayhead)
{
    auto state = std::make_unique<AppState>();
    auto engine = std::make_unique<MixEngine>();
    engine->sampleRate = 48000;
    PrepareMixEngine(*engine);
    ASSERT_EQ(engine->voicesReady.load(), 0);
    VideoPlayer video;
    referenceAudioMixHook = ConstantReference;
    referenceAskedAt = -1.0;
    state->playhead = 2.0f;
    TogglePlayback(*state, *engine, video, 0.0, 25.0f);
    ASSERT_TRUE(state->playing);
    std::vector<float> l(512), r(512);
    MixStereoBlock(*engine, l.data(), r.data(), 512);
    EXPECT_NEAR(l[100], 0.2f, 1e-6f);
    EXPECT_NEAR(r[511], 0.2f, 1e-6f);
    EXPECT_DOUBLE_EQ(referenceAskedAt, 2.0);
    EXPECT_EQ(engine->playPosition.load(), 2 * 48000 + 512);

    TogglePlayback(*state, *engine, video, 0.0, 25.0f);  // stop: the reference stops with the transport
    engine->playFade = 0.0f;
    MixStereoBlock(*engine, l.data(), r.data(), 512);
    EXPECT_EQ(l[100], 0.0f);
    referenceAudioMixHook = nullptr;
}

}  // namespace
