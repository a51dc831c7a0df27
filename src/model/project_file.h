#pragma once

// The project file (".zkproj"): one JSON object holding the document, the video reference, the
// library folders, the export options, the work area, the scenes, the reverb and the trace
// analysis. Backups and recovery files have the same format. The file is written to a
// temporary that is renamed over the target, so a failed or interrupted save leaves the
// previous file whole.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "model/path_remap.h"

struct Project;
struct ReverbSettings;
struct Scene;
struct TraceAnalysis;

// The format this program writes and reads in full.
inline constexpr int32_t kProjectFormatVersion = 10;
inline constexpr int32_t kProjectMinReaderVersion = 1;

// What the writer takes besides the document; the project commands fill it from the application
// state, the mix engine and the trace analysis.
struct ProjectSaveArgs {
    const Project* project = nullptr;
    const std::string* videoPath = nullptr;
    float videoStartTime = 0.0f;
    const std::vector<std::string>* libraryPaths = nullptr;
    const std::string* projectDescription = nullptr;
    int32_t projectSampleRate = 48000;
    uint8_t exportWithHandles = 1;
    float handleDuration = 1.0f;
    uint8_t handleFullSource = 0;
    float fadeInDuration = 0.01f;
    float fadeOutDuration = 0.05f;
    uint8_t snapToFrames = 0;
    uint8_t exportAAFMarkers = 0;
    uint8_t exportAAFVolAuto = 1;
    uint8_t exportFillVirtual = 1;
    uint8_t exportFormatAAF = 1;
    uint8_t exportFormatWAV = 1;
    uint8_t exportWavMixdown = 1;
    uint8_t exportWavStems = 0;
    uint8_t exportWavTracks = 0;
    uint8_t exportWavClips = 0;
    uint8_t exportReverbStem = 0;
    uint8_t exportAAFSourceChannels = 1;
    const ReverbSettings* reverb = nullptr;
    float workAreaIn = -1.0f;
    float workAreaOut = -1.0f;
    const std::vector<Scene>* scenes = nullptr;
    const TraceAnalysis* traceAnalysis = nullptr;
    float opticalDetail = 0.35f;
    uint8_t traceKeepAbove = 1;
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    const std::set<std::string>* linkedGroups = nullptr;
    float masterGain = 1.0f;
    float refGain = 1.0f;
    float groupGains[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t collectAudio = 0;  // copy the sources into "Audio/" and write those paths
};

// The whole text of the file (LF line ends; the file holds CR LF), with paths through the table.
std::string BuildProjectText(const ProjectSaveArgs& args, const std::string& projectFolder,
                             const PathRemapTable& table);

// Writes the text (each "\n" stored as "\r\n") to a new temporary beside target, left open for
// CommitTempFile; false when it could not be written completely (no temporary is left then).
bool WriteProjectTemp(const std::string& target, const std::string& text, TempFile& temp);

// Writes the file at path (which already ends in ".zkproj"); true when the file is in place.
// Collects audio first when asked. On failure the previous file stays, the sounds this save
// collected are removed again, and failureReason (when given) says why ("No space left on device").
// collection (when given) receives what the collection did; a file written while some sources could
// not be collected (collection->notCollected) names those sources where they are, outside its folder.
struct CollectedAudio;
bool WriteProjectFile(const std::string& path, const ProjectSaveArgs& args, std::string* failureReason = nullptr,
                      CollectedAudio* collection = nullptr);
