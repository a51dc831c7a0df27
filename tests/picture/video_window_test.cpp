// The reference video drawn in a real window: the GL texture is updated on the UI thread and the
// frame at 2.0 s shows the colour lavfi drew there.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_dialog_hooks.h"
#include "base/paths.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/reference_mix.h"
#include "base/timecode.h"
#include "imgui.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/picture_output_state.h"
#include "picture/ref_audio.h"
#include "picture/ref_audio_cache.h"
#include "picture/video_player.h"
#include "platform/gl_device.h"
#include "platform/main_window.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/two_monitor_display.h"
#include "session/picture_output.h"
#include "support/test_env.h"
#include "support/walk_steps.h"
#include "ui/panels/launcher.h"
#include "numbered_clips.h"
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
    // The cache writes nothing on a disk with less than its margin free (as the cache itself
    // measures it); the test would then see the program's right choice as a missing file.
    uint64_t freeBytes = 0;
    if (refAudioCacheFreeSpace(cacheFolder.string(), &freeBytes) && freeBytes < kRefAudioCacheKeepFree + (64u << 20))
        GTEST_SKIP() << "the reference sound cache keeps " << (kRefAudioCacheKeepFree >> 20) << " MB free; this disk has "
                     << (freeBytes >> 20) << " MB";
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

namespace {

// Where the video area's picture lies in the window, in framebuffer pixels: the quad the last
// frame drew with the player's texture (program's thread). False when none was drawn.
bool PictureInWindow(int& x0, int& y0, int& x1, int& y1)
{
    const ImDrawData* dd = ImGui::GetDrawData();
    if (!dd || !dd->Valid || !videoPlayer.texture) return false;
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const ImDrawList* list : dd->CmdLists)
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback || cmd.GetTexID() != videoPlayer.texture) continue;
            for (unsigned i = 0; i < cmd.ElemCount; i++) {
                const ImVec2 p = list->VtxBuffer[int(list->IdxBuffer[int(cmd.IdxOffset + i)] + cmd.VtxOffset)].pos;
                minX = std::min(minX, p.x), minY = std::min(minY, p.y);
                maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
            }
        }
    if (maxX <= minX || maxY <= minY) return false;
    const ImVec2 s = dd->FramebufferScale;
    x0 = int(std::lround((minX - dd->DisplayPos.x) * s.x)), y0 = int(std::lround((minY - dd->DisplayPos.y) * s.y));
    x1 = int(std::lround((maxX - dd->DisplayPos.x) * s.x)), y1 = int(std::lround((maxY - dd->DisplayPos.y) * s.y));
    return true;
}

