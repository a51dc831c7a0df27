/*
 * Decodes the sound of small generated videos and checks its rate, length, pitch and caching, then
 * checks the mixing of published audio into output buffers. The loading tests tell a fresh decode
 * from a cache hit by the text printed to standard output and by the number of cache files. The
 * mixing test skips decoding and publishes four hand-made frames. Published audio and gain outlive
 * a call, so that test resets both at its end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "picture/ref_audio.h"
#include "picture/ref_audio_cache.h"
#include "support/test_env.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;

namespace {

// A missing folder counts as zero through the error code. Callers compare counts before and after,
// since the cache is not emptied here.
size_t CacheFileCount()
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(RefAudioCacheFolder(), ec))
        if (e.path().extension() == ".zkpcm") n++;
    return n;
}

// Upward zero crossings of the left channel per second.
double PitchOf(const VideoRefAudio& a)
{
    int crossings = 0;
    for (int64_t i = 1; i < a.frames; i++)
        if (a.samples[size_t(2 * (i - 1))] < 0 && a.samples[size_t(2 * i)] >= 0) crossings++;
    // Each full wave crosses upward once: about 4000 crossings over 4 seconds give 1000 Hz.
    return crossings / (double(a.frames) / a.sampleRate);
}

// Returns what the load printed and hands the audio out through out, null when there is none. The
// flush pushes buffered text into the capture before it is collected.
std::string LoadAndLog(const fs::path& file, std::shared_ptr<VideoRefAudio>& out, bool* capped = nullptr)
{
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    testing::internal::CaptureStdout();
    out = LoadRefAudio(file.string().c_str(), capped, &cancel, &progress);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(RefAudio, DecodesTo48kKeepingPitchAndLengthAndCachesIt)
{
    const fs::path file = zktest::MakeScratchDir("refaudio") / "sine.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 64, 48, true, 25, 1000.0));
    std::shared_ptr<VideoRefAudio> audio;
    const size_t before = CacheFileCount();
    std::string log = LoadAndLog(file, audio);
    ASSERT_NE(audio, nullptr);
    EXPECT_NE(log.find("stereo 48kHz"), std::string::npos) << log;
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_NEAR(double(audio->frames), 4.0 * 48000, 48.0 * 25);  // within 25 ms: the tail is kept
    EXPECT_NEAR(PitchOf(*audio), 1000.0, 10.0);
    EXPECT_EQ(CacheFileCount(), before + 1);

    std::shared_ptr<VideoRefAudio> again;
    log = LoadAndLog(file, again);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(log.find("from cache"), std::string::npos) << log;
    // Samples are stored without loss, so the cached copy must match exactly.
    EXPECT_EQ(again->samples, audio->samples);

    // A new last-write time makes a new key: decoded again, a second file.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    // UTIME_OMIT leaves the access time alone, so the last-write time is the one thing changed.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    log = LoadAndLog(file, again);
    EXPECT_EQ(log.find("from cache"), std::string::npos) << log;
    // The file under the earlier key stays beside the new one.
    EXPECT_EQ(CacheFileCount(), before + 2);
}

TEST(RefAudio, VideoWithoutSoundHasNone)
{
    const fs::path file = zktest::MakeScratchDir("refaudio") / "silent.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 64, 48, false));
    std::shared_ptr<VideoRefAudio> audio;
    const std::string log = LoadAndLog(file, audio);
    EXPECT_EQ(audio, nullptr);
    EXPECT_EQ(log, "");
    std::atomic<bool> cancelled{true};
    // A flag set before the call also ends in null, and the capped and progress pointers may be
    // null.
    EXPECT_EQ(LoadRefAudio(file.string().c_str(), nullptr, &cancelled, nullptr), nullptr);
}

TEST(RefAudio, MixInterpolatesAtTheOutputRateWithinTheAudio)
{
    auto audio = std::make_shared<VideoRefAudio>();
    audio->frames = 4;
    audio->samples = {0, 0, 16384, -16384, 32767, -32768, 0, 0};  // 0, 0.5, 1, 0 on the left
    PublishRefAudio(audio);
    VideoPlayer unused;
    struct Case {
        const char* name;
        float gain;
        double seconds;
        int rate;
        std::vector<float> left;
    };
    const double frame = 1.0 / 48000.0;
    // Each output frame i reads position seconds * 48000 + i * 48000 / rate. Starting at -0.5,
    // frame 0 and its successor are extended backwards: 0 + -0.5 * (0.5 - 0) = -0.25. The next
    // positions, 0.5, 1.5 and 2.5, give 0.25, 0.75 and 0.5. At -1 nothing is read, and at 24000
    // the positions 4 and 6 lie past the end.
    const Case cases[] = {
        {"nothing before the gain is set", 0.0f, 0.0, 48000, {0, 0, 0, 0}},
        {"0.0001 is still silence", 0.0001f, 0.0, 48000, {0, 0, 0, 0}},
        {"same rate", 1.0f, 0.0, 48000, {0, 0.5f, 32767 / 32768.0f, 0}},  // the last frame is never a left point
        {"half the rate steps two frames", 1.0f, 0.0, 24000, {0, 32767 / 32768.0f, 0, 0}},
        {"half a frame before the start reads frame 0", 1.0f, -0.5 * frame, 48000, {-0.25f, 0.25f, 0.75f, 0.5f}},
        {"a whole frame before adds nothing", 1.0f, -1.0 * frame, 48000, {0, 0, 0.5f, 32767 / 32768.0f}},
    };
    for (const Case& c : cases) {
        SetRefAudioGain(unused, c.gain);
        float left[4] = {}, right[4] = {};
        MixRefAudio(left, right, 4, c.seconds, c.rate);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(left[i], c.left[size_t(i)], 1e-4) << c.name << " " << i;
        // The right channel was made as the left's negative. 32767 against -32768 differs by about
        // 0.00003, inside the tolerance.
        EXPECT_NEAR(right[1], -left[1], 1e-4) << c.name;
    }
    PublishRefAudio(nullptr);
    SetRefAudioGain(unused, 0.0f);
}
