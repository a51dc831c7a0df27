// The reference video drawn in a real window: the GL texture is updated on the UI thread and the
// frame at 2.0 s shows the colour lavfi drew there.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_dialog_hooks.h"
#include "base/paths.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/reference_mix.h"
#include "imgui.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "platform/gl_device.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/panels/launcher.h"
#include "video_fixtures.h"

TEST(VideoWindow, FrameAtTwoSecondsIsOnScreen)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const auto file = zktest::MakeScratchDir("video") / "colours.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 320, 180, false));
    VideoPlayer player;
    bool opened = false, reached = false;
    int frame = 0;
    auto body = [&] {
        if (frame++ == 0) {
            // Inside the first frame the window's context is current: the texture is a GL one.
            opened = InitGlServices();
            InitVideoPlayer(player);
            player.device = &glVideoDevice;
            opened = opened && LoadVideo(player, file.string().c_str()) && ActivateLoadedVideo(player);
            SeekVideo(player, 2.0f);
        }
        for (int i = 0; i < 400 && opened && !reached; i++) {
            reached = std::fabs(GetVideoTime(player) - 2.0f) < 0.021f;
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (opened) ImGui::GetBackgroundDrawList()->AddImage(player.texture, ImVec2(0, 0), ImVec2(160, 90));
    };
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::MakeScratchDir("video") / "frame.png").string();
    const bool rendered = zktest::RenderGuiFrames(200, 120, 3, body, img, png, error);
    CloseVideo(player);  // the context is gone: the texture went with it
    CleanupDeviceGL();
    ASSERT_TRUE(rendered) << error;
    ASSERT_TRUE(opened);
    EXPECT_TRUE(reached);
    const uint32_t centre = img.Pixel(80, 45);
    EXPECT_LT(centre >> 24, 40u) << std::hex << centre;             // red
    EXPECT_GT((centre >> 8) & 0xff, 200u) << std::hex << centre;    // blue
    EXPECT_EQ(img.Pixel(180, 100), 0x000000FFu);                   // outside the picture
}