// The number a bar-code picture shows, read from the window's pixels as the X server holds them
// (what the screen shows, not what the program would draw); -1 when none can be read.
struct ScreenReader {
    Display* display = nullptr;
    unsigned long window = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    int Read() const
    {
        if (!display || !window || x1 - x0 < 20 || y1 - y0 < 8) return -1;
        XImage* img = XGetImage(display, window, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
        if (!img) return -1;
        const int number = zktest::ReadBarCode([&](double fx, double fy) {
            const unsigned long p = XGetPixel(img, int(fx * (x1 - x0)), int(fy * (y1 - y0)));
            return int(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
        });
        XDestroyImage(img);
        return number;
    }
};

// The ways a user stops playback: Space, the Play button (showing Pause while playing) and the
// Stop button, which also returns to the start.
enum StopWay { kStopBySpace, kStopByPause, kStopByStopButton, kStopWays };
const char* const kStopWayNames[kStopWays] = {"Space", "the Pause button", "the Stop button"};

// Space or the Play button, as a user starts playback.
bool StartPlaying(zktest::ProgramDriver& program, bool bySpace)
{
    return bySpace ? program.PressKey(SDLK_SPACE) : program.Click("##play");
}

bool StopPlaying(zktest::ProgramDriver& program, StopWay way)
{
    switch (way) {
    case kStopBySpace: return program.PressKey(SDLK_SPACE);
    case kStopByPause: return program.Click("##play");
    default: return program.Click("##stop");
    }
}

// The frame of the video under the time the transport's timecode reads, from the text drawn over
// its locate button; -2 when no timecode can be read there, -1 past the picture's end.
int FrameTheTransportReads(zktest::ProgramDriver& program, const std::vector<double>& times)
{
    zktest::DrawnItem locate;
    if (!program.WaitForItem("##tcLocate", locate)) return -2;
    TimecodeBase base{};
    float start = 0, startTC = 0, duration = 0;
    if (!program.OnProgram([&] {
            base = MakeTimecodeBase(std::max(activeProject.fps, 1.0f), activeProject.dropFrame != 0);
            startTC = activeProject.startTC;
            start = videoPlayer.startTime;
            duration = videoPlayer.durationSec;
        }))
        return -2;
    for (const zktest::DrawnText& run : program.DrawnTexts()) {
        // The run may take in the step buttons' glyphs on either side, and a narrow digit's gap,
        // read as spaces.
        if (!run.rect.Contains(locate.rect.GetCenter())) continue;
        std::string text;
        for (char c : run.text)
            if ((c >= '0' && c <= '9') || c == ':' || c == ';') text += c;
        int64_t frames = 0;
        if (!ParseTimecode(text.substr(0, 11).c_str(), base, &frames)) continue;
        const double at = FramesToSeconds(frames, base) - startTC - start;
        return at > double(duration) ? -1 : zktest::FrameUnder(times, at);
    }
    return -2;
}

// Right and wrong pictures per kind of input (the worst miss in frames and the slowest right one),
// and how the picture kept up while playing.
struct InputTally {
    int tries = 0, right = 0, worstMiss = 0;
    double slowest = 0.0;
};
enum InputKind { kRuler, kTimecode, kStep, kScene, kPlayStop, kInputKinds };
const char* const kInputNames[kInputKinds] = {"ruler click", "typed timecode", "frame step", "scene jump",
                                              "play then stop"};
struct InputReport {
    InputTally tally[kInputKinds];
    int worstLag = 0, worstLead = 0;  // frames the picture was behind or ahead of the playhead
    int lagLooks = 0, lagFrames = 0;   // looks while playing, and those off the playhead's frame
    std::string worstLagAt, worstLeadAt;
    std::vector<std::string> misses;
};

// How soon after an input its frame must be on screen. A ThreadSanitizer build runs several times
// slower; there the frame itself is judged (reached within the wait and held), not the time.
#if defined(__SANITIZE_THREAD__)
constexpr double kPictureBudget = 3.0;
#else
constexpr double kPictureBudget = 0.25;
#endif

// The user's own inputs at seeded random positions (steps of them), some waited for and some
// given while the decoder is still busy with the one before (a ruler click just before), then
// playback to the project's end. After each, within 250 ms and for five frames after, readShown
// (on the program's thread, after a frame) must give the frame under the playhead; while playing
// it is compared with the playhead after every frame.
void DriveInputs(zktest::ProgramDriver& program, const zktest::NumberedClip& clip, const std::vector<double>& times,
                 int steps, const std::function<int()>& readShown, InputReport& report, float projectSeconds = 0,
                 const std::function<double()>& playheadNow = [] { return double(appState.playhead); })
{
    constexpr double kWait = 30;
    float end = 0, fps = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        if (clip.projectRate > 0.0f) activeProject.fps = clip.projectRate;  // as chosen in the Project tab
        if (projectSeconds > 0.0f) activeProject.totalDuration = projectSeconds;
        end = activeProject.totalDuration;
        fps = activeProject.fps;
        // Four scenes to jump to, on frames of the project's rate.
        for (int i = 0; i < 4; i++) {
            Scene scene;
            std::snprintf(scene.name, sizeof scene.name, "Cut %d", i + 1);
            scene.inTime = float(std::round((0.7 + 1.6 * i) * fps) / fps);
            scene.outTime = scene.inTime + 1.0f;
            activeProject.scenes.push_back(scene);
        }
    }));
    ASSERT_GT(fps, 0.0f);

    int wanted = -2, shown = -1;
    auto look = [&] {
        // Past the picture's end neither display shows a frame.
        const double at = playheadNow() - double(videoPlayer.startTime);
        wanted = at > double(videoPlayer.durationSec) ? -1 : zktest::FrameUnder(times, at);
        shown = readShown();
        return shown == wanted;
    };
    using Clock = std::chrono::steady_clock;
    auto check = [&](InputKind kind, const std::string& what) {
        const auto t0 = Clock::now();
        InputTally& t = report.tally[kind];
        t.tries++;
        const bool reached = program.WaitUntil(look, 100000, 3.0);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        bool stays = reached;
        for (int i = 0; i < 5 && stays; i++) stays = program.OnProgram([&] { look(); }) && shown == wanted;
        // Stopped, the timecode the transport reads names the frame on screen too.
        const int reads = kind == kPlayStop ? FrameTheTransportReads(program, times) : wanted;
        if (reached && stays && took <= kPictureBudget && reads == wanted) {
            t.right++;
            t.slowest = std::max(t.slowest, took);
            return;
        }
        float playhead = 0;
        program.OnProgram([&] { look(); playhead = appState.playhead; });
        if (shown >= 0) t.worstMiss = std::max(t.worstMiss, std::abs(shown - wanted));
        report.misses.push_back(std::string(clip.name) + ", " + kInputNames[kind] + " " + what + ": frame " +
                                std::to_string(wanted) + " under the playhead at " + std::to_string(playhead) +
                                " s, the screen shows " + std::to_string(shown) + (reached ? " after " : " for ") +
                                std::to_string(int(took * 1000)) + " ms" +
                                (reached && !stays ? " and then leaves it" : "") +
                                (reads != wanted ? ", the transport reads frame " + std::to_string(reads) : ""));
    };
    auto clickRuler = [&](float t) {
        zktest::DrawnItem ruler;
        float from = 0, span = 1;
        return program.WaitForItem("##ruler", ruler) && program.OnProgram([&] {
                   from = appState.viewStart;
                   span = appState.viewLength;
               }) &&
               program.ClickAt(ruler.rect.Min.x + ruler.rect.GetWidth() * (t - from) / span, ruler.rect.GetCenter().y);
    };

    uint32_t seed = 6301u + uint32_t(std::hash<std::string>()(clip.name) & 0xffff);
    auto random = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const float length = float(times.back());
    int scene = 0;
    for (int step = 0; step < steps; step++) {
        const InputKind kind = InputKind(random(kInputKinds));
        if (step > 0 && random(2) == 0) ASSERT_TRUE(clickRuler(0.05f + (length - 0.1f) * float(random(1000)) / 1000.0f));
        std::string what;
        switch (kind) {
        case kRuler: {
            const float t = 0.05f + (length - 0.1f) * float(random(1000)) / 1000.0f;
            ASSERT_TRUE(clickRuler(t));
            what = "at " + std::to_string(t) + " s";
            break;
        }
        case kTimecode: {
            const int whole = int(std::lround(fps));
            const int frame = int(random(uint32_t((length - 0.1f) * fps)));
            char digits[16];
            std::snprintf(digits, sizeof digits, "%02d%02d", frame / whole, frame % whole);
            zktest::DrawnItem field;
            ASSERT_TRUE(program.Click("##tcLocate"));
            ASSERT_TRUE(program.WaitForItem("##tcEdit", field));
            ASSERT_TRUE(program.WaitUntil([] { return ImGui::GetIO().WantTextInput; }, 60, kWait));
            ASSERT_TRUE(program.TypeText(digits));
            ASSERT_TRUE(program.PressKey(SDLK_RETURN));
            what = std::string("\"") + digits + "\"";
            break;
        }
        case kStep: {
            const bool back = random(2) == 0;
            const int count = 1 + int(random(3));
            for (int i = 0; i < count; i++) ASSERT_TRUE(program.Click(back ? "##fback" : "##ffwd"));
            what = std::to_string(count) + (back ? " back" : " forward");
            break;
        }
        case kScene: {
            // A click inside another scene's band on the scene lane moves the playhead to its start.
            scene = (scene + 1 + int(random(3))) % 4;
            zktest::DrawnItem lane;
            float from = 0, span = 1, at = 0;
            ASSERT_TRUE(program.WaitForItem("##scenelane", lane));
            ASSERT_TRUE(program.OnProgram([&] {
                from = appState.viewStart;
                span = appState.viewLength;
                at = activeProject.scenes[size_t(scene)].inTime + 0.3f;
            }));
            ASSERT_TRUE(program.ClickAt(lane.rect.Min.x + lane.rect.GetWidth() * (at - from) / span, lane.rect.GetCenter().y));
            what = "to cut " + std::to_string(scene + 1);
            break;
        }
        default: {
            int startFrame = 0;
            float from = 0;
            ASSERT_TRUE(program.OnProgram([&] {
                look();
                startFrame = wanted;
                from = appState.playhead;
            }));
            ASSERT_TRUE(StartPlaying(program, random(2) == 0));
            // Started on the project's last frame, playback ends at once, back at 0.
            ASSERT_TRUE(program.WaitUntil([&] { return appState.playing || appState.playhead != from; }, 60, kWait));
            // While playing the picture keeps within a frame of the transport.
            const auto playing = Clock::now();
            const double span = 0.3 + 0.1 * random(8);
            // The first frame of playback is not judged: the sound device takes its first buffers
            // in a burst and the playhead leaps ahead by them before any picture could follow.
            ASSERT_TRUE(program.Frames(1));
            while (std::chrono::duration<double>(Clock::now() - playing).count() < span) {
                bool transportPlays = false;
                ASSERT_TRUE(program.OnProgram([&] {
                    look();
                    transportPlays = appState.playing;
                }));
                // Ended at the project's end, the stopped picture is judged by the check below.
                if (!transportPlays || shown < 0 || wanted < 0) continue;
                const int behind = wanted - shown;
                const std::string at = std::to_string(int(1000 * std::chrono::duration<double>(Clock::now() - playing).count())) +
                                       " ms into playback from frame " + std::to_string(startFrame);
                if (behind > report.worstLag) report.worstLagAt = std::to_string(behind) + " frames behind " + at;
                if (-behind > report.worstLead) report.worstLeadAt = std::to_string(-behind) + " frames ahead " + at;
                report.worstLag = std::max(report.worstLag, behind);
                report.worstLead = std::max(report.worstLead, -behind);
                report.lagLooks++;
                report.lagFrames += behind != 0;
            }
            // Playback that reached the project's end has stopped by itself. Near the end it is
            // left to get there: a click takes several frames to land, and one that lands after
            // the transport stopped by itself would start it again from the beginning.
            bool playingOn = false;
            float clickedAt = -1.0f;
            ASSERT_TRUE(program.OnProgram([&] {
                playingOn = appState.playing;
                clickedAt = appState.playhead;
            }));
            const bool nearEnd = clickedAt > end - 1.5f;
            const StopWay way = StopWay(random(kStopWays));
            if (playingOn && !nearEnd) ASSERT_TRUE(StopPlaying(program, way));
            if (!program.WaitUntil([] { return !appState.playing; }, nearEnd ? 100000 : 60, kWait)) {
                float now = -1.0f;
                program.OnProgram([&] { now = appState.playhead; });
                FAIL() << "playback from frame " << startFrame << " goes on after the click that stops it at "
                       << clickedAt << " s: the playhead is at " << now << " s";
            }
            what = "after " + std::to_string(span) + " s" +
                   (playingOn && !nearEnd ? std::string(" by ") + kStopWayNames[way] : std::string());
            break;
        }
        }
        check(kind, what);
    }

    // Playing past the picture's end to the project's end: the playhead returns to 0 and so does
    // the picture.
    ASSERT_TRUE(clickRuler(length - 0.6f));
    ASSERT_TRUE(program.Click("##play"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.playing; }, 60, kWait));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.playing; }, 100000, kWait)) << "playback stops at " << end;
    check(kPlayStop, "at the project's end");
}

