// Picture output pacing: 30 s of a 1080p 25 fps clip played full screen on a second display (a
// private Xvfb split into two RandR monitors) against an audio clock advancing in 10 ms buffers.
// Reported, not targeted: hitRatio is the share of frames presented while playing that showed the
// frame the clock asked for (the "P," lines of the picture trace).
//
//   build/bin/zk_bench --benchmark_filter=PictureOutputHitRatio
//
// Needs Xvfb and ffmpeg; skipped without them. ZK_BENCH_KEEP_TRACE=1 keeps the clip and trace in
// the temporary folder for a look at the "P," and "D," lines.

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/app_state.h"
#include "session/picture_output.h"
#include "picture/video_player.h"
#include "picture/numbered_clips.h"
#include "platform/gl_device.h"
#include "support/two_monitor_display.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void Pump(double seconds, const Clock::time_point* playStart)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}
        if (playStart)
            appState.playhead = 1.0f + static_cast<float>(std::chrono::duration<double>(Clock::now() - *playStart).count());
        UpdatePictureOutput();
        if (!playStart && pictureManager.pictureOutputActive) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

// Runs body with a second display of w x h pixels right of a 1920x1080 one (a private Xvfb), a
// main window and its GL device, and the given clip loaded in the video player; false (with the
// benchmark's error set) when any of them is missing.
template <typename Body>
bool WithSecondDisplay(benchmark::State& state, int w, int h, const fs::path& clip, Body body)
{
    const pid_t xvfb = zktest::StartWideXvfb();
    Display* dpy = xvfb > 0 ? XOpenDisplay(nullptr) : nullptr;
    SDL_Window* main = nullptr;
    std::string error;
    bool ran = false;
    if (dpy && SDL_Init(SDL_INIT_VIDEO) == 0 &&
        (main = SDL_CreateWindow("main", 100, 100, 800, 600, SDL_WINDOW_OPENGL)) && CreateDeviceGL(main, error)) {
        zktest::SetRandrMonitor(dpy, "LEFT", 0, 0, 1920, 1080, true);
        zktest::SetRandrMonitor(dpy, "RIGHT", 1920, 0, w, h, false);
        XSync(dpy, False);
        SetPictureMainWindow(main);
        InitVideoPlayer(videoPlayer);
        videoPlayer.device = &glVideoDevice;
        if (LoadVideo(videoPlayer, clip.string().c_str()) && ActivateLoadedVideo(videoPlayer)) {
            appState.videoPath = clip.string();
            appState.playing = false;
            body(dpy);
            ShutdownPictureOutput();
            CloseVideo(videoPlayer);
            ran = true;
        } else {
            state.SkipWithError("the clip did not load");
        }
        CleanupDeviceGL();
    } else {
        state.SkipWithError("no display for the output");
    }
    if (main) SDL_DestroyWindow(main);
    SDL_Quit();
    if (dpy) XCloseDisplay(dpy);
    zktest::StopXvfb(xvfb);
    return ran;
}