namespace {

// Twelve seconds at 29.97 fps with a tone, 1280x720, one key frame, every frame carrying its own
// number in its colour: units in red, tens in green, hundreds in blue, 25 levels apart.
bool MakeNumberedVideo(const std::filesystem::path& out)
{
    return zktest::MakeVideo(out,
                             "-f lavfi -i \"color=c=black:s=160x90:r=30000/1001:d=12,format=rgb24,"
                             "geq=r='mod(N,10)*25':g='mod(trunc(N/10),10)*25':b='trunc(N/100)*25',scale=1280:720:flags=neighbor\" "
                             "-f lavfi -i sine=frequency=440:duration=12 -c:a aac "
                             "-c:v libx264 -preset fast -crf 4 -g 250 -pix_fmt yuv444p");
}

// The number of the frame in the live player's texture, read back from the GL texture (program's
// thread); -1 when there is none.
int FrameInTexture()
{
    const VideoPlayer& v = videoPlayer;
    if (!v.texture || v.width < 1 || v.height < 1) return -1;
    std::vector<uint8_t> rgba(size_t(v.width) * size_t(v.height) * 4);
    glBindTexture(GL_TEXTURE_2D, GLuint(intptr_t(v.texture)));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    const uint8_t* c = &rgba[(size_t(v.height / 2) * size_t(v.width) + size_t(v.width / 2)) * 4];
    auto digit = [](uint8_t x) { return int(std::lround(x / 25.0)); };
    return digit(c[0]) + 10 * digit(c[1]) + 100 * digit(c[2]);
}

// The real program past its launcher, with the video loaded as the user's File > Video does.
testing::AssertionResult StartWithVideo(zktest::ProgramDriver& program, const std::filesystem::path& file, double wait)
{
    std::filesystem::create_directories(AppDataFolder());
    std::ofstream(std::filesystem::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\n";
    if (!program.Start()) return testing::AssertionFailure() << "the program's first frames";
    // A second start in one test run (the first left its session behind) may open without it.
    if (program.WaitUntil([] { return launcherVisible; }, 200, wait) &&
        (!program.ClickAt(100, 650) || !program.WaitUntil([] { return !launcherVisible; }, 60, wait)))
        return testing::AssertionFailure() << "the launcher closes";
    if (!program.OnProgram([&] { appState.pendingVideoPath = file.string(); }) ||
        !program.WaitUntil([] { return videoPlayer.loaded && videoLoadState.load() == 0; }, 100000, wait))
        return testing::AssertionFailure() << "the video loads";
    return testing::AssertionSuccess();
}

// The video frame nearest the playhead.
int PlayheadFrame()
{
    return int(std::lround((appState.playhead - videoPlayer.startTime) * videoPlayer.fps));
}

}  // namespace

// Clicks on the ruler with playback stopped, then playback to the project's end: once the decoder
// has it, the picture in the video area is always the frame under the playhead.
TEST(VideoWindow, RulerClicksAndPlaybackEndShowThePlayheadFrame)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const auto file = zktest::MakeScratchDir("video") / "numbered.mp4";
    ASSERT_TRUE(MakeNumberedVideo(file));
    constexpr double kWait = 30;
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartWithVideo(program, file, kWait));

    // The frame shown settles on the playhead's: the player's own account and the texture agree.
    int shown = -1, wanted = -2, playerFrame = -1;
    auto settled = [&] {
        wanted = PlayheadFrame();
        playerFrame = int(std::lround(videoPlayer.currentTime * videoPlayer.fps));
        shown = FrameInTexture();
        return shown == wanted && playerFrame == wanted;
    };
    zktest::DrawnItem ruler;
    ASSERT_TRUE(program.WaitForItem("##ruler", ruler));
    float end = 0, length = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        end = activeProject.totalDuration;
        length = videoPlayer.durationSec;
    }));
    ASSERT_GT(end, 11.0f);
    ASSERT_GT(length, 11.0f);
    const float y = ruler.rect.GetCenter().y;
    auto xAt = [&](float t) { return ruler.rect.Min.x + ruler.rect.GetWidth() * t / end; };
    // Clicks one at a time, then in quick threes (the decoder still busy with the one before).
    int wrong = 0;
    uint32_t seed = 12345;
    for (int click = 0; click < 36; click++) {
        seed = seed * 1664525u + 1013904223u;
        const float x = xAt(0.2f + (length - 0.4f) * float(seed >> 8) / float(1u << 24));
        ASSERT_TRUE(program.ClickAt(x, y));
        if (click >= 18 && click % 3 != 2) continue;
        if (!program.WaitUntil(settled, 90, kWait)) {
            wrong++;
            ADD_FAILURE() << "click " << click << " at x " << x << ": playhead frame " << wanted << ", player frame "
                          << playerFrame << ", texture frame " << shown;
        }
    }
    EXPECT_EQ(wrong, 0);

    // Playback from inside the picture, past its end, to the project's end stops with the playhead
    // at 0: frame 0 shows.
    ASSERT_TRUE(program.ClickAt(xAt(length - 1.0f), y));
    ASSERT_TRUE(program.WaitUntil(settled, 90, kWait));
    ASSERT_TRUE(program.Click("##play"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.playing; }, 60, kWait));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.playing; }, 100000, kWait)) << "playback stops at " << end;
    EXPECT_TRUE(program.WaitUntil(settled, 90, kWait))
        << "after the stop: playhead frame " << wanted << ", player frame " << playerFrame << ", texture frame " << shown;
    EXPECT_EQ(wanted, 0);
    EXPECT_EQ(program.Quit(), 0);
}

namespace {

// What the reference audio hook added to the live output, read by the test's thread.
std::atomic<float> referencePeak{0.0f};
void MeasuredReference(float* left, float* right, int frames, double seconds, int rate)
{
    float before = 0.0f, after = 0.0f;
    for (int i = 0; i < frames; i++) before = std::max(before, std::fabs(left[i]));
    RefAudioMixHook(left, right, frames, seconds, rate);
    for (int i = 0; i < frames; i++) after = std::max(after, std::fabs(left[i]));
    if (after - before > referencePeak.load()) referencePeak.store(after - before);
}

std::mutex videoDialogMutex;
std::string videoToOpen;
std::string OpenVideoFile(const char*, const char*)
{
    std::lock_guard<std::mutex> lock(videoDialogMutex);
    return videoToOpen;
}

}  // namespace