void PrintInputReport(const char* display, const zktest::NumberedClip& clip, const InputReport& report)
{
    for (int k = 0; k < kInputKinds; k++)
        std::printf("[PlayheadFrames] %s %s %s: %d of %d right, worst miss %d frames, slowest %.0f ms\n", display,
                    clip.name, kInputNames[k], report.tally[k].right, report.tally[k].tries, report.tally[k].worstMiss,
                    report.tally[k].slowest * 1000);
    std::printf("[PlayheadFrames] %s %s playing: %d of %d looks off the playhead's frame, worst lag %d frames (%s), "
                "worst lead %d (%s)\n",
                display, clip.name, report.lagFrames, report.lagLooks, report.worstLag, report.worstLagAt.c_str(),
                report.worstLead, report.worstLeadAt.c_str());
    std::fflush(stdout);
}

}  // namespace

class PlayheadFrameOnScreen : public testing::TestWithParam<zktest::NumberedClip> {};

// The video area in the main window, read from the window's pixels.
TEST_P(PlayheadFrameOnScreen, VideoAreaShowsTheFrameUnderThePlayhead)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const zktest::NumberedClip& clip = GetParam();
    const auto file = zktest::MakeScratchDir("playhead_frames") / clip.file;
    ASSERT_TRUE(zktest::MakeNumberedClip(file, clip)) << clip.file;
    const std::vector<double> times = zktest::NumberedFrameTimes(file);
    ASSERT_GT(times.size(), size_t(zktest::kNumberedClipSeconds * 20));
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartWithVideo(program, file, 30));
    ScreenReader screen;
    screen.display = XOpenDisplay(nullptr);
    ASSERT_NE(screen.display, nullptr);
    ASSERT_TRUE(program.OnProgram([&] {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(mainWindow, &info)) screen.window = info.info.x11.window;
    }));
    ASSERT_NE(screen.window, 0u);
    InputReport report;
    DriveInputs(program, clip, times, zktest::WalkSteps(64), [&] {
        return PictureInWindow(screen.x0, screen.y0, screen.x1, screen.y1) ? screen.Read() : -1;
    }, report);
    XCloseDisplay(screen.display);
    EXPECT_EQ(program.Quit(), 0);
    PrintInputReport("video area", clip, report);
    for (const std::string& miss : report.misses) ADD_FAILURE() << miss;
    // While playing, the picture keeps within a frame of the sound's time, either way, and is
    // chosen by it: nearly every look finds the playhead's own frame.
    // A short walk (ZK_WALK_STEPS) may hold no playback of its own, only the last one to the
    // project's end, which is not looked at while playing.
    if (report.tally[kPlayStop].tries > 1) EXPECT_GT(report.lagLooks, 0);
    EXPECT_LE(report.worstLag, 1) << report.worstLagAt;
    EXPECT_LE(report.worstLead, 1) << report.worstLeadAt;
    EXPECT_LE(report.lagFrames * 10, report.lagLooks) << report.lagFrames << " of " << report.lagLooks << " looks";
}

