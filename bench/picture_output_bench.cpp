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
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "model/app_state.h"
#include "session/picture_output.h"
#include "picture/video_player.h"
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
    const pid_t xvfb = zktest::StartWideXvfb();
    setenv("ZK_PICTURE_TRACE", trace.string().c_str(), 1);
    Display* dpy = XOpenDisplay(nullptr);
    zktest::PresentCounts counts;
    SDL_Window* main = nullptr;
    std::string error;
    if (xvfb > 0 && dpy && SDL_Init(SDL_INIT_VIDEO) == 0 &&
        (main = SDL_CreateWindow("main", 100, 100, 800, 600, SDL_WINDOW_OPENGL)) && CreateDeviceGL(main, error)) {
        zktest::SetRandrMonitor(dpy, "LEFT", 0, 0, 1920, 1080, true);
        zktest::SetRandrMonitor(dpy, "RIGHT", 1920, 0, 1280, 720, false);
        SetPictureMainWindow(main);
        Relaxed<int64_t> playPosition{0};
        SetPictureAudioClock(&playPosition);
        InitVideoPlayer(videoPlayer);
        videoPlayer.device = &glVideoDevice;
        if (LoadVideo(videoPlayer, clip.string().c_str()) && ActivateLoadedVideo(videoPlayer)) {
            appState.videoPath = clip.string();
            appState.playing = false;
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
            counts = zktest::CountPresentLines(trace);
            CloseVideo(videoPlayer);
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
    unsetenv("ZK_PICTURE_TRACE");
    if (!getenv("ZK_BENCH_KEEP_TRACE")) fs::remove_all(dir);
    state.counters["presented"] = counts.presented;
    state.counters["playing"] = counts.playing;
    state.counters["hits"] = counts.hits;
    state.counters["hitRatio"] = counts.playing > 0 ? static_cast<double>(counts.hits) / counts.playing : 0.0;
}
BENCHMARK(BM_PictureOutputHitRatio30s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
