#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/reference_mix.h"
#include "picture/frame_extraction.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "support/test_env.h"
#include "video_fixtures.h"

namespace {

void CountFrame(int, float, const uint8_t*, int, int, void* context)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// What a read saw: each frame's time and a sum of its pixels.
struct ReadFrames {
    std::vector<float> times;
    std::vector<uint64_t> sums;
    std::atomic<int> count{0};
    int delayMs = 0;  // a slow reader, so that the window's work falls inside the read
};

void KeepFrame(int, float time, const uint8_t* pixels, int width, int height, void* context)
{
    auto& r = *static_cast<ReadFrames*>(context);
    uint64_t sum = 0;
    for (size_t k = 0; k < size_t(width) * size_t(height) * 4; k++) sum = sum * 31 + pixels[k];
    r.times.push_back(time);
    r.sums.push_back(sum);
    r.count++;
    if (r.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
}

}  // namespace

// The decode thread, a trace extraction with its own decoder, the reference-audio thread and an
// audio-thread stand-in mixing the reference audio, with the UI playing, seeking and finally
// closing the video while the mix goes on.
TEST(PictureRace, ThreadsMeetAroundOneOpenVideo)
{
    const auto file = zktest::MakeScratchDir("race") / "clip.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 160, 90, true));
    CloseVideo(videoPlayer);
    videoPlayer.device = &zktest::testVideoDevice;
    ASSERT_TRUE(LoadVideo(videoPlayer, file.string().c_str()));
    ASSERT_TRUE(ActivateLoadedVideo(videoPlayer));
    VideoPlayer& player = videoPlayer;

    StartRefAudioLoad(player);
    PlayVideo(player);
    while (GetRefAudioProgress(player) >= 0.0f) GetVideoTime(player);
    ASSERT_TRUE(FinishRefAudioLoad(player));
    SetRefAudioGain(player, 0.8f);

    referenceAudioMixHook = RefAudioMixHook;
    liveMixEngine.referenceGain = 0.5f;
    std::atomic<bool> mixing{true};
    std::atomic<int64_t> blocks{0};
    std::thread audio([&] {
        float left[512], right[512];
        int64_t frame = 0;
        while (mixing.load()) {
            std::fill(left, left + 512, 0.0f);
            std::fill(right, right + 512, 0.0f);
            MixVideoReferenceAudio(liveMixEngine, left, right, 512, frame);
            frame = (frame + 512) % (48000 * 4);
            blocks++;
        }
    });

    std::atomic<int> extracted{0};
    const ExtractSource source = ExtractSourceOf(player);
    std::thread trace([&] { ExtractVideoFrames(source, 10.0f, 80, CountFrame, &extracted, nullptr, nullptr); });
    for (int i = 0; i < 60; i++) {
        GetVideoTime(player);
        if (i % 10 == 3) SeekVideo(player, 0.3f * float(i % 13));
        if (i % 20 == 7) PauseVideo(player);
        if (i % 20 == 12) PlayVideo(player);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    trace.join();
    EXPECT_EQ(extracted.load(), 40);

    const int64_t before = blocks.load();
    while (blocks.load() < before + 20) std::this_thread::yield();
    CloseVideo(player);
    EXPECT_EQ(PublishedRefAudio(), nullptr);
    const int64_t after = blocks.load();
    while (blocks.load() < after + 20) std::this_thread::yield();  // the mix goes on without it
    mixing.store(false);
    audio.join();
    referenceAudioMixHook = nullptr;
    liveMixEngine.referenceGain = 1.0f;
}

// A read takes the video's file when it starts and decodes it alone: the window playing, seeking
// and at last closing the video while it runs leaves what it reads as a read left alone reads it.
TEST(PictureRace, AReadSeesTheVideoAsAReadLeftAloneWhileTheWindowPlaysSeeksAndClosesIt)
{
    const auto file = zktest::MakeScratchDir("race") / "cut.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 160, 90, false));
    CloseVideo(videoPlayer);
    videoPlayer.device = &zktest::testVideoDevice;
    ASSERT_TRUE(LoadVideo(videoPlayer, file.string().c_str()));
    ASSERT_TRUE(ActivateLoadedVideo(videoPlayer));
    VideoPlayer& player = videoPlayer;

    ReadFrames alone;
    ASSERT_EQ(ExtractVideoFrames(ExtractSourceOf(player), 10.0f, 80, KeepFrame, &alone, nullptr, nullptr), 40);

    ReadFrames busy;
    busy.delayMs = 4;
    const ExtractSource source = ExtractSourceOf(player);
    std::thread read([&] { ExtractVideoFrames(source, 10.0f, 80, KeepFrame, &busy, nullptr, nullptr); });
    PlayVideo(player);
    for (int i = 0; busy.count.load() < 25; i++) {
        GetVideoTime(player);
        if (i % 10 == 3) SeekVideo(player, 0.3f * float(i % 13));
        if (i % 20 == 7) PauseVideo(player);
        if (i % 20 == 12) PlayVideo(player);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CloseVideo(player);  // the read goes on with its own decoder
    read.join();
    EXPECT_EQ(busy.times, alone.times);
    EXPECT_EQ(busy.sums, alone.sums);
}
