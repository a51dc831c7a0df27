#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "base/job_step.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "numbered_clips.h"
#include "support/test_env.h"
#include "video_fixtures.h"

namespace {

// Calls GetVideoTime like the UI root until the picture reaches the time (or 5 s pass).
bool WaitForPicture(VideoPlayer& player, float timelineSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::fabs(GetVideoTime(player) - timelineSeconds) < 0.021f) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool IsColour(const uint8_t* p, int r, int g, int b)
{
    return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12;
}

// A stalled disk under the video's reads: every read FFmpeg may give up waits until stallUntil()
// says the reading thread was told to stop (20 s at most, so a broken stop fails the test instead
// of hanging it).
std::atomic<bool (*)()> stallUntil{nullptr};
std::atomic<int> stalledReads{0};

void StallVideoReads(JobKind kind)
{
    bool (*stopped)() = stallUntil.load();
    if (kind != JobKind::VideoRead || !stopped) return;
    stalledReads++;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopped() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Installs the stall; the reads stay held until stopped() holds.
struct StalledVideoReads {
    explicit StalledVideoReads(bool (*stopped)())
    {
        stalledReads = 0;
        stallUntil = stopped;
        jobStepHook = StallVideoReads;
    }
    ~StalledVideoReads()
    {
        jobStepHook = nullptr;
        stallUntil = nullptr;
    }
    // Whether a thread is held in a read (waits up to 10 s for one).
    bool Holding() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stalledReads.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return stalledReads.load() > 0;
    }
};

VideoSession* stalledSession = nullptr;  // the session whose soundtrack read the stall holds

}  // namespace

