#pragma once
// The AAF session export: one mono 24-bit broadcast WAV per clip channel in "<session>/Audio
// Files", the AAF file "<session>/<session>.aaf" beside it, and a rollback of its own that removes
// the essence and new folders again when the export fails. Export thread.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/layer.h"

struct MixEngine;
struct MixVoice;
struct ReverbSettings;
struct Event;
struct UserShape;
struct ExportedFile;

// A delivered track declared by the delivery's layout.
struct AafDeclaredTrack {
    int32_t format = 0;  // 0 mono, 1 stereo, 2 5.1, 3 7.1
    std::string name;
};

struct AafExportInputs {
    std::string outputFolder;
    const std::vector<Layer>* layers = nullptr;  // the fit's layer list; layer indices refer to it
    const MixEngine* mix = nullptr;
    bool voicesInStep = true;  // the engine's voices follow the layer list
    int32_t sampleRate = 48000;
    std::vector<std::string> busNames;
    bool exportWithHandles = true;
    float handleSeconds = 2.0f;  // negative: the whole source
    bool snapToFrames = false;
    float frameRate = 24.0f;
    const std::vector<Event>* events = nullptr;
    const std::vector<UserShape>* userShapes = nullptr;
    bool exportMarkers = false;
    float startTimecodeSeconds = 0.0f;
    bool exportVolumeAutomation = false;
    float rangeStart = -1.0f, rangeEnd = -1.0f;
    bool exportReverbStem = false;
    const ReverbSettings* reverb = nullptr;
    float totalDuration = 0.0f;
    bool exportFillVirtual = true;
    std::string sessionName;
    const std::vector<std::string>* eventIxml = nullptr;
    std::vector<ExportedFile>* writtenFiles = nullptr;
    std::string appVersion;
    const std::vector<MixVoice>* foldComps = nullptr;
    const std::map<int32_t, std::string>* layerIxml = nullptr;
    std::map<int32_t, AafDeclaredTrack> declaredTracks;  // output track -> declared format
    bool multichannelTracks = false;
    float spatialAmount = 0.0f;
    bool exportSourceChannels = false;  // essence keeps each source's own channels
    int channelOrderFallback = 0;       // how unmapped multichannel sources are read  // the live spatial amount, for clips spread into declared tracks
    bool dropFrame = false;
};

// (tagged base name, layer index) per delivered clip of the last AAF export.
extern std::vector<std::pair<std::string, int32_t>> DeliveredClipNames;

// True when the AAF file was written; else the export's failure reason says why.
bool ExportAAF(const AafExportInputs& in);

// The file name of one essence file: track label, layer index, "src_" for a whole-source fill
// file (kind 1), the layer's name with the print token and time tag, and the suffix.
std::string EssenceFileName(const Layer& layer, int32_t layerIndex, const std::vector<std::string>& busNames,
                            const std::string& printToken, int kind, const std::string& suffix);
