#pragma once

#include <atomic>
#include <string>

#include "picture/trace_analysis.h"

struct AppState;

// The trace run: extracts the video at the analysis rate, measures every frame, derives the
// curves and events, and writes the ".zktrace" file beside the project (or into the
// application data's "Traces" folder). Runs on the busy-work worker slot.

// What a read takes from the program when it starts (on the UI thread); the read works on this
// and on a result of its own, never on the program's trace.
struct TraceJob {
    float analysisFps = 10.0f;
    float durationSec = 0.0f;
    TraceModel model;
    std::string sessionPath;  // the video's file, read again to place changes on source frames
    int width = 0;
    int height = 0;
    std::string videoPath;    // for the ".zktrace" file; none written when empty
    std::string projectPath;
    float sourceFps = 25.0f;
    float tcStartSec = 0.0f;
    uint8_t dropFrame = 0;
    uint32_t generation = 0;  // traceReadGeneration when it started
};

// The thread body: traceRunBody on a result of its own inside the thread guard. A valid result
// of a read not stopped waits for TakeFinishedTraceRead; a run that leaves no result without
// being stopped raises traceReadFailed; then traceRunning false.
void TraceAnalysisThread(const TraceJob& job);
void RunTraceAnalysis(const TraceJob& job, TraceAnalysis& result);

// A sudden change (a flash, a cut) found between two analysis frames moves its Spot to the first
// source frame that shows it, read again from the video at path. Looks at cancel between Spots
// and between decoded frames, and stops when it is raised.
void PlaceChangesOnSourceFrames(TraceAnalysis& t, const std::string& path, int width, int height,
                                const std::atomic<bool>& cancel);

// At a frame start, on the UI thread: a finished read becomes the program's trace, unless it
// was stopped meanwhile (then it is dropped). True when one was taken.
bool TakeFinishedTraceRead(AppState& s);

// Extraction callbacks; the context is the job's TraceState.
void TraceFrameCallback(int frameIndex, float timeSeconds, const uint8_t* pixels, int width, int height, void* context);
float TraceProgressCallback(float fraction, void* context);

// Text before the last '/' or '\\'; "." when there is none.
std::string ParentFolderOf(const std::string& path);
// Text after the last '/' or '\\', cut before its last '.'.
std::string FileStemOf(const std::string& path);
// Where a run writes its file: beside the project, else in <app data>/Traces (created).
std::string TraceFilePathFor(const std::string& projectPath, const std::string& videoPath);

// Starts a run on the busy-work worker slot when a video is loaded, no result exists, no
// trace or busy work runs (the trace tab's automatic start). A previous worker is joined first.
// True when started; a thread that cannot be started leaves traceRunning clear, logs and
// returns false.
bool StartTraceAnalysis(float analysisFps);

// The work of a run (RunTraceAnalysis; tests script their own).
extern void (*traceRunBody)(const TraceJob& job, TraceAnalysis& result);
// The last run ended without a result and was not cancelled. Cleared by StartTraceAnalysis; the
// trace tab takes it.
extern std::atomic<bool> traceReadFailed;
