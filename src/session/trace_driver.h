#pragma once

#include <atomic>
#include <string>

#include "picture/trace_analysis.h"

// The trace run: extracts the video at the analysis rate, measures every frame, derives the
// curves and events, and writes the ".zktrace" file beside the project (or into the
// application data's "Traces" folder). Runs on the busy-work worker slot.

// The program's trace state, bound to the application state's TraceAnalysis.
TraceState& LiveTraceState();

// The thread body: traceRunBody inside the thread guard; a run that leaves no result without
// being cancelled raises traceReadFailed; then traceRunning false.
void TraceAnalysisThread(float analysisFps);
void RunTraceAnalysis(float analysisFps);

// Extraction callbacks; the context is the TraceState.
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
extern void (*traceRunBody)(float analysisFps);
// The last run ended without a result and was not cancelled. Cleared by StartTraceAnalysis; the
// trace tab takes it.
extern std::atomic<bool> traceReadFailed;