// Playback stopped as users stop it (Space, the Pause button, the Stop button) at seeded random
// moments: within the picture's time budget the video area shows the frame under the playhead and
// keeps it, and the transport's timecode reads that same frame. A stop lands anywhere inside a
// frame, where a timecode rounded to the nearest frame can read the next one. Four stops a clip
// in CI (ZK_WALK_STEPS), fifty by hand.
TEST_P(PlayheadFrameOnScreen, StopShowsTheFrameTheTransportReads)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    constexpr double kWait = 30;
    const zktest::NumberedClip& clip = GetParam();
    const auto file = zktest::MakeScratchDir("stop_frames") / clip.file;
    ASSERT_TRUE(zktest::MakeNumberedClip(file, clip)) << clip.file;
    const std::vector<double> times = zktest::NumberedFrameTimes(file);
    ASSERT_GT(times.size(), size_t(zktest::kNumberedClipSeconds * 20));
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartWithVideo(program, file, kWait));
    ScreenReader screen;
    screen.display = XOpenDisplay(nullptr);
    ASSERT_NE(screen.display, nullptr);
    ASSERT_TRUE(program.OnProgram([&] {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(mainWindow, &info)) screen.window = info.info.x11.window;
        if (clip.projectRate > 0.0f) activeProject.fps = clip.projectRate;  // as chosen in the Project tab
    }));
    ASSERT_NE(screen.window, 0u);

    uint32_t seed = 8443u + uint32_t(std::hash<std::string>()(clip.name) & 0xffff);
    auto random = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    int wanted = -2, shown = -1;
    auto look = [&] {
        // Past the picture's end the area shows none.
        const double at = double(appState.playhead) - double(videoPlayer.startTime);
        wanted = at > double(videoPlayer.durationSec) ? -1 : zktest::FrameUnder(times, at);
        shown = PictureInWindow(screen.x0, screen.y0, screen.x1, screen.y1) ? screen.Read() : -1;
        return shown == wanted;
    };
    const float length = float(times.back());
    const int stops = std::max(3, zktest::WalkSteps(300) / 6);
    int tries[kStopWays] = {}, right[kStopWays] = {}, rightLate = 0;
    std::vector<std::string> misses;
    for (int i = 0; i < stops; i++) {
        // From inside the picture, played too briefly to reach its end.
        if (i == 0 || random(2) == 0) {
            const float at = 0.1f + (length - 3.0f) * float(random(1000)) / 1000.0f;
            zktest::DrawnItem ruler;
            float from = 0, span = 1;
            ASSERT_TRUE(program.WaitForItem("##ruler", ruler));
            ASSERT_TRUE(program.OnProgram([&] {
                from = appState.viewStart;
                span = appState.viewLength;
            }));
            ASSERT_TRUE(program.ClickAt(ruler.rect.Min.x + ruler.rect.GetWidth() * (at - from) / span,
                                        ruler.rect.GetCenter().y));
        }
        ASSERT_TRUE(StartPlaying(program, random(2) == 0));
        ASSERT_TRUE(program.WaitUntil([] { return appState.playing; }, 60, kWait));
        const int playMs = 150 + int(random(750));
        std::this_thread::sleep_for(std::chrono::milliseconds(playMs));
        const uint32_t pick = random(5);
        const StopWay way = pick < 2 ? kStopBySpace : pick < 4 ? kStopByPause : kStopByStopButton;
        ASSERT_TRUE(StopPlaying(program, way));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.playing; }, 60, kWait)) << "playback goes on after "
                                                                                    << kStopWayNames[way];
        tries[way]++;
        const auto t0 = std::chrono::steady_clock::now();
        const bool reached = program.WaitUntil(look, 100000, 3.0);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bool stays = reached;
        for (int k = 0; k < 5 && stays; k++) stays = program.OnProgram([&] { look(); }) && shown == wanted;
        const int reads = FrameTheTransportReads(program, times);
        if (reached && stays && reads == wanted) {
            if (took <= kPictureBudget) {
                right[way]++;
                continue;
            }
            rightLate++;
        }
        float playhead = 0;
        program.OnProgram([&] {
            look();
            playhead = appState.playhead;
        });
        misses.push_back(std::string(clip.name) + ", stopped by " + kStopWayNames[way] + " after " +
                         std::to_string(playMs) + " ms: frame " + std::to_string(wanted) + " under the playhead at " +
                         std::to_string(playhead) + " s, the screen shows " + std::to_string(shown) +
                         (reached ? " after " : " for ") + std::to_string(int(took * 1000)) + " ms" +
                         (reached && !stays ? " and then leaves it" : "") + ", the transport reads frame " +
                         std::to_string(reads));
    }
    XCloseDisplay(screen.display);
    EXPECT_EQ(program.Quit(), 0);
    int allRight = 0;
    for (int w = 0; w < kStopWays; w++) {
        allRight += right[w];
        std::printf("[StopFrames] %s stopped by %s: %d of %d right\n", clip.name, kStopWayNames[w], right[w], tries[w]);
    }
    std::printf("[StopFrames] %s: %d of %d stops right, %d more right but later than %.0f ms\n", clip.name, allRight,
                stops, rightLate, kPictureBudget * 1000);
    std::fflush(stdout);
    for (const std::string& miss : misses) ADD_FAILURE() << miss;
}

