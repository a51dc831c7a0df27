/*
 * Runs the trace analysis of the loaded video on a worker thread and hands the result to the UI
 * thread. StartTraceAnalysis copies the inputs into a TraceJob, TraceAnalysisThread works on a
 * result of its own, and a valid one waits in finishedRead until TakeFinishedTraceRead moves it
 * into the program's state. Stopping works in two ways: busyWork.cancelRequested is polled between
 * and inside the stages, and a generation number lets a result that finished too late be dropped.
 * The worker clears traceRunning as its last act, after the outcome has been stored.
 */
#include "session/trace_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/job_step.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "platform/thread_runners.h"
#include "base/version.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/frame_extraction.h"
#include "picture/trace_detection.h"
#include "picture/trace_features.h"
#include "picture/trace_file.h"
#include "picture/video_player.h"
#include "base/session_log.h"

void TraceFrameCallback(int frameIndex, float timeSeconds, const uint8_t* pixels, int width, int height, void* context)
{
    AnalyzeTraceFrame(*static_cast<TraceState*>(context), frameIndex, timeSeconds, pixels, width, height);
}

float TraceProgressCallback(float fraction, void*)
{
    // The fraction is published for the UI on every call. Once a cancel is requested, -1 goes back
    // to the extraction in place of the fraction.
    appState.busyWork.progress.store(fraction);
    JobStep(JobKind::TraceRead);
    return appState.busyWork.cancelRequested.load() ? -1.0f : fraction;
}

std::string ParentFolderOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    // "/film/cut.prj" gives "/film". A file directly under the root gives an empty text, which
    // still works in TraceFilePathFor because that adds the "/" itself.
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

std::string FileStemOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // Looked for only after the folders are cut off, so a dot in a folder name does not count.
    // "take.01.mov" gives "take.01".
    const size_t dot = name.find_last_of('.');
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
        // The error_code overload reports a failure without throwing. The path is returned either
        // way, and a missing folder then shows up when the file is written.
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

// The mean difference of two RGBA pictures of the same size, per channel byte.
double PictureDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Pictures that cannot be compared count as equal, which also keeps the division below away
    // from zero.
    if (a.size() != b.size() || a.empty()) return 0.0;
    uint64_t sum = 0;
    for (size_t k = 0; k < a.size(); k += 4)
        for (size_t c = 0; c < 3; c++) sum += uint64_t(std::abs(int(a[k + c]) - int(b[k + c])));
    // Alpha is left out of both the sum and the count. For one pixel, (10, 20, 30) against (13,
    // 20, 36) gives 9 / 3 = 3.
    return double(sum) / double(a.size() / 4 * 3);
}

}  // namespace

