// The picture output for real on two displays: a private Xvfb with one wide screen split into two
// RandR monitors, a 4:3 clip of solid colour segments, the presented picture read back from the
// server, "P," trace lines while playing, and the return after the monitor goes away.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "model/app_state.h"
#include "session/picture_output.h"
#include "picture/picture_output_state.h"
#include "picture/video_player.h"
#include "platform/gl_device.h"
#include "support/test_env.h"
#include "support/two_monitor_display.h"
#include "picture/numbered_clips.h"
#include "picture/video_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
pid_t xvfbPid = 0;

const char* lastStep = "start";

void Step(const char* what)
{
    lastStep = what;
    if (getenv("ZK_PICTURE_SCENARIO_HERE")) std::fprintf(stderr, "step: %s\n", what);
}

void TimedOut(int)
{
    const char head[] = "FAILED: timed out after the step ";
    (void)!write(2, head, sizeof(head) - 1);
    (void)!write(2, lastStep, strlen(lastStep));
    (void)!write(2, "\n", 1);
    if (xvfbPid > 0) kill(xvfbPid, SIGTERM);
    _exit(1);
}

void Fail(const char* what)
{
    std::fprintf(stderr, "FAILED: %s (status \"%s\")\n", what, appState.statusMessage.c_str());
    std::fflush(stderr);
    if (xvfbPid > 0) kill(xvfbPid, SIGTERM);
    std::_Exit(1);
}
#define CHECK(cond) \
    do { Step(#cond); if (!(cond)) Fail(#cond); } while (0)

// Mean colour of a square of the root window, read from the server.
void RootColour(Display* dpy, int x, int y, int& r, int& g, int& b)
{
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x - 2, y - 2, 5, 5, AllPlanes, ZPixmap);
    CHECK(img);
    long sr = 0, sg = 0, sb = 0;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            unsigned long p = XGetPixel(img, i, j);
            sr += (p >> 16) & 0xff, sg += (p >> 8) & 0xff, sb += p & 0xff;
        }
    r = static_cast<int>(sr / 25), g = static_cast<int>(sg / 25), b = static_cast<int>(sb / 25);
    XDestroyImage(img);
}

template <typename Pred>
bool PumpUntil(Pred done, double seconds)
{
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}
        UpdatePictureOutput();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return false;
}

// The private server split into two monitors, the main window with its GL device, and the clip
// loaded into the live player and sent, stopped at the playhead, to the second monitor.
struct OutputRig {
    pid_t xvfb = 0;
    Display* dpy = nullptr;
    SDL_Window* main = nullptr;
    Relaxed<int64_t> playPosition{0};
};

void StartTwoMonitors(OutputRig& rig)
{
    rig.xvfb = xvfbPid = zktest::StartWideXvfb();
    CHECK(rig.xvfb > 0);
    rig.dpy = XOpenDisplay(nullptr);
    CHECK(rig.dpy);
    zktest::SetRandrMonitor(rig.dpy, "LEFT", 0, 0, 1920, 1080, true);
    zktest::SetRandrMonitor(rig.dpy, "RIGHT", 1920, 0, 1280, 720, false);
}

void SendClipToOutput(OutputRig& rig, const std::filesystem::path& clip, float playhead)
{
    CHECK(SDL_Init(SDL_INIT_VIDEO) == 0);
    rig.main = SDL_CreateWindow("main", 100, 100, 800, 600, SDL_WINDOW_OPENGL);
    CHECK(rig.main);
    std::string error;
    CHECK(CreateDeviceGL(rig.main, error));
    SetPictureMainWindow(rig.main);
    SetPictureAudioClock(&rig.playPosition);
    InitVideoPlayer(videoPlayer);
    videoPlayer.device = &glVideoDevice;
    CHECK(LoadVideo(videoPlayer, clip.string().c_str()) && ActivateLoadedVideo(videoPlayer));
    appState.videoPath = clip.string();
    appState.playing = false;
    appState.playhead = playhead;
    TogglePictureOutput();
    CHECK(pictureOutputPrefs.pictureExternal);
    CHECK(PumpUntil([] { return pictureManager.pictureOutputActive; }, 5.0));
}

void CloseRig(OutputRig& rig)
{
    ShutdownPictureOutput();
    CloseVideo(videoPlayer);
    CleanupDeviceGL();
    SDL_DestroyWindow(rig.main);
    SDL_Quit();
    XCloseDisplay(rig.dpy);
    zktest::StopXvfb(rig.xvfb);
}

