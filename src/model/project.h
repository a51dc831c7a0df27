#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/reverb_settings.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/track_layout.h"
#include "picture/trace_analysis.h"

// The document: timing and generation settings, events, layers (with their lock), user
// shapes, the bus layout, banned sounds, scenes and the build's caches.

struct Scene {
    char name[64] = {};
    float inTime = 0.0f;
    float outTime = 0.0f;
    char keywords[128] = {};
    bool operator==(const Scene&) const = default;
};

struct UserShape {
    char name[64] = {};
    char keywords[256] = {};
    float defaultDuration = 2.0f;
    float spread = 0.3f;
    float weightCenter = 0.3f;
    float intensityScale = 1.0f;
    float weightOffset = 0.0f;
    float syncOffset = 0.0f;
    float weight[kCurvePoints];
    float intensity[kCurvePoints];

    UserShape();
    bool operator==(const UserShape&) const = default;
};

struct Project {
    float totalDuration = 30.0f;
    float fps = 24.0f;
    float startTC = 0.0f;
    uint8_t dropFrame = 0;
    float maxEventDuration = 30.0f;
    int32_t scaleType = 0;
    int32_t scaleRoot = 0;
    int32_t pitchShiftProb = 0;
    int32_t freqShiftIntensity = 0;
    int32_t reverseProb = 0;
    uint8_t normalizeLUFS = 1;
    uint8_t finePassEnabled = 1;
    uint8_t heroClearanceEnabled = 1;
    float heroClearanceDepth = 4.0f;
    float heroClearanceSpan = 0.25f;
    int32_t alloyAlgorithm = 2;
    float alloyTransferDepth = 0.2f;
    float alloyAttackGraft = 0.03f;
    float alloyMicroPitch = 0.03f;
    int32_t alloyFilterBands = 10;

    // No lock of its own: changed on the UI thread only, between LockMixEngine and
    // RelinkVoicesAndUnlock, because mix voices point into the events' intensity curves.
    std::vector<Event> events;
    std::vector<Layer> layers;
    std::recursive_mutex layersLock;  // guards layers
    int32_t panelValueA = 0;          // bookkeeping of the panels
    int32_t panelValueB = 0;
    uint64_t layoutHash = 0;          // hash of the last packed layout
    uint32_t layoutGeneration = 0;    // grows whenever layoutHash changes
    // Set by a build on its worker and read by the UI to offer what needs built sound.
    std::atomic<uint8_t> hasBuiltSound{0};
    uint32_t muteGeneration = 0;      // grows with every change of an event's or a layer's muted state
    // Layers that are complete: a build stores it after each event's layers, and readers on other
    // threads (renderer, UI) look no further while a streaming build appends.
    std::atomic<int32_t> stableLayerCount{0};
    std::atomic<uint32_t> buildGeneration{0};  // grows with every build and other change of the layers
    // Grows whenever an edit outside a build moves or resizes layers in place (the array and the
    // build's generation unchanged): what keeps layer times apart from the array follows it.
    std::atomic<uint32_t> layerTimeEdits{0};

    std::vector<UserShape> userShapes;
    TrackLayout trackLayout;
    std::vector<std::string> bannedFiles;
    std::vector<std::string> bannedFileIds;
    std::vector<Scene> scenes;

    // Build caches, neither saved nor undone.
    uint8_t weightAny = 0;  // the weightAny flag of the event being built: rank without a weight target
    uint32_t fillPickCount = 0;   // roulette picks of the Fill recipe
    uint8_t supportLayers = 1;    // the build adds support layers
    std::vector<std::string> profileSounds;
    uint8_t targetProfileValid = 0;
    float targetProfile[8] = {0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f};
    int32_t targetProfileCount = 0;
    const void* termScoreList = nullptr;
    uint64_t termScoreCount = 0;
    std::string termScoreQuery;
    std::vector<float> termScores;
    uint8_t termScoresValid = 0;
    uint32_t rankingGeneration = 0;  // new whenever the candidate lists may have changed; 0 = never

    Project() = default;
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;
};

// True when i indexes one of the project's events.
inline bool ValidEvent(const Project& project, int32_t i)
{
    return i >= 0 && i < (int32_t)project.events.size();
}

// The export options, gains, scenes and reverb of a project file.
struct ProjectExportSettings {
    uint8_t exportWithHandles = 1;
    float handleDuration = 1.0f;
    uint8_t handleFullSource = 0;
    float fadeInDuration = 0.01f;
    float fadeOutDuration = 0.05f;
    uint8_t snapToFrames = 1;
    uint8_t exportAAFMarkers = 0;
    uint8_t exportAAFVolAuto = 1;
    uint8_t exportFillVirtual = 0;
    uint8_t exportFormatAAF = 1;
    uint8_t exportFormatWAV = 1;
    uint8_t exportWavMixdown = 1;
    uint8_t exportWavStems = 0;
    uint8_t exportWavTracks = 0;
    uint8_t exportWavClips = 0;
    uint8_t exportReverbStem = 0;
    uint8_t exportAAFSourceChannels = 1;
    ReverbSettings reverb;
    float workAreaIn = -1.0f;
    float workAreaOut = -1.0f;
    std::vector<Scene> scenes;
    float masterGain = 1.0f;
    float refGain = 1.0f;
    float groupGains[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// What the project file loader hands to the project commands beside the Project itself.
struct ProjectLoadResult {
    uint8_t ok = 0;
    std::string error;
    std::string warning;
    std::string videoPath;
    float videoStartTime = 0.0f;
    std::vector<std::string> libraryPaths;
    std::vector<std::string> missingFiles;
    int32_t projectSampleRate = 48000;
    std::string projectDescription;
    // Copied whole into the trace analysis of the application state.
    TraceAnalysis optical;
    float opticalDetail = 0.35f;
    uint8_t traceKeepAbove = 1;
    float spatialAmount = -1.0f;   // negative: the file has none
    float spatialDiffuse = -1.0f;
    std::set<std::string> linkedGroups;
    ProjectExportSettings exportSettings;  // read from the same parse as the document
};

// The one document of the program.
extern Project activeProject;

// Refreshes what is derived from the layers after a project was opened or replaced: the post
// passes, the voices' start times, the group gains, and the play position at the playhead.
void RebuildDerivedState();
