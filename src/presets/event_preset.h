#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A recipe: an event's sound design without its place on the timeline; also the body of one
// event of a chain.
struct EventPreset {
    char name[64] = {};
    char keywords[256] = {};
    int32_t shape = 1;  // Bloom
    int32_t intensityMode = 0;
    float duration = 2.0f;
    float syncOffset = 0.0f;
    float spread = 0.3f;
    float weightCenter = 0.5f;
    float intensityScale = 1.0f;
    float weightOffset = 0.0f;
    uint8_t weightAny = 0;
    float alloyMorph = 1.0f;
    float pitchVariation = 0.0f;
    float reverbSend = -1.0f;
    float gain = 1.0f;
    int32_t fillLayers = 0;
    int32_t groupOverride = -1;
    int8_t fmtOverride = -1;
    char pinnedFile[512] = {};
    std::string pinnedFileId;
    char libFilter[512] = {};
    std::vector<std::string> pinnedFiles;
    std::vector<std::string> pinnedFileIds;
    std::vector<uint8_t> bedLayerLoop;
    std::vector<float> bedLayerWeight;
    float clipSourceOffset = 0.0f;
    float clipSourceDuration = 0.0f;
    float clipFadeIn = -1.0f;
    float clipFadeOut = -1.0f;
    float clipPitchRate = 1.0f;
    uint8_t clipReverse = 0;
    float clipWeight = -1.0f;
    float weight[256] = {};
    float intensity[256] = {};
    std::string path;
};
