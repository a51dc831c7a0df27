#pragma once

// What one export delivers, copied from the preferences and the project when the export starts
// and owned by the export thread from then on.
#include <string>
#include <vector>

struct ExportJobOptions {
    std::string outputFolder;
    std::string sessionName;
    bool formatAAF = false;
    bool formatWAV = false;
    bool wavMixdown = false;
    bool wavStems = false;
    bool wavTracks = false;
    bool wavClips = false;
    bool reverbStem = false;
    bool withHandles = true;
    float handleSeconds = -1.0f;  // -1: the full source
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    bool snapToFrames = false;
    bool aafMarkers = false;
    bool aafVolAuto = false;
    bool aafSourceChannels = false;
    bool aafMultichannelTracks = false;
    bool fillVirtual = true;
    float rangeStart = -1.0f;  // used only when 0 <= rangeStart < rangeEnd
    float rangeEnd = -1.0f;
    int sampleRate = 48000;
    float fps = 24.0f;
    float totalDuration = 0.0f;
    float startTC = 0.0f;
    bool dropFrame = false;
    std::vector<std::string> busNames;  // in the order of the layout's bus records
};

struct Layer;

// Runs the whole export on the export thread: refuses unreadable sources, fits the session to the
// bus declarations, writes the AAF and the WAV kinds (each its own transaction), the delivery
// report and the ledger prints. Reports through exportState's status text, sets exportFailed on
// failure and exportDone last.
void RunExportJob(const ExportJobOptions& options);

// Appends " - " (first) or ", ", then "<n> clip(s) <phrase>"; nothing for n <= 0.
void AppendClipCount(std::string& extras, int n, const char* phrase);
// True when the fitted list starts with the session's layers, uid for uid.
bool LayersAligned(const std::vector<Layer>& fittedLayers, const std::vector<Layer>& sessionLayers);