// A sudden change (a flash, a cut) is found between two analysis frames, which lie several
// source frames apart: its Spot goes to the first source frame that shows it, the first one
// closer to the picture after the change than to the one before it.
void PlaceChangesOnSourceFrames(TraceAnalysis& t, const std::string& path, int width, int height,
                                const std::atomic<bool>& cancel)
{
    const int32_t n = int32_t(t.frames.size());
    // A change needs an analysis frame before it, hence at least two, and the rate turns a Spot's
    // time back into a frame index.
    if (n < 2 || path.empty() || t.analysisFps <= 0.0f) return;
    FFmpegDecoder d;
    if (!OpenFFmpegDecoder(d, path.c_str(), false, &cancel)) {
        CloseFFmpegDecoder(d);
        return;
    }
    int outW = 0, outH = 0;
    // 160 is the same size argument RunTraceAnalysis gives to the extraction, so the pictures
    // compared here are about as coarse as the analysed ones.
    ExtractOutputSize(width, height, 160, outW, outH);
    // Half a source frame of tolerance around the window, 0.02 s at 25 fps and also when the rate
    // is unknown.
    const double half = d.frameRate > 0.0f ? 0.5 / double(d.frameRate) : 0.02;
    bool moved = false;
    for (TraceEvent& e : t.events) {
        if (cancel.load(std::memory_order_relaxed)) break;
        if (e.type != TraceEvent_Spot || outW < 1 || outH < 1) continue;
        // At 10 analysis frames a second, a Spot at 1.2 s belongs to frame 12. One that lies more
        // than 0.0001 s from its frame's time was not put on that frame and is left alone.
        const int32_t f = int32_t(std::lround(e.time * t.analysisFps));
        if (f < 1 || f >= n || std::fabs(t.frames[f].time - e.time) > 1e-4f) continue;
        // Only a clear rise counts: an impact of 0.4 after 0.1 passes, 0.4 after 0.5 does not.
        // Written as a negation, the test also skips NaN.
        if (!(t.frames[f].impact > 0.05f && t.frames[f].impact > t.frames[f - 1].impact)) continue;
        // The source frames from the analysis frame before the change up to the one after it.
        const double from = t.frames[f - 1].time, to = t.frames[f].time;
        std::vector<std::vector<uint8_t>> pictures;
        std::vector<double> times;
        SeekFFDecoder(d, float(from));
        double pts = 0.0;
        // Frames ahead of the window are decoded and thrown away. The cap of 2000 ends the search
        // when the timestamps never reach the window, and cancel is looked at on every eighth
        // frame.
        for (int k = 0; k < 2000 && DecodeNextFFFrame(d, &pts); k++) {
            if ((k & 7) == 0 && cancel.load(std::memory_order_relaxed)) break;
            if (pts < from - half) continue;
            if (pts > to + half) break;
            pictures.emplace_back(size_t(outW) * size_t(outH) * 4);
            // A picture that failed to convert is taken out again, so that pictures and times keep
            // matching indexes.
            if (!ConvertFFFrame(d, outW, outH, pictures.back().data())) pictures.pop_back();
            else times.push_back(pts);
        }
        // With fewer than three pictures no source frame lies between the two ends, and the Spot
        // keeps its time.
        if (pictures.size() < 3) continue;
        const std::vector<uint8_t>& before = pictures.front();
        const std::vector<uint8_t>& after = pictures.back();
        // Distances to after and before of 40 and 2 leave a frame on the old side; 5 and 38 make
        // it the first to show the change. The last picture has distance 0 to itself, so the
        // search ends there at the latest unless both ends look the same.
        for (size_t k = 1; k < pictures.size(); k++)
            if (PictureDistance(pictures[k], after) < PictureDistance(pictures[k], before)) {
                e.time = float(times[k]);
                moved = true;
                break;
            }
    }
    CloseFFmpegDecoder(d);
    // Moved Spots may have passed their neighbours, so the order by time is restored; events at
    // equal times keep their order.
    if (moved)
        std::stable_sort(t.events.begin(), t.events.end(),
                         [](const TraceEvent& a, const TraceEvent& b) { return a.time < b.time; });
}

namespace {

// A finished read waiting for the UI thread, with the generation it was started under.
std::mutex finishedMutex;
std::unique_ptr<TraceAnalysis> finishedRead;
// Written and read under finishedMutex together with finishedRead, so the two always belong to the
// same run.
uint32_t finishedGeneration = 0;

}  // namespace

void RunTraceAnalysis(const TraceJob& job, TraceAnalysis& result)
{
    const std::atomic<bool>& cancel = appState.busyWork.cancelRequested;
    TraceState state(result);
    state.model = job.model;
    PrepareTraceAnalysis(state, job.durationSec, job.analysisFps);
    ExtractVideoFrames({job.sessionPath, job.durationSec, job.width, job.height, &cancel}, job.analysisFps, 160,
                       TraceFrameCallback, &state, TraceProgressCallback, &state);
    // Cancel is tested after each stage, so a stopped read goes no further and writes no file.
    if (cancel.load()) return;
    const TraceParams params = state.params;
    AnalyzeTrace(state, params);
    if (cancel.load()) return;
    // Has to follow AnalyzeTrace, whose Spots it moves, and precede the writing, so that the file
    // holds the corrected times.
    PlaceChangesOnSourceFrames(result, job.sessionPath, job.width, job.height, cancel);
    if (cancel.load() || job.videoPath.empty()) return;
    TraceSourceInfo source;
    source.path = job.videoPath;
    source.appVersion = AppVersion;
    source.sourceFps = job.sourceFps;
    source.tcStartSec = job.tcStartSec;
    source.dropFrame = job.dropFrame;
    source.width = job.width;
    source.height = job.height;
    // Best effort: a trace that cannot be written is still shown.
    WriteTraceFile(TraceFilePathFor(job.projectPath, job.videoPath), result, params, source);
}