void Scenario()
{
    alarm(300);  // a hang reports its last step instead of running into the test's timeout
    signal(SIGALRM, TimedOut);
    OutputRig rig;
    StartTwoMonitors(rig);
    Display* dpy = rig.dpy;

    auto dir = zktest::MakeScratchDir("picture_output");
    auto clip = dir / "segments.mp4";
    // 4:3, two seconds each of three colours, converted and tagged as BT.709 studio range.
    CHECK(zktest::MakeVideo(clip,
                            "-f lavfi -i color=c=0xC02010:s=640x480:r=25:d=2 -f lavfi -i color=c=0x20A040:s=640x480:r=25:d=2 "
                            "-f lavfi -i color=c=0x3050D0:s=640x480:r=25:d=2 "
                            "-filter_complex '[0][1][2]concat=n=3:v=1,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p' "
                            "-c:v libx264 -g 25 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"));
    auto trace = dir / "trace.csv";
    setenv("ZK_PICTURE_TRACE", trace.string().c_str(), 1);
    SendClipToOutput(rig, clip, 0.5f);
    CHECK(mainVideoSuspended.load());
    PictureOutputStatus st;
    GetPictureOutputStatus(st);
    CHECK(std::string(st.displayName) == "RIGHT (display 2)");
    CHECK(st.width == 1280);

    // Stopped at 0.5 s: the first segment fills the 960 x 720 picture between black bars.
    int r = 0, g = 0, b = 0;
    auto near = [&](int er, int eg, int eb) { return std::abs(r - er) <= 3 && std::abs(g - eg) <= 3 && std::abs(b - eb) <= 3; };
    bool red = PumpUntil([&] { RootColour(dpy, 1920 + 640, 360, r, g, b); return near(0xC0, 0x20, 0x10); }, 5.0);
    if (!red) std::fprintf(stderr, "centre %d %d %d\n", r, g, b);
    CHECK(red);
    RootColour(dpy, 1920 + 80, 360, r, g, b);
    CHECK(r == 0 && g == 0 && b == 0);
    RootColour(dpy, 1920 + 1200, 700, r, g, b);
    CHECK(r == 0 && g == 0 && b == 0);

    // Stopped on an unchanged picture, the output presents it again only now and then, not every
    // refresh: drawing the whole display costs more than a refresh where the GPU is software.
    const double holdFrom = QpcSeconds();
    PumpUntil([] { return false; }, 2.0);
    const double holdTo = QpcSeconds();
    int held = 0;
    {
        std::ifstream t(trace);
        std::string l;
        while (std::getline(t, l)) {
            if (l.rfind("P,", 0) != 0) continue;
            const double at = std::atof(l.c_str() + 2);
            held += at >= holdFrom && at <= holdTo;
        }
    }
    if (held > 4) std::fprintf(stderr, "%d presents in 2 s of an unchanged picture\n", held);
    CHECK(held <= 4);

    // Playing from 1.0 s with an audio counter advancing in 10 ms buffers.
    appState.playhead = 1.0f;
#if defined(__SANITIZE_THREAD__)
    // A sanitized decoder on busy cores decodes slower than the clip plays: started on a frame it
    // has not decoded, playback chases it from key frame to key frame and no picture arrives in
    // time. There playback starts once the output, stopped on its first frame, holds the frames
    // that follow (what a person sees who stops before pressing play): the decoder's own pace,
    // not a time.
    const bool primed = PumpUntil([] {
        PictureOutputState& ps = GetPictureOutputState();
        std::lock_guard<std::mutex> lock(ps.frameStoreLock);
        bool first = false, ahead = false;
        for (const PictureFrameSlot& slot : ps.slots) {
            first = first || (slot.state == 2 && std::fabs(slot.pts - 1.0) < 0.001);
            ahead = ahead || (slot.state == 2 && slot.pts > 1.1);
        }
        return first && ahead;
    }, 60.0);
    CHECK(primed);
#endif
    rig.playPosition = 48000;
    appState.playing = true;
    std::atomic<bool> stopAudio{false};
    std::thread audio([&] {
        auto start = Clock::now();
        while (!stopAudio) {
            double t = std::chrono::duration<double>(Clock::now() - start).count();
            rig.playPosition = 48000 + static_cast<int64_t>(t * 100.0) * 480;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto playStart = Clock::now();
    // The second segment (2 to 4 s) shows while playing; a loaded machine may present late, so the
    // picture is watched until 3.9 s of the timeline.
    bool green = PumpUntil([&] {
        const double played = std::chrono::duration<double>(Clock::now() - playStart).count();
        appState.playhead = 1.0f + static_cast<float>(played);
        if (played < 1.0) return false;
        RootColour(dpy, 1920 + 640, 360, r, g, b);
        return near(0x20, 0xA0, 0x40);
    }, 2.9);
    if (!green) std::fprintf(stderr, "playing centre %d %d %d\n", r, g, b);
    CHECK(green);
    // The pacing thread follows the counter: its published clock runs at the device's rate and,
    // carried forward to now, stands within a buffer or two of the counter.
    {
        PictureOutputState& ps = GetPictureOutputState();
        PictureAudioClock c;
        {
            std::lock_guard<std::mutex> lock(ps.clockLock);
            c = ps.clock;
        }
        const double now = QpcSeconds();
        const double counter = static_cast<double>(rig.playPosition.load());
        const double estimate = c.samplePosition + (now - c.qpcSeconds) * c.samplesPerSecond;
        if (!(c.valid && c.running && std::fabs(estimate - counter) < 0.03 * 48000))
            std::fprintf(stderr, "clock valid %d running %d estimate %.0f counter %.0f rate %.1f age %.3f\n", c.valid,
                         c.running, estimate, counter, c.samplesPerSecond, c.ageSeconds);
        CHECK(c.valid && c.running);
        CHECK(std::fabs(c.samplesPerSecond - 48000.0) <= 48000.0 * 0.0005 + 1e-6);
        CHECK(c.ageSeconds < 0.3);
        CHECK(std::fabs(estimate - counter) < 0.03 * 48000);
    }
    stopAudio = true;
    audio.join();
    appState.playing = false;

    // Stopped at 5.5 s (past what playing decoded), then back to 4.5 s, a frame nothing decoded
    // yet (the seek to 5.5 s starts at the key frame of 5.0 s): the decoder seeks there and then
    // decodes the 0.4 s before it, so further backward steps find their frames.
    auto traceHas = [&](const char* what) {
        std::ifstream t(trace);
        std::string l;
        while (std::getline(t, l))
            if (l.find(what) != std::string::npos) return true;
        return false;
    };
    appState.playhead = 5.5f;
    PumpUntil([] { return false; }, 1.0);
    appState.playhead = 4.5f;
    bool backfill = PumpUntil([&] { return traceHas(",backfill,"); }, 10.0);
    if (!backfill) {
        std::ifstream t(trace);
        std::string l;
        while (std::getline(t, l))
            if (l.rfind("D,", 0) == 0 && l.find(",up,") == std::string::npos) std::fprintf(stderr, "%s\n", l.c_str());
    }
    CHECK(backfill);
    appState.playhead = 0.5f;

    // The monitor goes away: the output closes with a toast and the main window takes the video.
    XRRDeleteMonitor(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "RIGHT", False));
    XSync(dpy, False);
    CHECK(PumpUntil([] { return !pictureManager.pictureOutputActive; }, 5.0));
    CHECK(appState.statusMessage == "Picture display disconnected");
    CHECK(!mainVideoSuspended.load());

    const zktest::PresentCounts counts = zktest::CountPresentLines(trace);
    std::fprintf(stderr, "presented %d, hits while playing %d\n", counts.presented, counts.hits);
    CHECK(counts.presented >= 5);
    if (counts.hits < 1) {
        std::ifstream t(trace);
        std::string l;
        while (std::getline(t, l))
            if (l.rfind("P,", 0) == 0 || l.rfind("D,", 0) == 0) std::fprintf(stderr, "%s\n", l.c_str());
    }
    CHECK(counts.hits >= 1);
    // Playback starts on passes drawn before it: a software GPU compiles a pass at its first draw
    // for a tenth of a second and more, while the picture stands still.
    if (counts.filtersFirstDrawnPlaying > 0)
        std::fprintf(stderr, "%d filters first drawn while playing\n", counts.filtersFirstDrawnPlaying);
    CHECK(counts.filtersFirstDrawnPlaying == 0);
    CloseRig(rig);
    std::_Exit(0);
}

// Stopped on the frames just before key frames of a clip with reordered (B) frames, in Draft,
// from the first moments after the load: the output shows the frame under the playhead. Each
// frame's grey level is its number.
void StoppedDraftScenario()
{
    alarm(300);
    signal(SIGALRM, TimedOut);
    OutputRig rig;
    StartTwoMonitors(rig);
    auto clip = zktest::MakeScratchDir("picture_output") / "bframes.mp4";
    CHECK(zktest::MakeVideo(clip, "-f lavfi -i \"nullsrc=s=640x480:r=25:d=4,geq=lum='16+N*2':cb=128:cr=128\" "
                                  "-pix_fmt yuv420p -c:v mpeg4 -q:v 1 -g 12 -bf 2"));
    pictureOutputPrefs.pictureQuality = 1;
    SendClipToOutput(rig, clip, 0.0f);

    int wrong = 0;
    for (int frame : {11, 23, 35, 47, 59, 71, 83, 95, 5, 34, 58}) {
        appState.playhead = frame / 25.0f + 0.008f;
        int r = 0, g = 0, b = 0;
        // Neighbouring frames are 2.3 grey levels apart: the level names the frame.
        const bool shown = PumpUntil([&] {
            RootColour(rig.dpy, 1920 + 640, 360, r, g, b);
            return std::lround(g * 219.0 / 255.0 / 2.0) == frame;
        }, 10.0);  // the first one waits for the output's decoder to open: seconds under a sanitizer
        if (!shown) {
            std::fprintf(stderr, "frame %d: grey %d shows frame %ld\n", frame, g, std::lround(g * 219.0 / 255.0 / 2.0));
            wrong++;
        }
    }
    CHECK(wrong == 0);
    std::fprintf(stderr, "every frame shown\n");
    pictureOutputPrefs.pictureQuality = 0;
    CloseRig(rig);
    std::_Exit(0);
}

// Stopped with the playhead exactly on frames' starts (as a snapped click, a typed timecode or
// a frame step puts it), forwards and back across key frames: the output shows that frame, not
// the one before it. Every frame carries its number as a bar code. On the variable-rate clip the
// odd frames start 30 ms into their 40 ms step of the nominal grid, past its middle.
void StoppedOnFrameStartsScenario(int clipIndex, std::vector<int> frames)
{
    alarm(300);
    signal(SIGALRM, TimedOut);
    OutputRig rig;
    StartTwoMonitors(rig);
    const zktest::NumberedClip& numbered = zktest::kNumberedClips[clipIndex];
    auto clip = zktest::MakeScratchDir("picture_output") / numbered.file;
    CHECK(zktest::MakeNumberedClip(clip, numbered));
    const std::vector<double> times = zktest::NumberedFrameTimes(clip);
    CHECK(times.size() > 182);
    SendClipToOutput(rig, clip, 0.0f);
    auto shownFrame = [&] {
        XImage* img = XGetImage(rig.dpy, DefaultRootWindow(rig.dpy), 1920, 0, 1280, 720, AllPlanes, ZPixmap);
        const int number = zktest::ReadBarCode([&](double fx, double fy) {
            return int((XGetPixel(img, int(fx * 1280), int(fy * 720)) >> 8) & 0xff);
        });
        XDestroyImage(img);
        return number;
    };
    int wrong = 0;
    for (int frame : frames) {
        appState.playhead = videoPlayer.startTime + float(times[size_t(frame)]);
        int shown = -1;
        // The first one waits for the output's decoder to open: seconds under a sanitizer.
        if (!PumpUntil([&] { return (shown = shownFrame()) == frame; }, frame == frames.front() ? 20.0 : 5.0)) {
            std::fprintf(stderr, "frame %d: the output shows %d\n", frame, shown);
            wrong++;
        }
    }
    CHECK(wrong == 0);
    std::fprintf(stderr, "every frame shown\n");
    CloseRig(rig);
    std::_Exit(0);
}

TEST(PictureOutputWindow, SecondDisplayShowsThePictureAndReturnsAfterUnplug)
{
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    if (getenv("ZK_PICTURE_SCENARIO_HERE")) Scenario();  // to watch it run
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Scenario(), ::testing::ExitedWithCode(0), "presented");
}

TEST(PictureOutputWindow, DraftStoppedOnReorderedFramesShowsThePlayheadFrame)
{
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StoppedDraftScenario(), ::testing::ExitedWithCode(0), "every frame shown");
}

}  // namespace


TEST(PictureOutputWindow, StoppedOnFrameStartsShowsThePlayheadFrame)
{
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StoppedOnFrameStartsScenario(0, {173, 176, 62, 64, 158, 18, 55, 144, 169, 182, 21, 117, 49, 50, 99}),
                ::testing::ExitedWithCode(0), "every frame shown");
    EXPECT_EXIT(StoppedOnFrameStartsScenario(4, {85, 21, 133, 57, 99, 11}), ::testing::ExitedWithCode(0),
                "every frame shown");
}
