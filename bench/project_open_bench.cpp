// Opening a film of 5,000 events and 50,000 layers as the window does: the file is read on a
// worker while the UI thread polls once a frame, then made the open project at a frame's start.
// Reports the longest single UI-thread step of the open (largest_ui_ms, the target is under
// 100 ms) beside the whole read (open_s). BM_ProjectOpenFirstPushUndo times the undo snapshot of
// the first edit after the open.
// BM_ProjectOpenFrames runs the whole frame around it instead: headless (the UI root, the menu and
// the draw data, as the empty-frame benchmark does) or, with a display, the real window's frame
// with its GL render (as the window-frame benchmark does). It reports the longest frame while the
// file is read (reading_ms), the frame that makes it the open project and draws it first
// (hand_over_ms), and the longest of the 30 frames after (after_ms). Target: each under 100 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>

#include <unistd.h>

#include "support/headless_textures.h"
#include "app/app_menu.h"
#include "app/frame_loop.h"
#include "app/title_bar.h"
#include "base/paths.h"
#include "imgui.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/undo.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/main_window.h"
#include "platform/sdl_window.h"
#include "platform/shell_hooks.h"
#include "render/render_job.h"
#include "session/project_commands.h"
#include "session/project_open.h"
#include "ui/panels/ui_root.h"
#include "ui/shell/fonts.h"

namespace fs = std::filesystem;

