// How long the UI thread waits when it stops a job, for each kind of job, stopped mid-work:
// "uiWaitMaxMs" is the longest stop call, "frameWaitMaxMs" the longest frame step (hand-back,
// release, the busy work's step) until the job is gone. Both are to stay under 50 ms.
// "stopMaxMs", where given, is how long the job's own thread took to end after the stop (how often
// its loop looks at the flag); nothing on the UI thread waits for it.
//
//   build/bin/zk_bench --benchmark_filter=UiWait
//
// The trace read is told to stop while its worker still needs 300 ms to halt (a long decode). The
// load render, the build and the variations run on generated 8 s stereo sounds, written once into
// a temporary folder and removed at exit; the library scan walks 240 of them.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "build/build_requests.h"
#include "build/single_event_builds.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/library_upkeep.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "presets/variations_export.h"
#include "render/render_job.h"
#include "session/project_commands.h"
#include "session/trace_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

namespace fs = std::filesystem;
constexpr int kRate = 48000;
constexpr int kSounds = 24;
constexpr float kSoundSeconds = 8.0f;

// The jobs' sounds: stereo noise bursts under a decaying envelope, one folder per run.
struct StopBenchFiles {
    fs::path root;
    std::vector<std::string> sounds;
    StopBenchFiles()
    {
        root = fs::temp_directory_path() / ("zk_job_stop_bench_" + std::to_string(getpid()));
        fs::create_directories(root / "sounds");
        const long frames = long(kSoundSeconds * kRate);
        std::vector<float> buffer(size_t(frames) * 2);
        for (int i = 0; i < kSounds; ++i) {
            uint32_t noise = 29u + uint32_t(i);
            for (long n = 0; n < frames; ++n) {
                const float t = std::fmod(float(n) / kRate, 1.3f);
                noise = noise * 1103515245u + 12345u;
                const float v = std::exp(-2.0f * t) * (float(noise >> 16) / 32768.0f - 1.0f) * 0.4f;
                buffer[size_t(n) * 2] = v;
                buffer[size_t(n) * 2 + 1] = 0.8f * v;
            }
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = 2;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            const std::string path = (root / "sounds" / ("s" + std::to_string(i) + ".wav")).string();
            SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
            if (!f) continue;
            sf_writef_float(f, buffer.data(), frames);
            sf_close(f);
            sounds.push_back(path);
        }
    }
    ~StopBenchFiles()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

StopBenchFiles& Files()
{
    static StopBenchFiles files;
    return files;
}

// A new project of count Clip events, 2 s apart, on the generated sounds; their layers are built
// when built is set.
void MakeClipProject(int count, bool built)
{
    NewProject();
    appState.projectSampleRate = kRate;
    liveMixEngine.sampleRate = kRate;
    Project& p = activeProject;
    const StopBenchFiles& files = Files();
    for (int i = 0; i < count; ++i) {
        Event e;
        e.shape = ShapeType_Clip;
        e.time = 1.0f + 2.0f * float(i);
        e.duration = kSoundSeconds;
        std::snprintf(e.pinnedFile, sizeof e.pinnedFile, "%s", files.sounds[size_t(i) % files.sounds.size()].c_str());
        e.hasPinnedFile = 1;
        p.events.push_back(e);
    }
    p.totalDuration = 4.0f + 2.0f * float(count) + kSoundSeconds;
    if (!built) return;
    for (int i = 0; i < count; ++i) BuildClipEvent(p, i);
    p.hasBuiltSound.store(1);
}

// The longest UI-thread step of the frames that follow a stop, and how long the job took to end.
struct StopFigures {
    double uiWaitMax = 0.0, frameWaitMax = 0.0, stopMax = 0.0;
    void Report(benchmark::State& state) const
    {
        state.counters["uiWaitMaxMs"] = uiWaitMax;
        state.counters["frameWaitMaxMs"] = frameWaitMax;
        state.counters["stopMaxMs"] = stopMax;
    }
};

// One frame of the UI root's job duties: the busy work's step (its worker's start and end), the
// build's finish and the trace worker's release. Returns its duration.
double BusyFrame(double& now)
{
    BusyWorkState& bw = appState.busyWork;
    const Clock::time_point f0 = Clock::now();
    bw.backdropRequested = false;  // the frame loop captures the overlay's backdrop before the step
    const BusyFrameResult frame = DriveBusyWork(now);
    FinishBuildRequest(frame);
    ReleaseTraceWorker();
    const double ms = Ms(Clock::now() - f0);
    now += bw.finished.load() ? 0.5 : 0.016;
    return ms;
}

// Runs frames until the busy work's worker has started and let it work for ms.
bool LetBusyWorkRun(double& now, int ms)
{
    BusyWorkState& bw = appState.busyWork;
    for (int i = 0; i < 500 && bw.busy.load() && !bw.workerStarted; i++) {
        BusyFrame(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return bw.workerStarted && !bw.finished.load();
}

// Stops the busy work with stop() (timed as the UI wait), then runs frames 16 ms apart until it
// has ended.
template <class Stop>
void StopBusyWork(StopFigures& figures, double& now, Stop stop)
{
    BusyWorkState& bw = appState.busyWork;
    const Clock::time_point t0 = Clock::now();
    stop();
    figures.uiWaitMax = std::max(figures.uiWaitMax, Ms(Clock::now() - t0));
    bool ended = false;
    while (bw.busy.load() || bw.worker.joinable()) {
        if (!ended && bw.finished.load()) {
            ended = true;
            figures.stopMax = std::max(figures.stopMax, Ms(Clock::now() - t0));
        }
        figures.frameWaitMax = std::max(figures.frameWaitMax, BusyFrame(now));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

// A read that notices the stop at once but needs 300 ms more to let go of the picture.
void SlowToStopRead(const TraceJob&, TraceAnalysis&)
{
    while (!appState.busyWork.cancelRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void BM_StopTraceReadUiWait(benchmark::State& state)
{
    AppState& s = appState;
    traceRunBody = SlowToStopRead;
    const bool loaded = videoPlayer.loaded;
    videoPlayer.loaded = true;
    double uiWaitMax = 0.0, frameWaitMax = 0.0;
    for (auto _ : state) {
        s.trace = TraceAnalysis();
        if (!StartTraceAnalysis(10.0f)) {
            state.SkipWithError("the read did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Clock::time_point t0 = Clock::now();
        CancelTraceAnalysis(s, false);
        const double wait = Ms(Clock::now() - t0);
        uiWaitMax = std::max(uiWaitMax, wait);
        state.SetIterationTime(wait / 1000.0);
        // The frames that follow, each with its frame-start steps, until the worker is released.
        while (traceRunning.load() || s.busyWork.worker.joinable()) {
            const Clock::time_point f0 = Clock::now();
            TakeFinishedTraceRead(s);
            ReleaseTraceWorker();
            frameWaitMax = std::max(frameWaitMax, Ms(Clock::now() - f0));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    state.counters["uiWaitMaxMs"] = uiWaitMax;
    state.counters["frameWaitMaxMs"] = frameWaitMax;
    traceRunBody = RunTraceAnalysis;
    videoPlayer.loaded = loaded;
    s.trace = TraceAnalysis();
}
BENCHMARK(BM_StopTraceReadUiWait)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The render job's stop as opening a project makes it: while a trace read is stopping on the
// worker slot (300 ms to halt), and while the load render of 300 clip layers is mid-work.
void BM_CancelRenderJobUiWait(benchmark::State& state)
{
    AppState& s = appState;
    const bool traceOnSlot = state.range(0) == 0;
    StopFigures figures;
    traceRunBody = SlowToStopRead;
    const bool loaded = videoPlayer.loaded;
    if (!traceOnSlot) MakeClipProject(300, true);
    // The load renders only what lies near the playhead; a window over every layer keeps it busy
    // long enough to be stopped mid-work.
    const float window = liveMixEngine.residentWindow.load();
    if (!traceOnSlot) liveMixEngine.residentWindow = 1e6f;
    double now = 100.0;
    for (auto _ : state) {
        if (traceOnSlot) {
            videoPlayer.loaded = true;
            s.trace = TraceAnalysis();
            if (!StartTraceAnalysis(10.0f)) {
                state.SkipWithError("the read did not start");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            RebuildCacheAsync("Loading audio", true);
            if (!LetBusyWorkRun(now, 150)) {
                state.SkipWithError("the load render ended before it was stopped");
                break;
            }
        }
        const Clock::time_point t0 = Clock::now();
        CancelRenderJob(s, false);
        const double wait = Ms(Clock::now() - t0);
        figures.uiWaitMax = std::max(figures.uiWaitMax, wait);
        state.SetIterationTime(wait / 1000.0);
        bool ended = false;
        while (traceRunning.load() || s.busyWork.busy.load() || s.busyWork.worker.joinable()) {
            if (!ended && !traceRunning.load() && (traceOnSlot || s.busyWork.finished.load())) {
                ended = true;
                figures.stopMax = std::max(figures.stopMax, Ms(Clock::now() - t0));
            }
            const Clock::time_point f0 = Clock::now();
            TakeFinishedTraceRead(s);
            figures.frameWaitMax = std::max(figures.frameWaitMax, BusyFrame(now) + Ms(Clock::now() - f0));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    figures.Report(state);
    while (s.busyWork.busy.load() || s.busyWork.worker.joinable()) {
        BusyFrame(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    liveMixEngine.residentWindow = window;
    traceRunBody = RunTraceAnalysis;
    videoPlayer.loaded = loaded;
    s.trace = TraceAnalysis();
    NewProject();
}
BENCHMARK(BM_CancelRenderJobUiWait)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The build of 300 Clip events (every layer rendered), cancelled mid-work as the overlay's Cancel
// does.
void BM_CancelBuildUiWait(benchmark::State& state)
{
    AppState& s = appState;
    StopFigures figures;
    double now = 100.0;
    for (auto _ : state) {
        MakeClipProject(300, false);
        PostRenderBuildCommand();
        TakeBuildRequest();
        if (!s.busyWork.busy.load() || !LetBusyWorkRun(now, 150)) {
            state.SkipWithError("the build did not run long enough to be stopped");
            break;
        }
        StopBusyWork(figures, now, [&] { s.busyWork.cancelRequested.store(true); });
        state.SetIterationTime(std::max(1e-6, figures.uiWaitMax / 1000.0));
    }
    figures.Report(state);
    NewProject();
}
BENCHMARK(BM_CancelBuildUiWait)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The variations of 40 built Clip events, 20 takes, cancelled mid-work as the overlay's Cancel does.
void BM_CancelVariationsUiWait(benchmark::State& state)
{
    AppState& s = appState;
    StopFigures figures;
    double now = 100.0;
    MakeClipProject(40, true);
    const fs::path out = Files().root / "variations";
    fs::create_directories(out);
    const int count = s.varCount;
    char name[sizeof s.varName];
    std::memcpy(name, s.varName, sizeof name);
    s.varCount = 20;
    std::snprintf(s.varName, sizeof s.varName, "%s", "Stop");
    for (auto _ : state) {
        variationExport.events.clear();
        for (int i = 0; i < 40; ++i) variationExport.events.insert(i);
        variationExport.outputFolder = out.string();
        variationExport.pending = true;
        if (!StartQueuedVariationsExport() || !LetBusyWorkRun(now, 150)) {
            state.SkipWithError("the variations did not run long enough to be stopped");
            break;
        }
        StopBusyWork(figures, now, [&] { s.busyWork.cancelRequested.store(true); });
        FinishVariationsExport();
        state.SetIterationTime(std::max(1e-6, figures.uiWaitMax / 1000.0));
    }
    figures.Report(state);
    s.varCount = count;
    std::memcpy(s.varName, name, sizeof name);
    NewProject();
}
BENCHMARK(BM_CancelVariationsUiWait)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The scan of a folder of 240 sounds, stopped mid-scan as the scan card's cancel does, and a scan
// of another folder asked for in the next frame ("restartWaitMaxMs": that start's wait).
void BM_StopLibraryScanUiWait(benchmark::State& state)
{
    const StopBenchFiles& files = Files();
    const fs::path folder = files.root / "scan", other = files.root / "scan_other";
    fs::create_directories(folder);
    fs::create_directories(other);
    for (int i = 0; i < 240; ++i) {
        const fs::path link = folder / ("take" + std::to_string(i) + ".wav");
        std::error_code ec;
        if (!fs::exists(link)) fs::create_hard_link(files.sounds[size_t(i) % files.sounds.size()], link, ec);
    }
    LibraryManager manager;
    manager.libraryFolder = (files.root / "libraries").string();
    fs::create_directories(manager.libraryFolder);
    StopFigures figures;
    double restartMax = 0.0;
    for (auto _ : state) {
        StartLibraryScan(manager, folder.string(), true, -1, true);
        for (int i = 0; i < 5000 && manager.scanDone.load() < 8 && manager.scanning.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!manager.scanning.load()) {
            state.SkipWithError("the scan ended before it was stopped");
            break;
        }
        const Clock::time_point t0 = Clock::now();
        manager.scanning.exchange(false);
        const double wait = Ms(Clock::now() - t0);
        figures.uiWaitMax = std::max(figures.uiWaitMax, wait);
        state.SetIterationTime(std::max(1e-6, wait / 1000.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        const Clock::time_point r0 = Clock::now();
        StartLibraryScan(manager, other.string(), true, -1, true);
        restartMax = std::max(restartMax, Ms(Clock::now() - r0));
        // The frames that follow: the stopped scan ends, the asked-for one starts; it is then stopped
        // too and released at shutdown.
        bool ended = false;
        while (manager.scanThreadLive.load() || !manager.waitingScans.empty()) {
            if (!ended && !manager.scanThreadLive.load()) {
                ended = true;
                figures.stopMax = std::max(figures.stopMax, Ms(Clock::now() - t0));
            }
            const Clock::time_point f0 = Clock::now();
            ApplyFinishedScans(manager, 0.0);
            figures.frameWaitMax = std::max(figures.frameWaitMax, Ms(Clock::now() - f0));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        StopLibraryThreads(manager);
    }
    figures.Report(state);
    state.counters["restartWaitMaxMs"] = restartMax;
}
BENCHMARK(BM_StopLibraryScanUiWait)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