// The picture output on a second display, read from the server's screen there. Its own process
// and X server (one wide screen split into two monitors): the program's main window on the first,
// the picture sent to the second with the video area's button.
// allowedFrames: how far, in frames, the picture may be from the playhead either way while
// playing. Returns 0 when every input showed its frame and playing kept within allowedFrames,
// kOnlyFellBehind when only playing fell outside it, 1 otherwise.
constexpr int kOnlyFellBehind = 2;
int SecondDisplayWalk(const zktest::NumberedClip& clip, int allowedFrames)
{
    // A death test's child reports nothing of a failed assertion but its exit: they are gathered
    // here and written to the error output, which the parent shows.
    testing::TestPartResultArray failures;
    testing::ScopedFakeTestPartResultReporter gather(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
                                                     &failures);
    const pid_t xvfb = zktest::StartWideXvfb();
    if (xvfb <= 0) {
        std::fprintf(stderr, "no wide X server\n");
        return 1;
    }
    int code = 1;
    [&] {
        ScreenReader screen;
        screen.display = XOpenDisplay(nullptr);
        ASSERT_NE(screen.display, nullptr);
        zktest::SetRandrMonitor(screen.display, "LEFT", 0, 0, 1920, 1080, true);
        // A small second display: the output draws every pixel of it for each new picture, and
        // software rendering takes a quarter of a second for a 1280x720 one on a busy machine.
        zktest::SetRandrMonitor(screen.display, "RIGHT", 1920, 0, 640, 360, false);
        XSync(screen.display, False);
        screen.window = DefaultRootWindow(screen.display);
        screen.x0 = 1920, screen.y0 = 0, screen.x1 = 1920 + 640, screen.y1 = 360;
        const auto file = zktest::MakeScratchDir("playhead_frames_output") / clip.file;
        ASSERT_TRUE(zktest::MakeNumberedClip(file, clip)) << clip.file;
        const std::vector<double> times = zktest::NumberedFrameTimes(file);
        ASSERT_GT(times.size(), size_t(zktest::kNumberedClipSeconds * 20));
        zktest::ProgramDriver program;
        ASSERT_TRUE(StartWithVideo(program, file, 30));
        ASSERT_TRUE(program.Click("##picturesend"));
        ASSERT_TRUE(program.WaitUntil([] { return pictureManager.pictureOutputActive; }, 100000, 10));
        // The output's start (its decoder opening, its frame store made) is not an input: the
        // inputs begin once it shows a picture.
        ASSERT_TRUE(program.WaitUntil([&] { return screen.Read() >= 0; }, 100000, 10));
        InputReport report;
        // A project a little longer than the picture: playing past the picture's end to the
        // project's end takes seconds, not the default project's half minute.
        // While playing, the frame under the playhead is judged at the moment the screen is read:
        // the output keeps time by itself, and the main window's frame that took the playhead
        // may have been drawn a while before (software rendering of a large window).
        DriveInputs(program, clip, times, 20, [&] { return screen.Read(); }, report,
                    float(zktest::kNumberedClipSeconds) + 1.5f, [] {
                        PictureOutputState& s = GetPictureOutputState();
                        std::lock_guard<std::mutex> lock(s.transportLock);
                        const PictureTransport& t = s.transport;
                        return t.playing && appState.playing ? t.positionSeconds + QpcSeconds() - t.qpcSeconds
                                                             : double(appState.playhead);
                    });
        XCloseDisplay(screen.display);
        program.Quit();
        PrintInputReport("picture output", clip, report);
        for (const std::string& miss : report.misses) std::fprintf(stderr, "%s\n", miss.c_str());
        // Within a frame of the playhead either way. Not nearly always on it, as in the main
        // window: where a present takes longer than a frame (software rendering), frames are
        // passed over and the one on screen is about to give way.
        const bool keptUp =
            report.lagLooks > 0 && report.worstLag <= allowedFrames && report.worstLead <= allowedFrames;
        if (!keptUp)
            std::fprintf(stderr, "while playing: %d looks, worst lag %d (%s), worst lead %d (%s)\n", report.lagLooks,
                         report.worstLag, report.worstLagAt.c_str(), report.worstLead, report.worstLeadAt.c_str());
        if (report.misses.empty()) code = keptUp ? 0 : kOnlyFellBehind;
    }();
    for (int i = 0; i < failures.size(); i++) {
        const testing::TestPartResult& f = failures.GetTestPartResult(i);
        std::fprintf(stderr, "%s:%d: %s\n", f.file_name() ? f.file_name() : "?", f.line_number(), f.message());
        if (f.failed()) code = 1;
    }
    zktest::StopXvfb(xvfb);
    return code;
}

