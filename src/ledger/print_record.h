#pragma once
// The print record: the JSON file that says, for one delivered file, who made it, when, from
// which project, settings, events, layers and sources, and what its audio hashes to. The same
// writer gives the shareable form that travels in a sidecar (no operator or machine, every path
// reduced to its file name). Also the settings snapshot of a print, the source rows of
// sources.tsv and the container-independent PCM hash of delivered audio.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/pcm_hash.h"  // FoldPcmSamples, the fold HashAudioPcm uses
#include "ledger/ledger_files.h"
#include "export/print_identity.h"

struct Event;
struct Layer;
struct JsonWriter;
struct TrackLayout;
struct ReverbSettings;
struct DeliveredAafClip;
struct Project;

// The settings behind a print. Points to the track layout and the reverb settings, so it is
// written while those live.
struct PrintJobSettings {
    int32_t scaleType = 0, scaleRoot = 0;
    int32_t pitchShiftProb = 0, freqShiftIntensity = 0, reverseProb = 0;
    bool normalizeLUFS = false;
    float maxEventDuration = 0.0f;
    int32_t alloyAlgorithm = 0;
    float alloyTransferDepth = 0.0f, alloyAttackGraft = 0.0f, alloyMicroPitch = 0.0f;
    int32_t alloyFilterBands = 0;
    float masterGain = 1.0f;
    float spatialAmount = 0.0f, spatialDiffuse = 0.0f;
    int32_t spatialTargetLayout = 0;
    const TrackLayout* trackLayout = nullptr;
    const ReverbSettings* reverb = nullptr;
    std::string deliveryTemplate, deliveryReport;
    int32_t sourceTracks = 0, deliveredTracks = 0, folds = 0, deferred = 0;
    std::vector<float> groupGains;
    std::vector<std::string> libraryRoots;
};

// One delivered file as the recorder describes it. The pointers are borrowed.
// The session part of a print's record (events, results, file references), written once for the
// prints of one export, which all record the same session: the full form, and the shareable form
// when a sidecar wants it (empty: written with each record).
struct PrintSessionText {
    std::string full;
    std::string shareable;
};

struct PrintFile {
    std::string operation;
    std::string outputPath;
    std::string outputName;
    int32_t sampleRate = 48000;
    int32_t bitDepth = 24;
    int32_t channels = 2;
    std::string channelLayout = "stereo";
    float startTC = 0.0f;
    float fps = 0.0f;
    float durationSec = 0.0f;
    int64_t frames = 0;
    std::string parentPrintId;
    std::string projectName;
    std::string projectUuid;
    std::string projectPath;
    std::string videoPath;
    float videoStartTime = 0.0f;
    const std::vector<Event>* events = nullptr;
    const std::vector<Layer>* layers = nullptr;
    const std::vector<std::string>* extraFileIds = nullptr;
    const PrintJobSettings* settings = nullptr;
    const std::vector<DeliveredAafClip>* deliveredClips = nullptr;
    const uint64_t* pcmHash = nullptr;  // the PCM hash already taken of outputPath; null: read the file
    const PrintSessionText* sessionText = nullptr;  // events, layers and file ids as text; null: written here
};

// The record text in the full or the shareable form. outputHash 0 leaves "outputHash" out.
std::string WritePrintRecordJson(const PrintIdentity& identity, const PrintFile& file, const std::string& createdUTC,
                                 uint64_t outputHash, uint64_t outputSize, const std::string& pcmHash, bool shareable);
// The session part of the record text of file (the "events", "results" and "fileRefs" keys), in the
// full or the shareable form, as WritePrintRecordJson writes it.
std::string WritePrintSessionJson(const PrintFile& file, bool shareable);
// The key and the settings object.
void WritePrintSettingsJson(JsonWriter& w, const char* key, const PrintJobSettings& settings);
// The snapshot of the current project, live mixer, preferences, libraries and export summary.
void InitPrintJob(PrintJobSettings& settings);
// The same from the given project (an export's own copy).
void InitPrintJob(PrintJobSettings& settings, const Project& project);
// The operator written into full records.
std::string GetLedgerUser();

// The source rows of a print: every layer's file (and its Alloy sources), every event's pinned
// files; one row per (file id, part).
std::vector<LedgerSourceRow> CollectPrintSources(const std::vector<Layer>* layers, const std::vector<Event>* events,
                                                 const std::vector<std::string>& libraryRoots);
// Adds the pinned file ids of the events and, recursively, of the events they were bounced from.
void CollectEventPinnedFileIds(const std::vector<Event>& events, std::set<std::string>& ids);

// The 64-bit hash of the decoded samples, their frame count and channel count: the same for the
// same audio in any container or with any metadata; 0 when the file cannot be read or is empty.
uint64_t HashAudioPcm(const std::string& path);
