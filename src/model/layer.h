#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One placed sound: a section of one source file built for one event, placed on a lane of a
// bus, with its gains, fades, gain curves and processing settings. Logs call layers "blocks".

// One chunk of a fill layer's source, in sample frames of the source.
struct FillChunk {
    int32_t s = 0;  // start frame
    int32_t l = 0;  // length in frames
    int32_t x = 0;  // crossfade length in frames, 0..l
    bool operator==(const FillChunk&) const = default;
};

// A further source of an Alloy layer; an empty path means the layer has no such source.
struct LayerSourceRef {
    std::string filepath;
    std::string fileId;
    float offset = 0.0f;
    float duration = 0.0f;
    std::string name;
    bool operator==(const LayerSourceRef&) const = default;
};

// One earlier sound of the layer, as it was when it was replaced.
struct LayerCandidate {
    std::string name;
    std::string filepath;
    std::string fileId;
    float sourceOffset = 0.0f;
    float sourceDuration = 0.0f;
    float fadeIn = 0.01f;
    float fadeOut = 0.05f;
    float audioSyncOffset = 0.0f;
    float srcW = -1.0f;
    bool operator==(const LayerCandidate&) const = default;
};

constexpr int kMaxLayerCandidates = 20;

// Process-wide uid counter; the first layer of a run gets 1 and 0 is never handed out.
extern std::atomic<uint32_t> NextLayerUid;
uint32_t DrawLayerUid();

// Everything of a layer except where it sits (its event index, bus, lane and track). The
// placement changes whenever events before it are deleted or the tracks are repacked; keeping
// it apart lets undo snapshots share the (large) rest of a layer across such edits.
struct LayerContent {
    uint32_t uid = DrawLayerUid();
    std::string name;
    std::string filepath;
    std::string fileId;
    float sourceOffset = 0.0f;
    float sourceDuration = 0.0f;
    float startTime = 0.0f;
    float duration = 0.0f;
    float weight = 0.0f;
    float auxValues[5] = {};
    int32_t procMode = 0;  // 0 plain section, 1 fill, 3 Alloy
    float fadeIn = 0.01f;
    float fadeOut = 0.05f;
    float auxFactor = 0.3f;
    float audioSyncOffset = 0.0f;
    uint8_t transient = 0;
    uint8_t xfadeOut = 0;
    int16_t packRow = -1;  // pinned packing row, -1 lets the packing choose
    int32_t fmt = 0;       // 0 mono, 1 stereo, 2 5.1, 3 7.1
    int32_t srcFmt = -1;
    uint8_t muted = 0;
    uint8_t auxFlag1 = 0;
    uint8_t auxFlag2 = 0;
    uint8_t foldRole = 0;     // delivery fit: 0 none, 1 folded into a comp, 2 fold comp, 3 not delivered
    int32_t compIndex = -1;   // delivery fit: the comp layer a folded layer belongs to
    int32_t auxIndex = -1;
    uint8_t foldPin = 0;
    int32_t foldTarget = -1;
    float srcW = -1.0f;
    uint8_t support = 0;
    float layerGain = 1.0f;
    float userVolume = 1.0f;
    float normGain = 1.0f;
    float fillGain[128] = {};
    uint8_t hasFillGain = 0;
    float deconGain[32] = {};
    uint8_t hasDeconGain = 0;
    float densityGain[32] = {};
    uint8_t hasDensityGain = 0;
    float clearanceGain[32] = {};
    uint8_t hasClearanceGain = 0;
    float deconOffset = 0.0f;
    float intGain[256] = {};
    uint8_t hasIntGain = 0;
    float eqGains[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t hasEqGains = 0;
    float pitchShift = 0.0f;
    float pitchVarShift = 0.0f;
    float pitchConfidence = 0.0f;
    uint8_t fillLoop = 0;
    std::vector<FillChunk> fillChunks;
    LayerSourceRef alloyMid;
    LayerSourceRef alloyHigh;
    LayerSourceRef alloyEnv;
    float alloyBandTable1[32] = {};
    float alloyBandTable2[32] = {};
    uint8_t hasAlloyBandTables = 0;
    float alloyMorph = 1.0f;
    int32_t alloyAlgo = 2;
    float alloyTransferDepth = 0.2f;
    float alloyAttackGraft = 0.03f;
    float alloyMicroPitch = 0.03f;
    int32_t alloyFilterBands = 10;
    std::vector<LayerCandidate> candidates;  // oldest first, at most kMaxLayerCandidates
    int32_t candidateIdx = -1;

    bool operator==(const LayerContent&) const = default;
};

struct Layer : LayerContent {
    int32_t eventIdx = 0;    // index of the owning event; negative or past the end: orphan
    int32_t track = -1;      // absolute output track, -1 while not placed
    int32_t group = 0;       // index of the bus in the layout's bus array (not an id)
    int32_t groupTrack = 0;  // lane within the bus

    bool operator==(const Layer&) const = default;
};

// Whether the inspector's "Previous sound" and "Next sound" steps are possible.
bool LayerHasPrevCandidate(const Layer& layer);
bool LayerHasNextCandidate(const Layer& layer);