// A user who loads a video and presses Play before anything is built hears the video's own sound:
// the live engine plays with no voices at all, and its play position runs with the picture.
TEST(VideoWindow, PlayBeforeBuildPlaysTheVideosSound)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const auto file = zktest::MakeScratchDir("video") / "numbered_sound.mp4";
    ASSERT_TRUE(MakeNumberedVideo(file));
    constexpr double kWait = 30;
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartWithVideo(program, file, kWait));
    ASSERT_TRUE(program.WaitUntil([] { return PublishedRefAudio() != nullptr; }, 100000, kWait))
        << "the reference audio loads";
    bool outputOpen = false;
    ASSERT_TRUE(program.OnProgram([&] {
        outputOpen = audioDeviceManager.streamOpen;
        referencePeak.store(0.0f);
        referenceAudioMixHook = MeasuredReference;
    }));
    if (!outputOpen) {
        program.Quit();
        GTEST_SKIP() << "no audio output";
    }

    ASSERT_TRUE(program.Click("##play"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.playing; }, 60, kWait));
    int64_t first = 0;
    uint8_t voices = 1;
    ASSERT_TRUE(program.OnProgram([&] { first = liveMixEngine.playPosition.load(); }));
    EXPECT_TRUE(program.WaitUntil([] { return referencePeak.load() > 0.05f; }, 100000, kWait))
        << "the 440 Hz tone of the video reaches the output";
    EXPECT_TRUE(program.WaitUntil([&] { return liveMixEngine.playPosition.load() > first + 24000; }, 100000, kWait))
        << "the engine's play position runs on by half a second";
    ASSERT_TRUE(program.OnProgram([&] {
        voices = liveMixEngine.voicesReady.load();
        referenceAudioMixHook = RefAudioMixHook;
    }));
    EXPECT_EQ(voices, 0) << "nothing was built";
    EXPECT_EQ(program.Quit(), 0);
}

// The video area's load button as a person uses it: a file that is no video is refused with the
// status line's advice and nothing loads; a clip with sound loads, its reference audio is cached
// in the state folder under its key's name, and loading it again after an unload reads the cache.
TEST(VideoWindow, LoadButtonRefusesANonVideoAndCachesTheReferenceAudio)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    namespace fs = std::filesystem;
    const fs::path scratch = zktest::MakeScratchDir("video_load");
    const fs::path notVideo = scratch / "notes.mp4", clip = scratch / "reel.mp4";
    std::ofstream(notVideo) << "not a video";
    ASSERT_TRUE(zktest::MakeColourVideo(clip, 320, 180, true));
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path cacheFolder = fs::path(LocalAppDataFolder("RefAudioCache"));
    auto cacheFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(cacheFolder)) names.push_back(entry.path().filename().string());
        return names;
    };
    const size_t cachedBefore = cacheFiles().size();

    constexpr double kWait = 30;
    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([] { fileDialogHooks.openFile = OpenVideoFile; }));
    auto load = [&](const fs::path& file) {
        {
            std::lock_guard<std::mutex> lock(videoDialogMutex);
            videoToOpen = file.string();
        }
        return program.Click("##loadVideoIcon");
    };

    ASSERT_TRUE(load(notVideo));
    std::string status;
    EXPECT_TRUE(program.WaitUntil(
        [&] {
            status = appState.statusMessage;
            return videoLoadState.load() == 0 && !status.empty();
        },
        100000, kWait));
    EXPECT_EQ(status, "Couldn't decode this video - use an H.264 .mp4 proxy.");
    bool loaded = true;
    ASSERT_TRUE(program.OnProgram([&] { loaded = videoPlayer.loaded; }));
    EXPECT_FALSE(loaded);

    ASSERT_TRUE(load(clip));
    ASSERT_TRUE(program.WaitUntil([] { return videoPlayer.loaded && PublishedRefAudio() != nullptr; }, 100000, kWait))
        << "the clip and its sound load";
    const std::vector<std::string> cached = cacheFiles();
    ASSERT_EQ(cached.size(), cachedBefore + 1) << "one cache file in " << cacheFolder;
    bool named = false;
    for (const std::string& name : cached)
        named = named || (name.size() == 22 && name.substr(16) == ".zkpcm" &&
                          name.find_first_not_of("0123456789abcdef") == 16);
    EXPECT_TRUE(named) << "16 hexadecimal digits and .zkpcm";

    // Unload with the picture's button, load again: the sound comes from the cache.
    ASSERT_TRUE(program.Click("\xC3\x97##unloadvideo"));
    ASSERT_TRUE(program.WaitUntil([] { return !videoPlayer.loaded && PublishedRefAudio() == nullptr; }, 600, kWait));
    testing::internal::CaptureStdout();  // the driven program's log lines come to the test's output
    ASSERT_TRUE(load(clip));
    const bool reloaded =
        program.WaitUntil([] { return videoPlayer.loaded && PublishedRefAudio() != nullptr; }, 100000, kWait);
    std::fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(cacheFiles().size(), cachedBefore + 1);
    EXPECT_NE(log.find("[Video] reference audio: 4.0s from cache (" + clip.string() + ")"), std::string::npos) << log;
    EXPECT_EQ(program.Quit(), 0);
}