namespace {

struct FilmFile {
    fs::path folder;
    std::string path;
    FilmFile()
    {
        folder = fs::temp_directory_path() / ("zk_open_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        path = (folder / "Film.zkproj").string();
        std::vector<std::string> sounds;
        for (int i = 0; i < 4; i++) sounds.push_back((folder / ("s" + std::to_string(i) + ".wav")).string());
        Project p;
        p.events.resize(5000);
        for (size_t i = 0; i < p.events.size(); i++) p.events[i].time = float(i) * 1.2f;
        for (int i = 0; i < 50000; i++) {
            Layer l;
            l.name = "hit " + std::to_string(i);
            l.filepath = sounds[size_t(i) % sounds.size()];
            l.eventIdx = i % 5000;
            l.startTime = p.events[size_t(l.eventIdx)].time;
            l.duration = l.sourceDuration = 0.1f;
            p.layers.push_back(l);
        }
        p.totalDuration = 6005.0f;
        ProjectSaveArgs args;
        args.project = &p;
        WriteProjectFile(path, args);
    }
    ~FilmFile()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_ProjectOpenLargestUiStep(benchmark::State& state)
{
    static FilmFile film;
    double largest = 0, openSeconds = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        const auto start = Clock::now();
        StartProjectOpen(film.path, std::string(), true);
        largest = std::max(largest, ms(start, Clock::now()));
        for (;;) {
            const auto t0 = Clock::now();
            const bool taken = TakeFinishedProjectOpen();
            largest = std::max(largest, ms(t0, Clock::now()));
            if (taken) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the rest of a frame
        }
        openSeconds = ms(start, Clock::now()) / 1000.0;
        if (activeProject.layers.size() != 50000) state.SkipWithError("the film did not open whole");
        // The load render the open starts is not part of it.
        state.PauseTiming();
        CancelRenderJob(appState, false);
        state.ResumeTiming();
    }
    state.counters["largest_ui_ms"] = largest;
    state.counters["open_s"] = openSeconds;
}
BENCHMARK(BM_ProjectOpenLargestUiStep)->Unit(benchmark::kMillisecond)->Iterations(1);  // one open: the load render it starts holds the next back

// Lets a stopped load render end as the frames would (its backdrop taken), so that it holds back
// neither the next open nor the next benchmark.
void EndLoadRender()
{
    CancelRenderJob(appState, false);
    while (IsBusy()) {
        appState.busyWork.backdropRequested = false;
        DriveBusyWork(BusyWorkClock());
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

// The first edit after the film opened: a drag's first frame takes the undo snapshot before the
// move (first_push_ms, the target is under 50 ms), and the next drag's after that move
// (second_push_ms).
void BM_ProjectOpenFirstPushUndo(benchmark::State& state)
{
    static FilmFile film;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    double first = 0, second = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EndLoadRender();
        StartProjectOpen(film.path, std::string(), true);
        while (!TakeFinishedProjectOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(4));
        if (activeProject.layers.size() != 50000) state.SkipWithError("the film did not open whole");
        EndLoadRender();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        PushUndo();
        first = std::max(first, ms(t0, Clock::now()));
        Project& p = activeProject;
        p.events[17].time += 0.5f;
        for (Layer& layer : p.layers)
            if (layer.eventIdx == 17) layer.startTime += 0.5f;
        const auto t1 = Clock::now();
        PushUndo();
        second = std::max(second, ms(t1, Clock::now()));
    }
    state.counters["first_push_ms"] = first;
    state.counters["second_push_ms"] = second;
}
BENCHMARK(BM_ProjectOpenFirstPushUndo)->Unit(benchmark::kMillisecond)->Iterations(3);

// The GUI the frames draw in: a headless context, or the real window with its GL device. Null
// (and the benchmark skipped) when the window was asked for and there is no display.
ImGuiContext* OpenFrames(benchmark::State& state, bool window)
{
    ImGuiContext* ctx = nullptr;
    if (window) {
        const char* display = std::getenv("DISPLAY");
        std::string error;
        if (!display || !*display || !InitVideo(error)) {
            state.SkipWithError("no display");
            return nullptr;
        }
        mainWindow = CreateMainWindow("Zelkora bench", 1600, 900, error);
        if (!mainWindow || !CreateDeviceGL(mainWindow, error)) {
            state.SkipWithError(error.c_str());
            ShutdownVideo();
            return nullptr;
        }
        ShowMainWindow(mainWindow);
        ctx = ImGui::CreateContext();
    } else {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600, 900);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.AddMousePosEvent(800, 450);
    }
    ImGui::GetIO().IniFilename = nullptr;
    LoadFonts(appState.fonts, GetExeFolder(), 1.0f);
    shellHooks.drawMenuButton = DrawMenuButton;
    shellHooks.drawCaptionButtons = DrawCaptionButtons;
    shellHooks.closeMainWindow = [] {};
    if (window) {
        InitGuiBackends(mainWindow);
        mainLoopRunning = true;
    }
    return ctx;
}

void CloseFrames(ImGuiContext* ctx, bool window)
{
    if (window) {
        mainLoopRunning = false;
        ShutdownGuiBackends();
    }
    ImGui::DestroyContext(ctx);
    shellHooks = ShellHooks{};
    appState.fonts = UiFonts{};
    if (window) {
        CleanupDeviceGL();
        DestroyMainWindow(mainWindow);
        mainWindow = nullptr;
        ShutdownVideo();
    }
}

// One frame as the main loop runs it.
void RunOneFrame(bool window)
{
    if (window) {
        RenderFrame();
        return;
    }
    ImGui::NewFrame();
    DrawUI();
    DrawAppMenu();
    ImGui::Render();
    benchmark::DoNotOptimize(DrawDataFingerprint(ImGui::GetDrawData()));
    ServeTextures();
    // No frame loop takes the busy overlay's backdrop here: taken as done, as it would be.
    appState.busyWork.backdropRequested = false;
}

void BM_ProjectOpenFrames(benchmark::State& state)
{
    static FilmFile film;
    const bool window = state.range(0) != 0;
    ImGuiContext* ctx = OpenFrames(state, window);
    if (!ctx) return;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    double reading = 0, handOver = 0, after = 0;
    for (auto _ : state) {
        for (int i = 0; i < 5; i++) RunOneFrame(window);  // the empty window settles (font atlas)
        StartProjectOpen(film.path, std::string(), true);
        int framesAfter = -1;  // counted from the frame that showed the film
        while (framesAfter < 30) {
            const auto t0 = Clock::now();
            RunOneFrame(window);
            const double frame = ms(t0, Clock::now());
            if (framesAfter >= 0) {
                after = std::max(after, frame);
                framesAfter++;
            } else if (!ProjectOpenPending()) {
                handOver = std::max(handOver, frame);
                framesAfter = 0;
            } else {
                reading = std::max(reading, frame);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the rest of a frame
        }
        if (activeProject.layers.size() != 50000) state.SkipWithError("the film did not open whole");
        // The load render the open starts is not part of it. It is stopped and its worker joined
        // before the frames end: the worker reads the engine and the project, which the program's
        // end would free beneath it.
        state.PauseTiming();
        CancelRenderJob(appState, false);
        for (int i = 0; i < 5000 && appState.busyWork.busy.load(); i++) {
            RunOneFrame(window);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (appState.busyWork.busy.load()) state.SkipWithError("the stopped load render did not end");
        state.ResumeTiming();
    }
    CloseFrames(ctx, window);
    state.counters["reading_ms"] = reading;
    state.counters["hand_over_ms"] = handOver;
    state.counters["after_ms"] = after;
}
BENCHMARK(BM_ProjectOpenFrames)->Arg(0)->Arg(1)->ArgNames({"window"})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
