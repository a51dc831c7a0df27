#pragma once
// The reconform plan: what matching a returned session against the delivered audio found, one
// entry per placed print and per remaining returned clip, with the counters and report lines
// the apply step logs. Also the small name, time and fingerprint helpers the plan builder and
// the audio comparison share.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interchange/returned_session.h"
#include "ledger/provenance_blocks.h"
#include "model/event.h"
#include "model/layer.h"

// What is known of the print behind a returned clip.
struct DeliveredProvenance {
    int32_t kind = 2;  // 0 print found, 1 recipe only, 2 nothing found, 3 no media path and no print
    bool reauthored = false;
    bool madeByAafExport = false;
    bool fromFileBlocks = false;
    float timeOffset = 0.0f;
    std::vector<Layer> layers;
    std::vector<Event> events;
    std::string printKey;
    std::string outputPath;
    std::map<std::string, std::vector<int32_t>> deliveredClips;
    std::vector<DeliveredBusRecord> busRecords;
    std::vector<int32_t> shapeHomeBusIds;
};

// How one returned clip lines up with its delivered file (positions in samples at rate).
struct ClipMatch {
    int32_t method = 0;  // 0 edges, 1 exact, 2 correlation, 3 reversed correlation
    bool audioMatched = false;
    double score = 0.0;
    int32_t rate = 48000;
    int64_t moveSamples = 0;
    int64_t printStartSamples = -1;
    std::string deliveredPath;
    int64_t deliveredOrigin = 0;
    int64_t returnedOrigin = 0;
    int64_t alignOffset = 0;
    int64_t returnedEnd = 0;
    int64_t deliveredSourceStart = 0;
    std::string note;
};

struct HostEditMeasure {
    double startSeconds = 0.0;
    double offsetSeconds = 0.0;
    double durationSeconds = 0.0;
    float headFadeSeconds = -1.0f;
    float tailFadeSeconds = -1.0f;
    int32_t pieceCount = 0;
};

struct LayerMove {
    int32_t layerIndex = -1;
    double moveSeconds = 0.0;
    bool audioMatched = false;
    double toleranceSeconds = 0.0;
    std::string trackName;
};

struct EventPlacement {
    int32_t eventIndex = 0;
    float moveSeconds = 0.0f;
    std::vector<std::string> layerPaths;  // empty: the whole event moves together
    std::string trackName;
};

struct ReconformPlanEntry {
    bool fromDeliveredPrint = false;
    std::vector<EventPlacement> eventPlacements;
    ImportedClip clip;
    DeliveredProvenance provenance;
    int32_t mergedClips = 0;
    double startSeconds = 0.0;
    double placeSeconds = 0.0;
    double sourceOffsetSeconds = 0.0;
    double durationSeconds = 0.0;
    float headFadeSeconds = -1.0f;
    float tailFadeSeconds = -1.0f;
    int32_t hostPieceCount = 0;
};

struct ReconformPlan {
    std::vector<ReconformPlanEntry> entries;
    int32_t kindCounts[4] = {0, 0, 0, 0};
    int32_t reauthoredEntries = 0;
    double startSeconds = 0.0;
    int32_t eventPlacementCount = 0;
    std::vector<std::string> notRestored;
    int32_t matchedExactly = 0;
    int32_t locatedByCorrelation = 0;
    int32_t fromClipEdges = 0;
    int32_t approximateLists = 0;
    int32_t hostPiecesAttached = 0;
    int32_t hostPiecesKept = 0;
    int32_t reverbStemsSkipped = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> clipReport;
    std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> trackGroups;  // (format, tracks)
    std::set<std::string> generatedTrackNames;
};

// "Sample accurate edit…", "Fade", "Fade 3": pieces a host application cut.
bool IsEditLabelName(const std::string& name);
// "Reverb", "Reverb.L", "Reverb.R" (before any ".wav").
bool IsReverbStemName(const std::string& name);
// What a returned clip name carries after its tagged stem (".L" of "Door.L.wav" or "Door.wav.R").
std::string ClipNameSuffix(const std::string& name, const std::string& stem);
// The bus a returned track belongs to: "FX 1", "FX 2" and "FX-3" give "FX".
std::string TrackGroupName(const std::string& trackName);
// Identity of a print without a print key (FNV-1a over shapes, times, durations and curves).
uint64_t EventsFingerprint(const std::vector<Event>& events);
int64_t RescaleSampleCount(int64_t samples, double sourceRate, int32_t rate);
// The timeline sample at which sample 0 of the clip's media lies.
int64_t ClipMediaOrigin(const ImportedClip& clip, int32_t rate);