void (*traceRunBody)(const TraceJob& job, TraceAnalysis& result) = RunTraceAnalysis;
std::atomic<bool> traceReadFailed{false};

void TraceAnalysisThread(const TraceJob& job)
{
    auto result = std::make_unique<TraceAnalysis>();
    RunThreadGuarded("trace analysis", [&] { traceRunBody(job, *result); });
    // Read once, so that both branches below judge the same value; a cancel arriving later is
    // caught by the generation in TakeFinishedTraceRead.
    const bool cancelled = appState.busyWork.cancelRequested.load();
    if (!cancelled && result->valid) {
        std::lock_guard<std::mutex> lock(finishedMutex);
        finishedRead = std::move(result);
        finishedGeneration = job.generation;
    } else if (!cancelled) {
        traceReadFailed.store(true);
    }
    // Stored last and with release order: a thread that reads false with acquire order also sees
    // the result or the failure flag stored above.
    traceRunning.store(false, std::memory_order_release);
}

bool TakeFinishedTraceRead(AppState& s)
{
    std::unique_ptr<TraceAnalysis> taken;
    {
        std::lock_guard<std::mutex> lock(finishedMutex);
        if (!finishedRead) return false;
        taken = std::move(finishedRead);
        // By now the result has left finishedRead, so a stale one is freed here and not offered
        // again on the next frame.
        if (finishedGeneration != traceReadGeneration.load()) return false;  // stopped: dropped
    }
    s.trace = std::move(*taken);
    return true;
}

bool StartTraceAnalysis(float analysisFps)
{
    BusyWorkState& bw = appState.busyWork;
    if (!videoPlayer.loaded || traceRunning.load() || appState.trace.valid || bw.busy.load()) return false;
    // A worker that has finished stays joinable until joined, and assigning a new thread over a
    // joinable one ends the program.
    if (bw.worker.joinable()) bw.worker.join();
    {
        std::lock_guard<std::mutex> lock(finishedMutex);
        finishedRead.reset();
    }
    // What the read needs of the program, taken here: the job reads none of it live.
    TraceJob job;
    job.analysisFps = analysisFps;
    job.durationSec = videoPlayer.durationSec;
    job.model = ModelFromPrefs();
    job.sessionPath = videoPlayer.session ? videoPlayer.session->path : std::string();
    job.width = videoPlayer.width;
    job.height = videoPlayer.height;
    job.videoPath = appState.videoPath;
    job.projectPath = appState.projectPath;
    job.sourceFps = activeProject.fps > 0.0f ? activeProject.fps : 25.0f;
    job.tcStartSec = activeProject.startTC + videoPlayer.startTime;
    job.dropFrame = activeProject.dropFrame;
    // fetch_add returns the old value: from 4 the counter goes to 5 and the job gets 5. Any later
    // change of the counter makes this job's result stale.
    job.generation = traceReadGeneration.fetch_add(1) + 1;
    bw.progress.store(0.0f);
    bw.cancelRequested.store(false);
    traceReadFailed.store(false);
    // Set before the thread exists. Set afterwards, it could overwrite the false of a worker that
    // had already finished and block every later start.
    traceRunning.store(true);
    try {
        // The job is moved into the thread's own storage, so the reference TraceAnalysisThread
        // receives outlives this function.
        bw.worker = std::thread(TraceAnalysisThread, std::move(job));
    } catch (const std::system_error& e) {
        traceRunning.store(false);
        LogLine("[Trace] could not start the trace analysis: %s\n", e.what());
        return false;
    }
    return true;
}