TEST(VideoPlayer, OpensCappedAndShowsTheFrameAtTheTime)
{
    struct Case {
        int width, height, cappedWidth, cappedHeight;
    };
    const Case cases[] = {{1998, 1080, 1280, 691}, {1280, 1281, 1279, 1280}, {320, 240, 320, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto file = zktest::MakeScratchDir("video") / "clip.mp4";
        ASSERT_TRUE(zktest::MakeColourVideo(file, c.width, c.height, false));
        VideoPlayer player;
        ASSERT_TRUE(zktest::LoadTestVideo(player, file));
        EXPECT_EQ(player.width, c.cappedWidth);
        EXPECT_EQ(player.height, c.cappedHeight);
        EXPECT_NEAR(player.fps, 25.0f, 0.01f);
        EXPECT_NEAR(player.durationSec, 4.0f, 0.05f);
        EXPECT_TRUE(player.pictureOpen);
        EXPECT_FLOAT_EQ(GetVideoLoadProgress(), 1.0f);

        player.startTime = 10.0f;
        ASSERT_TRUE(ActivateLoadedVideo(player));
        const auto& pictures = zktest::TestTextures().pictures;
        ASSERT_TRUE(pictures.count(player.texture));
        EXPECT_TRUE(IsColour(zktest::PixelAt(pictures.at(player.texture), player.width, player.width / 2, player.height / 2),
                             255, 0, 0));

        SeekVideo(player, 12.0f);  // 2.0 s into the video: the first blue frame
        ASSERT_TRUE(WaitForPicture(player, 12.0f));
        EXPECT_TRUE(IsColour(zktest::PixelAt(pictures.at(player.texture), player.width, 3, 3), 0, 0, 255));
        SeekVideo(player, 11.5f);  // back into the red half: a seek before the decoded frame
        ASSERT_TRUE(WaitForPicture(player, 11.5f));
        EXPECT_TRUE(IsColour(zktest::PixelAt(pictures.at(player.texture), player.width, 3, 3), 255, 0, 0));

        const ImTextureID texture = player.texture;
        CloseVideo(player);
        EXPECT_FALSE(player.loaded);
        EXPECT_EQ(player.session, nullptr);
        EXPECT_EQ(player.currentTime, -1.0f);
        EXPECT_EQ(player.startTime, 10.0f);  // kept for a reload of the same project
        EXPECT_FALSE(pictures.count(texture));
    }
}

TEST(VideoPlayer, FailedLoadsLeaveThePlayerClosed)
{
    const auto dir = zktest::MakeScratchDir("video");
    std::ofstream(dir / "not_a_video.mp4") << "plain text";
    VideoPlayer player;
    EXPECT_FALSE(zktest::LoadTestVideo(player, dir / "not_a_video.mp4"));
    EXPECT_FALSE(zktest::LoadTestVideo(player, dir / "missing.mp4"));
    EXPECT_EQ(player.session, nullptr);
    EXPECT_FALSE(player.loaded);

    const auto file = dir / "clip.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 160, 120, false));
    InitVideoPlayer(player);
    EXPECT_FALSE(LoadVideo(player, file.string().c_str()));  // no device

    // A load told to stop before it starts gives up at the open's first read.
    RequestVideoLoadCancel();
    EXPECT_FALSE(zktest::LoadTestVideo(player, file));
    EXPECT_FLOAT_EQ(GetVideoLoadProgress(), 0.0f);
    EXPECT_EQ(player.session, nullptr);
    ClearVideoLoadCancel();
}

TEST(VideoPlayer, LoadThreadSwapsIntoTheLivePlayer)
{
    const auto file = zktest::MakeScratchDir("video") / "clip.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 160, 120, true));
    InitVideoPlayer(stagingPlayer);
    stagingPlayer.device = &zktest::testVideoDevice;
    stagingVideoPath = file.string();
    videoLoadState.store(1);
    std::thread(VideoLoadThread).join();
    ASSERT_EQ(videoLoadState.load(), 2);

    CloseVideo(videoPlayer);
    videoPlayer = stagingPlayer;
    InitVideoPlayer(stagingPlayer);
    ASSERT_TRUE(ActivateLoadedVideo(videoPlayer));
    EXPECT_EQ(PublishedRefAudio(), nullptr);  // none yet after a fresh load
    StartRefAudioLoad(videoPlayer);
    while (GetRefAudioProgress(videoPlayer) >= 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(FinishRefAudioLoad(videoPlayer));
    EXPECT_NE(PublishedRefAudio(), nullptr);
    CloseVideo(videoPlayer);
    EXPECT_EQ(PublishedRefAudio(), nullptr);
    videoLoadState.store(0);
}

// The close of the window (a SIGTERM, a project open) tells the load to stop and waits for its
// thread: a load inside a slow open (a stalled disk, a huge file) leaves it at FFmpeg's next read.
TEST(VideoPlayer, LoadToldToStopLeavesAStalledOpen)
{
    const auto file = zktest::MakeScratchDir("video") / "clip.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 160, 120, true));
    InitVideoPlayer(stagingPlayer);
    stagingPlayer.device = &zktest::testVideoDevice;
    stagingVideoPath = file.string();
    ClearVideoLoadCancel();
    videoLoadState.store(1);
    bool held = false;
    {
        StalledVideoReads stall([] { return IsVideoLoadCancelled(); });
        std::thread load(VideoLoadThread);
        held = stall.Holding();
        RequestVideoLoadCancel();  // as the shutdown does before it joins the thread
        load.join();
    }
    EXPECT_TRUE(held) << "the open never reached a read that a stop ends";
    EXPECT_EQ(videoLoadState.load(), 3);
    EXPECT_EQ(stagingPlayer.session, nullptr);
    EXPECT_FALSE(stagingPlayer.loaded);
    EXPECT_LT(GetVideoLoadProgress(), 0.06f) << "the load ran past the open";

    // Loaded, the picture's reads belong to the decode thread: the stop of a later load (the
    // project open asks for one whether or not a load runs) leaves them alone.
    ClearVideoLoadCancel();
    VideoPlayer player;
    ASSERT_TRUE(zktest::LoadTestVideo(player, file));
    ASSERT_TRUE(ActivateLoadedVideo(player));
    RequestVideoLoadCancel();
    {
        StalledVideoReads stall([] { return true; });  // counts the reads, holds none
        SeekVideo(player, 3.0f);
        EXPECT_TRUE(WaitForPicture(player, 3.0f));
        EXPECT_GT(stalledReads.load(), 0);
    }
    EXPECT_TRUE(IsColour(zktest::PixelAt(zktest::TestTextures().pictures.at(player.texture), player.width, 3, 3), 0, 0, 255));
    CloseVideo(player);
    ClearVideoLoadCancel();
    videoLoadState.store(0);
}

// Closing the video (a project open, a new video, the window's close) stops the soundtrack's
// read and waits for its thread: a read inside a slow open of the file is left at once.
TEST(VideoPlayer, CloseLeavesAStalledSoundtrackRead)
{
    const auto file = zktest::MakeScratchDir("video") / "clip.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 160, 120, true, 25, 523.0));
    VideoPlayer player;
    ASSERT_TRUE(zktest::LoadTestVideo(player, file));
    ASSERT_TRUE(ActivateLoadedVideo(player));
    stalledSession = player.session;
    bool held = false;
    {
        StalledVideoReads stall([] { return stalledSession->refAudioCancel.load(); });
        StartRefAudioLoad(player);
        held = stall.Holding();
        CloseVideo(player);  // the UI thread: raises the stop, joins the read
    }
    stalledSession = nullptr;
    EXPECT_TRUE(held) << "the soundtrack's open never reached a read that a stop ends";
    EXPECT_EQ(player.session, nullptr);
    EXPECT_EQ(PublishedRefAudio(), nullptr);
}

// Clicks on the ruler while stopped: whatever the order and spacing of the seeks, the picture
// settles on the frame of the playhead. The frames of the clip carry their number as grey level.
TEST(VideoPlayer, StoppedSeeksAlwaysSettleOnThePlayheadFrame)
{
    const auto file = zktest::MakeScratchDir("video") / "ramp.mp4";
    ASSERT_TRUE(zktest::MakeVideo(file, "-f lavfi -i \"nullsrc=s=64x48:r=25:d=2,geq=lum='16+N*4':cb=128:cr=128\" "
                                        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 0 -g 12"));
    VideoPlayer player;
    ASSERT_TRUE(zktest::LoadTestVideo(player, file));
    ASSERT_TRUE(ActivateLoadedVideo(player));
    const auto& pictures = zktest::TestTextures().pictures;
    auto settleOn = [&](float t, int frame) {
        for (int uiFrame = 0; uiFrame < 120; uiFrame++) {
            SeekVideo(player, t);
            GetVideoTime(player);
            if (std::fabs(player.currentTime - frame / 25.0f) < 0.002f) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    // Less than half a frame apart, but on either side of the start of frame 14.
    ASSERT_TRUE(settleOn(0.561f, 14));
    EXPECT_TRUE(settleOn(0.550f, 13)) << "the picture stayed at " << player.currentTime;
    uint32_t seed = 7;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int click = 0; click < 40; click++) {
        const int frame = int(next() % 50);
        const float t = frame / 25.0f + 0.013f;
        SCOPED_TRACE("click " + std::to_string(click) + " at frame " + std::to_string(frame));
        // The UI frame loop: the video area seeks to the playhead every frame while stopped.
        bool settled = false;
        for (int uiFrame = 0; uiFrame < 120 && !settled; uiFrame++) {
            SeekVideo(player, t);
            GetVideoTime(player);
            settled = std::fabs(player.currentTime - frame / 25.0f) < 0.002f;
            if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1 + int(next() % 8)));
        }
        ASSERT_TRUE(settled) << "the picture stayed at " << player.currentTime;
        const uint8_t* p = zktest::PixelAt(pictures.at(player.texture), player.width, 8, 8);
        EXPECT_NEAR(p[1], (16 + frame * 4 - 16) * 255.0 / 219.0, 4.0);
        if (next() % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(next() % 30));
    }

    // Playback that runs to the end of the picture, then the transport's stop: back at 0, the
    // first frame shows, whether or not the end of the stream was seen first.
    for (bool seenEnd : {true, false}) {
        SCOPED_TRACE(seenEnd ? "after the end was seen" : "before the end was seen");
        ASSERT_TRUE(settleOn(1.8f, 45));
        PlayVideo(player);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline && player.session->uiPlaying &&
               (seenEnd || player.currentTime < 1.9f)) {
            GetVideoTime(player);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        PauseVideo(player);
        EXPECT_TRUE(settleOn(0.0f, 0)) << "the picture stayed at " << player.currentTime;
    }
    CloseVideo(player);
}

// Playback stopped by the transport (a pause, no seek of its own) a hair before or after a
// frame's start, with the decoder up to three frames past it (frames of the playback in hand, or
// a seek back). Key frames are among the starts: a container finds them by decoding time, and the
// seek back may land on the key frame itself. The stopped picture, read from the bar code every
// frame carries, is the frame under the playhead: the last one starting at or before it. In CI
// the AVI clip (key frames found a frame early) with six stops; by hand also the reordered H.264.
TEST(VideoPlayer, PlaybackStoppedBesideAFrameStartShowsTheFrameUnderThePlayhead)
{
    const bool longWalk = zktest::LongWalksWanted();
    const size_t stops = longWalk ? 12 : 6;
    for (const char* name : {"Mpeg4BFramesAvi", "H264Gop50"}) {
        if (!longWalk && std::string(name) != "Mpeg4BFramesAvi") continue;
        SCOPED_TRACE(name);
        const zktest::NumberedClip& clip =
            *std::find_if(std::begin(zktest::kNumberedClips), std::end(zktest::kNumberedClips),
                          [&](const zktest::NumberedClip& c) { return std::string(c.name) == name; });
        const auto file = zktest::MakeScratchDir("video") / clip.file;
        ASSERT_TRUE(zktest::MakeNumberedClip(file, clip));
        const std::vector<double> times = zktest::NumberedFrameTimes(file);
        const std::vector<int> keys = zktest::NumberedKeyFrames(file);
        ASSERT_GT(times.size(), 150u);
        ASSERT_GT(keys.size(), 2u);
        VideoPlayer player;
        ASSERT_TRUE(zktest::LoadTestVideo(player, file));
        ASSERT_TRUE(ActivateLoadedVideo(player));
        const auto& pictures = zktest::TestTextures().pictures;
        auto shown = [&] {
            return zktest::ReadBarCode([&](double fx, double fy) {
                return int(zktest::PixelAt(pictures.at(player.texture), player.width, int(fx * player.width),
                                           int(fy * player.height))[1]);
            });
        };
        // The video area while stopped: a seek to the playhead every frame. True once the frame
        // under it has shown for `hold` frames in a row.
        int last = -1;
        auto settle = [&](double at, int hold) {
            const int wanted = zktest::FrameUnder(times, at);
            for (int uiFrame = 0, held = 0; uiFrame < 300; uiFrame++) {
                SeekVideo(player, float(at) + player.startTime);
                GetVideoTime(player);
                last = shown();
                held = last == wanted ? held + 1 : 0;
                if (held >= hold) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        uint32_t seed = 63;
        auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        std::vector<int> starts(keys.begin() + 1, keys.begin() + std::min<size_t>(keys.size(), 5));
        while (starts.size() < stops) starts.push_back(5 + int(next() % (times.size() - 10)));
        int wrong = 0;
        std::string misses;
        for (size_t i = 0; i < starts.size(); i++) {
            const int frame = starts[i];
            const double hairs[] = {0.0004, 0.0015, 0.003, 0.008};
            const double hair = hairs[next() % 4];
            // Short of every key frame, either side of the other starts.
            const double at = times[size_t(frame)] + (i < 4 || next() % 2 ? -hair : hair);
            ASSERT_TRUE(settle(times[size_t(frame)] - 0.12, 1));
            PlayVideo(player);
            const double past = times[size_t(frame)] + double(next() % 4) / 25.0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < until && PlaybackClockPosition(player.session->decode) < past) {
                GetVideoTime(player);
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
            PauseVideo(player);
            if (!settle(at, 10)) {
                wrong++;
                misses += " stop at " + std::to_string(at) + " s: frame " + std::to_string(last) + " for " +
                          std::to_string(zktest::FrameUnder(times, at)) + ";";
            }
        }
        EXPECT_EQ(wrong, 0) << misses;
        CloseVideo(player);
    }
}

// The clips cameras and edit suites hand over: frames stored out of order (B frames), whose key
// frames a container finds by decoding time, transport streams whose clock starts at 1.4 s, and
// AVI files whose first picture comes a frame after the stream's start.
// A stopped seek shows the frame asked for, counted from the video's first frame, also just
// before a key frame.
TEST(VideoPlayer, StoppedSeeksFindTheFrameInReorderedAndLateStartingClips)
{
    const std::string source = "-f lavfi -i \"nullsrc=s=64x48:r=25:d=4,geq=lum='16+N*2':cb=128:cr=128\" -pix_fmt yuv420p ";
    const struct {
        const char* file;
        std::string codec;
    } cases[] = {
        {"bframes.mp4", "-c:v mpeg4 -q:v 1 -g 12 -bf 2"},
        {"h264.ts", "-c:v libx264 -preset medium -qp 0 -g 12 -bf 3"},
        // AVI times its pictures by decoding order: with B frames the first shows a frame late.
        {"bframes.avi", "-c:v mpeg4 -q:v 1 -g 12 -bf 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = zktest::MakeScratchDir("video") / c.file;
        ASSERT_TRUE(zktest::MakeVideo(file, source + c.codec));
        VideoPlayer player;
        ASSERT_TRUE(zktest::LoadTestVideo(player, file));
        ASSERT_TRUE(ActivateLoadedVideo(player));
        EXPECT_NEAR(player.currentTime, 0.0f, 1e-4f) << "the first frame is at the video's start";
        const auto& pictures = zktest::TestTextures().pictures;
        // The frames just before each key frame, then back to earlier ones.
        for (int frame : {11, 23, 35, 47, 59, 71, 83, 95, 34, 10, 58}) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const float t = frame / 25.0f + 0.008f;
            bool settled = false;
            for (int uiFrame = 0; uiFrame < 200 && !settled; uiFrame++) {
                SeekVideo(player, t);
                GetVideoTime(player);
                settled = std::fabs(player.currentTime - frame / 25.0f) < 0.002f;
                if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(settled) << "the picture stayed at " << player.currentTime;
            const uint8_t* p = zktest::PixelAt(pictures.at(player.texture), player.width, 8, 8);
            EXPECT_NEAR(p[1], frame * 2 * 255.0 / 219.0, 4.0) << "the picture's own frame";
        }
        CloseVideo(player);
    }
}

// A variable-rate Matroska file names only its time base (1000 per second) as its rate: the rate
// the picture takes is measured from its frames, and the first frame is still there to show.
// Its frames start 30 and 50 ms apart (frame 2m at 80m ms, 2m + 1 at 80m + 30): playheads that
// share a step of that rate can stand on two frames, and each shows its own.
TEST(VideoPlayer, VariableRateClipTakesTheRateOfItsFrames)
{
    const auto file = zktest::MakeScratchDir("video") / "variable.mkv";
    ASSERT_TRUE(zktest::MakeVideo(file, "-f lavfi -i \"nullsrc=s=64x48:r=25:d=4,settb=1/1000,"
                                        "setpts='(40*N-10*mod(N\\,2))/1000/TB',geq=lum='16+N*2':cb=128:cr=128\" "
                                        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -fps_mode passthrough"));
    VideoPlayer player;
    ASSERT_TRUE(zktest::LoadTestVideo(player, file));
    ASSERT_TRUE(ActivateLoadedVideo(player));
    EXPECT_NEAR(player.fps, 25.0f, 0.5f);
    EXPECT_NEAR(player.currentTime, 0.0f, 1e-4f);
    const auto& pictures = zktest::TestTextures().pictures;
    EXPECT_NEAR(zktest::PixelAt(pictures.at(player.texture), player.width, 8, 8)[1], 0.0, 4.0) << "frame 0";

    const struct {
        float at;
        int frame;
    } seeks[] = {{0.085f, 2}, {0.115f, 3}, {0.105f, 2}, {0.985f, 24}, {0.995f, 25}, {1.005f, 25}, {0.962f, 24},
                 {2.035f, 51}, {2.025f, 50}};
    for (const auto& seek : seeks) {
        SCOPED_TRACE("at " + std::to_string(seek.at));
        const double start = (40 * seek.frame - 10 * (seek.frame % 2)) / 1000.0;
        bool settled = false;
        for (int uiFrame = 0; uiFrame < 200 && !settled; uiFrame++) {
            SeekVideo(player, seek.at);  // the video area seeks to the playhead every frame
            GetVideoTime(player);
            settled = std::fabs(player.currentTime - start) < 0.002;
            if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(settled) << "the picture stayed at " << player.currentTime;
        EXPECT_NEAR(zktest::PixelAt(pictures.at(player.texture), player.width, 8, 8)[1], seek.frame * 2 * 255.0 / 219.0, 4.0);
    }
    CloseVideo(player);
}
