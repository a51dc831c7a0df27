#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Event;

// A recipe: an event's sound design without its place on the timeline; also the body of one
// event of a chain. Text fields are always zero-terminated; copies into them are cut to fit.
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
    float gain = 1.0f;  // carried by chain events only
    int32_t fillLayers = 0;
    int32_t groupOverride = -1;
    int8_t fmtOverride = -1;
    char pinnedFile[512] = {};  // full path in memory, file name only in the files
    std::string pinnedFileId;
    char libFilter[512] = {};
    std::vector<std::string> pinnedFiles;
    std::vector<std::string> pinnedFileIds;  // index-parallel to pinnedFiles; entries may be empty
    std::vector<uint8_t> bedLayerLoop;
    std::vector<float> bedLayerWeight;  // 0..1, or -1 for not set
    float clipSourceOffset = 0.0f;
    float clipSourceDuration = 0.0f;
    float clipFadeIn = -1.0f;
    float clipFadeOut = -1.0f;
    float clipPitchRate = 1.0f;
    uint8_t clipReverse = 0;
    float clipWeight = -1.0f;
    float weight[256] = {};
    float intensity[256] = {};
    std::string path;  // the file the record was read from
};

// One event of a chain. The body's name, path and syncOffset stay empty and 0: the chain's own
// syncOffset carries the sync point; weightAny is held both here and in the body.
struct ChainEvent {
    EventPreset body;
    float relTime = 0.0f;  // seconds after the start of the group
    float syncOffset = 0.0f;
    uint8_t hero = 0;
    uint8_t alloy = 0;
    uint8_t weightAny = 0;
};

// A saved group of events.
struct ChainPreset {
    char name[64] = {};
    std::vector<ChainEvent> events;  // in the order they were saved
    std::string path;
};

// A recipe of the event (name and path empty; gain stays 1.0). The Clip file and region come
// along only for a Clip that names a file.
EventPreset RecipeFromEvent(const Event& event);
// A chain event of the event, timed from groupStart (the earliest time of the group).
ChainEvent ChainEventFromGroupEvent(const Event& event, float groupStart);
// The file ids the record pins: pinnedFileId first when set, then every non-empty pinnedFileIds
// entry in order (duplicates kept).
std::vector<std::string> PresetFileIds(const EventPreset& preset);
