#include <gtest/gtest.h>

#include <memory>

#include "audio/mix_engine.h"
#include "audio/transport.h"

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

}  // namespace
