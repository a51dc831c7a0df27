#pragma once

#include <cstdint>
#include <vector>

#include "picture/trace_analysis.h"

// Turns the measured frames of a run into the activity curves, shots, thresholds and events.
// On return events holds the detected events by time, numFrames the analysed frames, valid 1.
void AnalyzeTrace(TraceState& state, const TraceParams& params);

// The composite curve over [start, end] as 256 values scaled to 0..1 (0.5 everywhere when
// the stretch is flat).
void BuildTraceCurve(const TraceState& state, float start, float end, float* out, int32_t count);

// Robust statistics shared by the curves and the detection: the upper median, and
// sigma = 1.4826 x the median absolute deviation.
struct RobustStats {
    float median = 0.0f;
    float sigma = 0.0f;
};
RobustStats RobustMedianSigma(const float* values, size_t count, std::vector<float>& scratch);

// Shot boundaries from the histogram change: 0, each cut, then n.
std::vector<int32_t> FindShotBoundaries(const std::vector<TraceFrame>& frames);

// adaptiveThr = max(0.006, median + factor x sigma) of composite over the frame's window
// within its shot (0.05 for windows under 3 frames); with accent also accentThr (factor 1.6,
// floor 0.012).
void ComputeLocalThresholds(std::vector<TraceFrame>& frames, const std::vector<int32_t>& boundaries,
                            const TraceParams& params, float analysisFps, float factor, bool accent);

// The detection passes and the final stage; restores the saved curves at the end.
void DetectTraceEvents(TraceState& state, const TraceParams& params, const std::vector<float>& savedComposite,
                       const std::vector<float>& savedThreshold, float maxComp0);

// Final-stage steps, also run on their own by the tests: runs of five or more events of one
// type at regular gaps and even intensity become one Cluster (the events must be sorted by
// time); then every event gets its shot, its salience rank within its layer and its height
// on the drawn curve.
void MergeRegularRuns(const TraceState& state, std::vector<TraceEvent>& events);
void RankTraceEvents(TraceAnalysis& t);
