#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One moment of the timeline that is to be sounded, and the shape vocabulary of events.

//-----------------------------------------------------------------------------
// Shapes
//-----------------------------------------------------------------------------

enum ShapeType : int32_t {
    ShapeType_Spot = 0,
    ShapeType_Bloom = 1,
    ShapeType_Contour = 2,
    ShapeType_Fill = 3,
    ShapeType_Scatter = 4,
    ShapeType_Clip = 5,
    ShapeType_Bed = 6,
    ShapeType_COUNT = 7,
};

// Indexed by a ShapeType value 0..6.
extern const char* const ShapeTypeNames[ShapeType_COUNT];
extern const float NewEventLength[ShapeType_COUNT];  // seconds, read when an event is created
extern const float NewEventSpread[ShapeType_COUNT];

// The name of a shape, "Spot" for a value outside 0..6.
const char* ShapeTypeName(int32_t shape);
// A Fill or a Bed always draws its intensity by hand (mode 2); other shapes keep the given mode.
// Applied where an event takes its shape (read, placed from a preset), never while it is drawn:
// a running render reads the events.
inline int32_t IntensityModeOfShape(int32_t shape, int32_t mode)
{
    return (shape == ShapeType_Fill || shape == ShapeType_Bed) ? 2 : mode;
}

//-----------------------------------------------------------------------------
// Event
//-----------------------------------------------------------------------------

constexpr int kCurvePoints = 256;  // point k lies at k * duration / 255 after the start

struct Event {
    // The creators (AddEvent, the JSON readers) set these six; the values here are the
    // JSON reader's defaults so that a forgotten field is at least a sane event.
    float time = 0.0f;
    float duration = 1.0f;
    float spread = 0.3f;
    float weightCenter = 0.3f;
    float intensityScale = 1.0f;
    float weightOffset = 0.0f;
    float syncOffset = 0.0f;
    int32_t shape = ShapeType_Spot;
    int32_t userShapeIdx = -1;
    uint8_t locked = 0;
    uint8_t muted = 0;
    int8_t fmtOverride = -1;      // track format code forced on the layers, -1 none
    uint8_t hero = 0;
    uint8_t weightAny = 0;
    float gain = 1.0f;
    uint8_t alloy = 0;
    float alloyMorph = 1.0f;
    float pitchVariation = 0.0f;
    int32_t scaleTuneOverride = 0;  // 0 follow project, 1 override, 2 off
    float reverbSend = -1.0f;       // negative: no event-specific send
    int32_t fillLayers = 0;
    int32_t groupOverride = -1;     // bus id, -1 routes to the shape's home bus
    uint8_t panManual = 0;
    uint8_t panWasManual = 0;       // never saved
    float panX = 0.0f;
    float panY = 1.0f;
    float panZ = 0.0f;
    int32_t sceneLink = -1;
    int32_t sceneCrossfade = 1;
    uint8_t sceneFill = 0;
    char keywords[256] = {};
    char pinnedFile[512] = {};
    std::string pinnedFileId;
    uint8_t hasPinnedFile = 0;
    uint8_t exactLayers = 0;
    // Parallel lists: entry i of each belongs to pinned file i (for a Bed, its bed layers).
    std::vector<std::string> pinnedFiles;
    std::vector<std::string> pinnedFileIds;
    std::vector<uint8_t> bedLayerLoop;
    std::vector<float> bedLayerWeight;  // 0..1, or -1 for the default weight
    float clipSourceOffset = 0.0f;
    float clipSourceDuration = 0.0f;
    float clipFadeIn = -1.0f;
    float clipFadeOut = -1.0f;
    float clipPitchRate = 1.0f;
    uint8_t clipReverse = 0;
    float clipWeight = -1.0f;
    std::vector<Event> bounceSource;  // the events a bounced clip was made from, kept whole
    char folder[64] = {};
    char libFilter[512] = {};
    char presetName[64] = {};
    int32_t intensityMode = 0;
    float weight[kCurvePoints] = {};
    float intensity[kCurvePoints] = {};
    float traceGain[kCurvePoints] = {};
    uint8_t hasTraceGain = 0;

    // noexcept(false) is what an out-of-line defaulted comparison has anyway; spelling it out
    // keeps clang 14 from evaluating an implicit exception specification through the recursive
    // bounce-source vector, which crashes that compiler.
    bool operator==(const Event& other) const noexcept(false);
};
