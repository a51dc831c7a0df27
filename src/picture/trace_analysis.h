#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The reading of the picture: per-frame measures, the curves derived from them and the events
// detected in them. The timeline, the trace tab and the project file read the result.

// One analysis frame: 19 values. Fields 0-13 are measured from the picture, 14-18 derived
// from the whole run. A frame that was never analysed stays all zero.
struct TraceFrame {
    float time = 0.0f;             // seconds from the video's first frame
    float brightness = 0.0f;       // mean Rec. 709 luma, 0..1
    float brightnessDelta = 0.0f;  // brightness minus the previous frame's
    float motion = 0.0f;           // camera-compensated frame difference
    float histogramDiff = 0.0f;    // colour-histogram change from the previous frame
    float colorTemp = 0.0f;        // -1..1, positive = red over blue
    float saturation = 0.0f;       // 0..1
    float cameraMotion = 0.0f;     // size of the global picture shift, 0..1
    float rawMotion = 0.0f;        // uncompensated frame difference (not saved)
    float foregroundMass = 0.0f;   // concentration of motion in few cells, 0..1
    float panX = 0.0f;             // motion centroid, -1 left .. 1 right
    float panY = 0.0f;             // motion centroid, -1 top .. 1 bottom
    float spatialSpread = 0.0f;    // spread of motion around its centroid, 0..1
    float localMotionPeak = 0.0f;  // strongest cell motion / 3
    float impact = 0.0f;           // sudden change (motion spike, flash, cut), 0..1
    float flow = 0.0f;             // smoothed normalised motion
    float composite = 0.0f;        // the activity curve events are found on
    float adaptiveThr = 0.0f;      // local detection threshold
    float accentThr = 0.0f;        // local accent threshold
};

enum TraceEventType : int32_t { TraceEvent_Spot = 0, TraceEvent_Cluster = 1, TraceEvent_Fill = 2 };

struct TraceEvent {
    float time = 0.0f;  // seconds from the video's first frame
    int32_t type = 0;   // TraceEventType
    float confidence = 0.0f;
    int32_t tier = 0;  // 0 primary; 1 background or merged run
    float suggestedDuration = 1.0f;
    int32_t suggestedShape = 0;  // ShapeType: 0 Spot, 1 Bloom, 3 Fill
    float intensity = 1.0f;
    float suggestedGain = 1.0f;
    float suggestedSyncOffset = 0.0f;
    float suggestedWeightCenter = 0.3f;
    float suggestedSpread = 0.3f;
    float intensityCurve[256] = {};
    uint8_t hasIntensityCurve = 0;
    char keywords[128] = {};
    char presetName[64] = {};
    uint8_t accepted = 1;
    int32_t peelLayer = 0;  // detection pass that found it, 0..3
    float visForeground = 0.0f;
    float visPanX = 0.0f;
    float visSpread = 0.0f;
    float visCameraMotion = 0.0f;
    float visBrightness = 0.0f;
    int32_t traceLayer = 0;  // 0 foreground ("FG"), 1 background ("BG")
    int32_t shotIndex = -1;
    float depthSalience = 1.0f;
    float sliceHeight = 1.0f;  // height on the drawn trace curve, 0..1
};

struct TraceAnalysis {
    uint8_t valid = 0;
    float durationSec = 0.0f;
    float analysisFps = 0.0f;
    int32_t numFrames = 0;
    float maxComposite = 0.0f;
    std::vector<TraceFrame> frames;  // frame i belongs to time i / analysisFps
    std::vector<TraceEvent> events;  // in time order
};

struct TraceParams {
    float sensitivity = 0.9f;
    float minEventGap = 0.25f;
    float adaptiveWindowSec = 4.0f;
};

// Trained weights the preferences may carry ("tm_*"); ignored while valid is 0.
struct TraceModel {
    uint8_t valid = 0;
    float w[5] = {};  // impact, flow, |brightness change|, histogram change, normalised motion
    float defaultCompositeMean = 0.0f;
    float weightBias = 0.0f;
    float spotDurScale = 1.0f;
    float sweepDurScale = 1.0f;
    float minGap = 0.0f;
};

// What the trace file says about its source.
struct TraceSourceInfo {
    std::string path;
    std::string appVersion;
    float sourceFps = 25.0f;
    float tcStartSec = 0.0f;
    uint8_t dropFrame = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The working state of one trace run: the result and what the next frame is compared with.
struct TraceState {
    std::atomic<int32_t> framesAnalysed{0};
    TraceAnalysis* analysis = nullptr;  // the result being filled (not owned)
    TraceModel model;
    std::vector<uint8_t> prevPixels;
    std::vector<float> prevHistogram;
    std::vector<float> prevColumnProfile;
    std::vector<float> prevRowProfile;
    int32_t prevWidth = 0;
    int32_t prevHeight = 0;
    TraceParams params;

    explicit TraceState(TraceAnalysis& result) : analysis(&result) {}
    TraceState(const TraceState&) = delete;
    TraceState& operator=(const TraceState&) = delete;
};

// Empties a result: not valid, no frames or events, duration and maxComposite 0.
void ResetTraceAnalysis(TraceAnalysis& t);
// Empties a result for a new read and sizes its frame table to trunc(duration x rate) + 2
// zeroed records. A negative or non-finite duration or rate counts as 0; the table never covers
// more than 24 hours.
void ResetTraceAnalysis(TraceAnalysis& t, float durationSec, float frameRate);
// Starts a run: the reset above, and forgets the previous frame.
void PrepareTraceAnalysis(TraceState& state, float durationSec, float analysisFps);
// adaptiveThr at time t, linear between the frames around t x analysisFps (index clamped);
// 0 without frames or rate.
float SampleTraceThreshold(const TraceAnalysis& t, float time);
// The same sampling of the composite curve, which the timeline draws.
float SampleTraceComposite(const TraceAnalysis& t, float time);
