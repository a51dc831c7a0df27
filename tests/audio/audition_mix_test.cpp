/*
 * Checks how an audition sample buffer gets from the publishing side to the mixer. A publication
 * stores samples with their own rate in the engine, the mixer converts them to the device rate in
 * both channels, and the engine's read position tells the tests how many output frames were
 * played. Two tests run both sides on one thread and compare exact results, while the race test
 * mixes on a second thread during a stream of publications.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audition_mix.h"
#include "audio/mix_engine.h"

namespace {

// Values start at 1, so no sample equals the silence in a cleared output block and a wrong source
// index shows up as a wrong value.
std::vector<float> Ramp(int n)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = (float)(i + 1);
    return v;
}

// Mixes blocks until the audition adds nothing more; returns the left channel.
std::vector<float> MixToEnd(MixEngine& engine, int block, int deviceRate)
{
    std::vector<float> out;
    // The guard ends the loop even if the read position never stops advancing.
    for (int guard = 0; guard < 1000; ++guard) {
        std::vector<float> l(block, 0.0f), r(block, 0.0f);
        const int32_t before = engine.auditionReadPosition.load();
        MixAuditionIntoOutput(engine, l.data(), r.data(), block, deviceRate);
        EXPECT_EQ(l, r);
        // The position counts output frames, so the last block may be partial: 1000 frames in
        // blocks of 256 end with 232, and just those are kept.
        const int32_t played = engine.auditionReadPosition.load() - before;
        if (played <= 0) break;
        out.insert(out.end(), l.begin(), l.begin() + played);
    }
    return out;
}

TEST(AuditionMix, PlaysThePublishedBufferOnceAtEitherRate)
{
    auto engine = std::make_unique<MixEngine>();
    const std::vector<float> samples = Ramp(1000);
    struct Case {
        int bufferRate, deviceRate;
        size_t outputFrames;
    } cases[] = {{48000, 48000, 1000}, {24000, 48000, 2000}, {96000, 48000, 500}};
    // The cases share one engine, so each publication must also restart playback after the
    // previous one ran out.
    for (const Case& c : cases) {
        PublishAuditionBuffer(*engine, samples.data(), (int64_t)samples.size(), c.bufferRate);
        const std::vector<float> out = MixToEnd(*engine, 256, c.deviceRate);
        ASSERT_EQ(out.size(), c.outputFrames) << c.bufferRate;
        // Source positions are truncated, not interpolated: at 24000 to 48000, frame 5 maps to 2.5
        // and reads sample 2, which holds 3.
        for (size_t f = 0; f < out.size(); ++f)
            ASSERT_EQ(out[f], samples[(size_t)((double)f * c.bufferRate / c.deviceRate)]) << f;
    }
}

TEST(AuditionMix, EmptyPublishStopsAndSecondPublishTakesTheOtherBuffer)
{
    auto engine = std::make_unique<MixEngine>();
    const std::vector<float> samples = Ramp(100);
    PublishAuditionBuffer(*engine, samples.data(), 100, 48000);
    const int32_t first = engine->auditionFront.load();
    PublishAuditionBuffer(*engine, samples.data(), 100, 48000);
    // The low bit tells which of the two buffers is in front.
    EXPECT_NE(engine->auditionFront.load() & 1, first & 1);
    EXPECT_EQ(engine->auditionLength.load(), 100);

    PublishAuditionBuffer(*engine, nullptr, 0, 48000);
    EXPECT_EQ(engine->auditionLength.load(), 0);
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    MixAuditionIntoOutput(*engine, l.data(), r.data(), 64, 48000);
    EXPECT_EQ(l, std::vector<float>(64, 0.0f));
}

// Every publication fills its buffer with one value, so a block that mixes two values read a
// buffer while the UI rewrote it.
TEST(AuditionMixRace, PublishesNeverTouchTheBufferBeingMixed)
{
    auto engine = std::make_unique<MixEngine>();
    std::atomic<bool> stop{false};
    std::atomic<int> mixedBlocks{0}, tornBlocks{0};
    std::thread audio([&] {
        std::vector<float> l(kMixBlockFrames), r(kMixBlockFrames);
        while (!stop.load()) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            const int32_t before = engine->auditionReadPosition.load();
            MixAuditionIntoOutput(*engine, l.data(), r.data(), kMixBlockFrames, 48000);
            const int32_t after = engine->auditionReadPosition.load();
            // A publication may move the position between the two loads, and then the number of
            // frames played is unknown, so the block is not judged.
            if (after <= before || after - before > kMixBlockFrames) continue;
            for (int f = 1; f < after - before; ++f)
                if (l[f] != l[0]) {
                    tornBlocks++;
                    break;
                }
            mixedBlocks++;
        }
    });
    // Runs on past 3000 publications until 200 blocks were judged, with a cap so that a starved
    // audio thread cannot hang the test.
    for (int k = 1; k <= 3000 || (mixedBlocks.load() < 200 && k < 2000000); ++k) {
        PublishAuditionBuffer(*engine, 48000, [k](std::vector<float>& buffer) -> int64_t {
            // Sizes cycle from 256 to 3328 frames, and k stays below 2^24, so a float holds each
            // value exactly.
            buffer.assign(256 + (k % 7) * 512, (float)k);  // a different size resizes the buffer
            return (int64_t)buffer.size();
        });
    }
    stop = true;
    audio.join();
    EXPECT_EQ(tornBlocks.load(), 0);
    // Without a single judged block, the zero torn blocks above would prove nothing.
    EXPECT_GT(mixedBlocks.load(), 0);
}

}  // namespace
