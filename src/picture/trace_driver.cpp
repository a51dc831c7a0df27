/*
 * Runs a trace analysis on a worker thread, from the loaded video to the trace file.
 * StartTraceAnalysis resets the shared state and starts the thread; frame extraction feeds
 * TraceFrameCallback, AnalyzeTrace derives the events, and the result is written beside the
 * project or into the application data folder. All runs use the one state behind LiveTraceState,
 * so a start is refused while traceRunning or the busy flag is set.
 */
#include "picture/trace_driver.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/paths.h"
#include "app/prefs.h"
#include "app/thread_runners.h"
#include "app/version.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/frame_extraction.h"
#include "picture/trace_detection.h"
#include "picture/trace_features.h"
#include "picture/trace_file.h"
#include "picture/video_player.h"

TraceState& LiveTraceState()
{
    // Built on the first call and bound to appState.trace, so what a run fills is directly the
    // application's trace.
    static TraceState state(appState.trace);
    return state;
}

void TraceFrameCallback(int frameIndex, float timeSeconds, const uint8_t* pixels, int width, int height, void* context)
{
    AnalyzeTraceFrame(*static_cast<TraceState*>(context), frameIndex, timeSeconds, pixels, width, height);
}

float TraceProgressCallback(float fraction, void*)
{
    appState.busyWork.progress.store(fraction);
    return appState.busyWork.cancelRequested.load() ? -1.0f : fraction;
}

std::string ParentFolderOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    // For "/a.mp4" this is empty, and the "/" that TraceFilePathFor appends leads back to the
    // root.
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

std::string FileStemOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes: "shot.v2.mov" becomes "shot.v2".
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string TraceFilePathFor(const std::string& projectPath, const std::string& videoPath)
{
    std::string folder;
    if (!projectPath.empty()) {
        folder = ParentFolderOf(projectPath);
    } else {
        folder = AppDataFolder() + "/Traces";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    return folder + "/" + FileStemOf(videoPath) + "_trace.zktrace";
}

namespace {

TraceModel ModelFromPrefs()
{
    TraceModel m;
    m.valid = prefsTuning.valid ? 1 : 0;
    for (int i = 0; i < 5; i++) m.w[i] = prefsTuning.w[i];
    m.defaultCompositeMean = prefsTuning.defaultCompositeMean;
    m.weightBias = prefsTuning.weightBias;
    m.spotDurScale = prefsTuning.spotDurScale;
    m.sweepDurScale = prefsTuning.sweepDurScale;
    m.minGap = prefsTuning.minGap;
    return m;
}

}  // namespace

void RunTraceAnalysis(float analysisFps)
{
    TraceState& state = LiveTraceState();
    ExtractVideoFrames(&videoPlayer, analysisFps, 160, TraceFrameCallback, &state, TraceProgressCallback, &state);
    // A cancelled run stops before AnalyzeTrace, so valid stays 0 and no file is written.
    if (appState.busyWork.cancelRequested.load()) return;
    const TraceParams params = state.params;
    AnalyzeTrace(state, params);

    const std::string videoPath = appState.videoPath;
    if (videoPath.empty()) return;
    TraceSourceInfo source;
    source.path = videoPath;
    source.appVersion = AppVersion;
    source.sourceFps = activeProject.fps > 0.0f ? activeProject.fps : 25.0f;
    source.tcStartSec = activeProject.startTC + videoPlayer.startTime;
    source.dropFrame = activeProject.dropFrame;
    source.width = videoPlayer.width;
    source.height = videoPlayer.height;
    // Best effort: a trace that cannot be written is still shown.
    WriteTraceFile(TraceFilePathFor(appState.projectPath, videoPath), *state.analysis, params, source);
}

void (*traceRunBody)(float analysisFps) = RunTraceAnalysis;
std::atomic<bool> traceReadFailed{false};

void TraceAnalysisThread(float analysisFps)
{
    RunThreadGuarded("trace analysis", [&] { traceRunBody(analysisFps); });
    // Failure means no valid result without a cancel. The flag is set before traceRunning is
    // cleared, so whoever sees the run ended also sees its outcome.
    if (!appState.trace.valid && !appState.busyWork.cancelRequested.load()) traceReadFailed.store(true);
    traceRunning.store(false);
}

bool StartTraceAnalysis(float analysisFps)
{
    BusyWorkState& bw = appState.busyWork;
    if (!videoPlayer.loaded || appState.trace.valid || traceRunning.load() || bw.busy.load()) return false;
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // worker is joined first.
    if (bw.worker.joinable()) bw.worker.join();
    bw.progress.store(0.0f);
    bw.cancelRequested.store(false);
    traceReadFailed.store(false);
    // Set before the thread exists, because the thread clears it; set afterwards, it could stay
    // true after a very short run.
    traceRunning.store(true);
    TraceState& state = LiveTraceState();
    state.model = ModelFromPrefs();
    // The worker starts with this state, so the model and the frame table must be ready first.
    PrepareTraceAnalysis(state, videoPlayer.durationSec, analysisFps);
    try {
        bw.worker = std::thread(TraceAnalysisThread, analysisFps);
    } catch (const std::system_error& e) {
        traceRunning.store(false);
        std::printf("[Trace] could not start the trace analysis: %s\n", e.what());
        return false;
    }
    return true;
}
