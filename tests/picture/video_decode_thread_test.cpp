#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cmath>
#include <thread>

#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "model/app_state.h"
#include "picture/video_player.h"
#include "video_fixtures.h"

namespace {

// A scripted decoder: 25 fps, a key frame every 2.5 s, frames numbered in their first byte.
struct Script {
    int frameCount = 500;  // 20 s
    int keyInterval = 62;
    int next = 1;          // the open decoded frame 0
    int current = 0;
    int first = 0;         // the first frame decoded since the last seek
    int seeks = 0;
    std::vector<double> copied;  // times of the frames handed out, in order
};
Script* script = nullptr;

class ScriptedBackend final : public VideoDecodeBackend {
public:
    void seek(float seconds) override
    {
        const int frame = std::clamp(int(std::floor(seconds * 25.0f + 1e-4f)), 0, script->frameCount - 1);
        script->next = frame - frame % script->keyInterval;
        script->current = -1;
        script->first = script->next;
        script->seeks++;
    }
    bool decodeNext(double* pts) override
    {
        if (script->next >= script->frameCount) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // decoding costs something
        script->current = script->next++;
        *pts = script->current / 25.0;
        return true;
    }
    bool copyFrameRGBA(uint8_t* destination) override
    {
        if (script->current < 0) return false;
        destination[0] = uint8_t(script->current & 0xff);
        script->copied.push_back(script->current / 25.0);
        return true;
    }
    bool stepBack(double* pts) override
    {
        if (script->current <= script->first || script->next != script->current + 1) return false;
        script->next = script->current--;
        *pts = script->current / 25.0;
        return true;
    }
};

std::unique_ptr<VideoDecodeBackend> MakeScripted(VideoPlayer&, VideoSession&)
{
    return std::make_unique<ScriptedBackend>();
}

struct ScriptedPlayer {
    Script s;
    VideoPlayer player;
    ScriptedPlayer()
    {
        script = &s;
        InitVideoPlayer(player);
        player.device = &zktest::testVideoDevice;
        player.loaded = player.pictureOpen = true;
        player.width = 4;
        player.height = 2;
        player.fps = 25.0f;
        player.durationSec = 20.0f;
        player.currentTime = 0.0f;
        player.session = new VideoSession();
        player.session->device = player.device;
        player.session->backendFactory = MakeScripted;
        player.session->firstFramePending = true;
        player.session->firstFrame.assign(32, 0);
    }
    ~ScriptedPlayer() { CloseVideo(player); }
    // Backend state is read under the decoder lock, as the thread writes it under that lock.
    template <typename F>
    auto Read(F f)
    {
        std::lock_guard<std::mutex> lock(player.session->decoderLock);
        return f(s);
    }
    bool WaitForPicture(float videoSeconds)
    {
        for (int i = 0; i < 1000; i++) {
            if (std::fabs(GetVideoTime(player) - videoSeconds) < 0.021f) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

}  // namespace

TEST(VideoDecodeThread, PausedSeeksGoForwardWithinFiveSecondsAndSkipRepeats)
{
    ScriptedPlayer p;
    SeekVideo(p.player, 3.0f);
    ASSERT_TRUE(p.WaitForPicture(3.0f));
    EXPECT_EQ(p.Read([](Script& s) { return s.seeks; }), 0);  // decoded forward from the open

    SeekVideo(p.player, 10.0f);
    SeekVideo(p.player, 10.01f);  // a quarter frame away: not sent again
    EXPECT_EQ(p.player.session->decode.requestsPosted, 2u);
    ASSERT_TRUE(p.WaitForPicture(10.0f));
    EXPECT_EQ(p.Read([](Script& s) { return s.seeks; }), 1);  // 7 s ahead: sought

    SeekVideo(p.player, 9.5f);  // behind the decoded frame: sought again
    ASSERT_TRUE(p.WaitForPicture(9.5f));
    EXPECT_EQ(p.Read([](Script& s) { return s.seeks; }), 2);
    EXPECT_EQ(p.player.texture != 0, true);
    EXPECT_EQ(zktest::TestTextures().pictures.at(p.player.texture)[0], uint8_t(9.5 * 25));
}

TEST(VideoDecodeThread, PlayFarAheadNeverShowsTheFramesBeforeTheStart)
{
    ScriptedPlayer p;
    SeekVideo(p.player, 3.0f);
    ASSERT_TRUE(p.WaitForPicture(3.0f));
    p.Read([](Script& s) {
        s.copied.clear();
        return 0;
    });
    p.player.session->lastSeekTarget = 12.0f;  // where the transport starts
    PlayVideo(p.player);
    // Shown within 0.3 s on a quiet machine; a loaded one gets up to 5 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    float shown = 0.0f;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shown = GetVideoTime(p.player);
    } while (shown <= 12.1f && std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(shown, 12.1f);
    PauseVideo(p.player);
    const std::vector<double> copied = p.Read([](Script& s) { return s.copied; });
    ASSERT_FALSE(copied.empty());
    EXPECT_NEAR(copied.front(), 12.0, 1e-9);  // the key frame at 10 s and what follows stay hidden
    for (double t : copied) EXPECT_GE(t, 11.98);
    EXPECT_EQ(p.Read([](Script& s) { return s.seeks; }), 1);
}

TEST(VideoDecodeThread, EndOfStreamStopsOnTheLastFrame)
{
    ScriptedPlayer p;
    p.player.startTime = 100.0f;
    p.player.session->lastSeekTarget = 19.8f;
    PlayVideo(p.player);
    float t = 0.0f;
    for (int i = 0; i < 200 && p.player.session->uiPlaying; i++) {
        t = GetVideoTime(p.player);
        EXPECT_LE(t, 120.0f + 1e-3f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(p.player.session->uiPlaying);  // GetVideoTime saw the thread stop
    EXPECT_NEAR(GetVideoTime(p.player), 119.96f, 1e-3f);
    EXPECT_NEAR(p.Read([](Script& s) { return s.copied.back(); }), 19.96, 1e-9);
}

TEST(VideoDecodeThread, SuspendedVideoIgnoresTheTransport)
{
    ScriptedPlayer p;
    p.player.startTime = 5.0f;
    mainVideoSuspended.store(true);
    PlayVideo(p.player);
    SeekVideo(p.player, 9.0f);
    EXPECT_FALSE(p.player.session->decode.thread.joinable());
    EXPECT_FALSE(p.player.session->uiPlaying);
    EXPECT_FLOAT_EQ(GetVideoTime(p.player), 5.0f);
    mainVideoSuspended.store(false);
}

// Playing hands frames over ahead of their time; a pause drops those the picture has not reached.
// A stopped seek to one of them still shows it, though the decoder handed it over once already.
TEST(VideoDecodeThread, PauseDropsFramesHandedOverEarlyAndASeekShowsThemAgain)
{
    ScriptedPlayer p;
    SeekVideo(p.player, 3.0f);
    ASSERT_TRUE(p.WaitForPicture(3.0f));
    PlayVideo(p.player);
    GetVideoTime(p.player);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));  // 3.0 to 3.08 handed over, 3.12 decoded
    PauseVideo(p.player);
    GetVideoTime(p.player);
    EXPECT_NEAR(p.player.currentTime, 3.0f, 1e-4f) << "a frame ahead of the pause shows";
    bool settled = false;
    for (int uiFrame = 0; uiFrame < 400 && !settled; uiFrame++) {
        SeekVideo(p.player, 3.09f);
        GetVideoTime(p.player);
        settled = std::fabs(p.player.currentTime - 3.08f) < 1e-4f;
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(settled) << "the picture stayed at " << p.player.currentTime;
}

// Play pressed on a paused frame starts the picture at the playhead less the output latency, inside
// the frame before the one on screen. The decoder, resting on the paused frame, plays on from it:
// sent back to the key frame first (2.5 s of frames to decode again, 8.96 s here), the picture would
// lag the sound for the first frames of every play.
TEST(VideoDecodeThread, PlayFromThePausedFrameLessTheLatencyNeverSeeksBack)
{
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        ScriptedPlayer p;
        auto state = std::make_unique<AppState>();
        auto engine = std::make_unique<MixEngine>();
        const float at = 9.0f + 0.04f * float(round);
        SeekVideo(p.player, at);
        ASSERT_TRUE(p.WaitForPicture(at));
        const int seeks = p.Read([](Script& s) { return s.seeks; });
        const uint32_t posted = p.player.session->decode.requestsPosted;
        state->playhead = at;
        TogglePlayback(*state, *engine, p.player, 0.021, 25.0f);
        ASSERT_TRUE(p.player.session->uiPlaying);
        // A paused seek posted just before the play races it: the thread may take it first.
        EXPECT_EQ(p.player.session->decode.requestsPosted, posted) << "a paused seek went ahead of the play";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (GetVideoTime(p.player) < at + 0.1f && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        TogglePlayback(*state, *engine, p.player, 0.021, 25.0f);
        EXPECT_EQ(p.Read([](Script& s) { return s.seeks; }), seeks) << "the play sent the decoder back to the key frame";
    }
}