void BM_PictureOutputHitRatio30s(benchmark::State& state)
{
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("needs Xvfb and ffmpeg");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("zk_picture_output_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "pacing.mp4", trace = dir / "trace.csv";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=34 -c:v libx264 "
                             "-preset ultrafast -g 25 -pix_fmt yuv420p '" + clip.string() + "'";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("ffmpeg failed");
        fs::remove_all(dir);
        return;
    }
    setenv("ZK_PICTURE_TRACE", trace.string().c_str(), 1);
    zktest::PresentCounts counts;
    const bool ran = WithSecondDisplay(state, 1280, 720, clip, [&](Display*) {
        Relaxed<int64_t> playPosition{0};
        SetPictureAudioClock(&playPosition);
        appState.playhead = 1.0f;
        TogglePictureOutput();
        Pump(5.0, nullptr);
        for (auto _ : state) {
            playPosition = 48000;
            appState.playing = true;
            std::atomic<bool> stop{false};
            std::thread audio([&] {
                const auto start = Clock::now();
                while (!stop) {
                    const double t = std::chrono::duration<double>(Clock::now() - start).count();
                    playPosition = 48000 + static_cast<int64_t>(t * 100.0) * 480;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            const auto playStart = Clock::now();
            Pump(30.0, &playStart);
            stop = true;
            audio.join();
            appState.playing = false;
        }
        ShutdownPictureOutput();
        SetPictureAudioClock(nullptr);
    });
    if (ran) counts = zktest::CountPresentLines(trace);
    unsetenv("ZK_PICTURE_TRACE");
    if (!getenv("ZK_BENCH_KEEP_TRACE")) fs::remove_all(dir);
    state.counters["presented"] = counts.presented;
    state.counters["playing"] = counts.playing;
    state.counters["hits"] = counts.hits;
    state.counters["hitRatio"] = counts.playing > 0 ? static_cast<double>(counts.hits) / counts.playing : 0.0;
}
BENCHMARK(BM_PictureOutputHitRatio30s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Seek latency on the picture output: the stopped playhead moved to a seeded frame, then the
// output's display (640x360, as in the window tests) read back from the X server every
// millisecond until it shows that frame's number. The transport is pushed every millisecond as
// well (the program does it every UI frame). 40 seeded frames per numbered clip, every other one
// asked for while the output's decoder is still busy with a move elsewhere; counters median and
// worst in milliseconds.
//
//   build/bin/zk_bench --benchmark_filter=PictureOutputSeekLatency
void BM_PictureOutputSeekLatency(benchmark::State& state)
{
    const zktest::NumberedClip& clip = zktest::kNumberedClips[state.range(0)];
    state.SetLabel(clip.name);
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("needs Xvfb and ffmpeg");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("zk_output_seek_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / clip.file;
    const std::vector<double> times =
        zktest::MakeNumberedClip(file, clip) ? zktest::NumberedFrameTimes(file) : std::vector<double>{};
    std::vector<double> latencies;
    if (times.empty()) state.SkipWithError("ffmpeg could not make the clip");
    else WithSecondDisplay(state, 640, 360, file, [&](Display* dpy) {
        auto shown = [&] {
            XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 1920, 0, 640, 360, AllPlanes, ZPixmap);
            if (!img) return -1;
            const int number = zktest::ReadBarCode([&](double fx, double fy) {
                const unsigned long p = XGetPixel(img, int(fx * 640), int(fy * 360));
                return int(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
            });
            XDestroyImage(img);
            return number;
        };
        auto moveTo = [&](int frame) {
            appState.playhead = videoPlayer.startTime + static_cast<float>(times[static_cast<size_t>(frame)]);
            SDL_Event e;
            while (SDL_PollEvent(&e)) {}
            UpdatePictureOutput();
        };
        moveTo(0);
        TogglePictureOutput();
        const auto opened = Clock::now();
        while (shown() != 0 && Clock::now() - opened < std::chrono::seconds(10)) {
            moveTo(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        uint32_t seed = 6363;
        auto random = [&](uint32_t n) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % n;
        };
        for (auto _ : state) {
            latencies.clear();
            for (int seek = 0; seek < 40; seek++) {
                const int frame = static_cast<int>(random(static_cast<uint32_t>(times.size())));
                if (seek % 2 == 1) {  // a move elsewhere, still decoding when the measured one comes
                    moveTo(static_cast<int>(random(static_cast<uint32_t>(times.size()))));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                const auto start = Clock::now();
                bool right = false;
                while (!right && Clock::now() - start < std::chrono::seconds(5)) {
                    moveTo(frame);
                    right = shown() == frame;
                    if (!right) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                latencies.push_back(right ? std::chrono::duration<double, std::milli>(Clock::now() - start).count()
                                          : 5000.0);
            }
        }
    });
    fs::remove_all(dir);
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["worst_ms"] = latencies.back();
}
BENCHMARK(BM_PictureOutputSeekLatency)
    ->DenseRange(0, int(std::size(zktest::kNumberedClips)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
