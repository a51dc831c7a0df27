#pragma once

#include <cstdint>
#include <vector>

// The reading of the picture: per-frame measures and the events detected in them.

struct TraceFrame {
    float time = 0.0f;
    float brightness = 0.0f;
    float value3 = 0.0f;
    float motion = 0.0f;
    float histogramDiff = 0.0f;
    float colorTemp = 0.0f;
    float saturation = 0.0f;
    float cameraMotion = 0.0f;
    float value9 = 0.0f;
    float foregroundMass = 0.0f;
    float panX = 0.0f;
    float panY = 0.0f;
    float spatialSpread = 0.0f;
    float localMotionPeak = 0.0f;
    float impact = 0.0f;
    float flow = 0.0f;
    float composite = 0.0f;
    float adaptiveThr = 0.0f;
    float accentThr = 0.0f;
};

struct TraceEvent {
    float time = 0.0f;
    int32_t type = 0;
    float confidence = 0.0f;
    int32_t tier = 0;
    float suggestedDuration = 0.0f;
    int32_t suggestedShape = 0;
    float intensity = 0.0f;
    float suggestedGain = 0.0f;
    float suggestedSyncOffset = 0.0f;
    float suggestedWeightCenter = 0.0f;
    float suggestedSpread = 0.0f;
    float intensityCurve[256] = {};
    uint8_t hasIntensityCurve = 0;
    char keywords[128] = {};
    char presetName[64] = {};
    uint8_t accepted = 0;
    int32_t peelLayer = 0;
    float visForeground = 0.0f;
    float visPanX = 0.0f;
    float visSpread = 0.0f;
    float visCameraMotion = 0.0f;
    float visBrightness = 0.0f;
    int32_t traceLayer = 0;
    int32_t shotIndex = 0;
    float depthSalience = 0.0f;
    float sliceHeight = 0.0f;
};

struct TraceAnalysis {
    uint8_t valid = 0;
    float duration = 0.0f;
    float analysisFps = 0.0f;
    int32_t frameCount = 0;
    float maxCompositeEnergy = 0.0f;
    float scaleA = 1.0f;
    float scaleB = 1.0f;
    std::vector<TraceFrame> frames;  // frame i belongs to time i / analysisFps
    std::vector<TraceEvent> events;
};