void SecondDisplayScenario(const zktest::NumberedClip& clip, int allowedFrames)
{
    const int code = SecondDisplayWalk(clip, allowedFrames);
    std::fprintf(stderr, code == 0 ? "every input showed its frame\n" : "frames missed\n");
    std::fflush(stderr);
    std::_Exit(code);
}

// Every input shows its frame on the second display within the same time as in the main window,
// and while playing the picture keeps up with the playhead. Here within three frames: under
// software rendering on a busy machine a present of the 640x360 display takes 30 ms, now and then
// 80, and the picture on screen can then be two frames from the playhead before the next one
// replaces it (measured on two idle cores); a frame more for a slower machine. A picture paced by
// the time it first appears, drawn by a shader that paid for every filter, fell four behind.
TEST_P(PlayheadFrameOnScreen, PictureOutputShowsTheFrameUnderThePlayhead)
{
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // On a machine whose two cores the other tests share, the output's thread can be held off the
    // CPU for several frames now and then: a walk that only fell behind while playing is walked
    // once more, and falling behind again fails. Every other miss fails at once. The second walk's
    // child runs this body again from the start: it learns of the first walk's end from the
    // environment, which it inherits.
    constexpr const char* kWalkAgain = "ZK_OUTPUT_WALK_AGAIN";
    bool onlyFellBehind = false;
    EXPECT_EXIT(SecondDisplayScenario(GetParam(), 3),
                [&](int status) {
                    onlyFellBehind = WIFEXITED(status) && WEXITSTATUS(status) == kOnlyFellBehind;
                    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) || onlyFellBehind;
                },
                "");
    if (onlyFellBehind || std::getenv(kWalkAgain)) {
        if (onlyFellBehind) {
            std::printf("[PlayheadFrames] picture output %s fell behind while playing: walked once more\n",
                        GetParam().name);
            std::fflush(stdout);
        }
        setenv(kWalkAgain, "1", 1);
        EXPECT_EXIT(SecondDisplayScenario(GetParam(), 3), testing::ExitedWithCode(0), "every input showed its frame");
        unsetenv(kWalkAgain);
    }
}

// By hand (--gtest_also_run_disabled_tests), on an idle machine: within one frame of the playhead
// while playing, which a present that takes longer than two frames' time cannot hold.
TEST_P(PlayheadFrameOnScreen, DISABLED_PictureOutputKeepsUpWhilePlaying)
{
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SecondDisplayScenario(GetParam(), 1), testing::ExitedWithCode(0), "every input showed its frame");
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayheadFrameOnScreen, testing::ValuesIn(zktest::kNumberedClips),
                         [](const testing::TestParamInfo<zktest::NumberedClip>& info) { return info.param.name; });

