#pragma once

// What one export delivers, copied from the preferences and the project when the export starts
// and owned by the export thread from then on.
#include <cstdint>
#include <memory>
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
    // The delivery preferences, taken with the project when the export starts.
    int32_t wavLayout = 0;
    int32_t wavLufsIndex = 0;
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    int32_t channelOrderFallback = 0;
    bool embedPrintToken = false;
    bool confidentialDelivery = false;
};

struct Layer;
struct MixEngine;
struct Project;

// Runs the whole export on the export thread: refuses unreadable sources, fits the session to the
// bus declarations, writes the AAF and the WAV kinds (each its own transaction), the delivery
// report and the ledger prints. Reports through exportState's status text, sets exportFailed on
// failure and exportDone last. The project and the voices are the export's own copies
// (TakeExportInputs) and the options carry the delivery preferences: the job reads neither the
// live project, the live voices nor the preferences, which the UI thread goes on editing.
void RunExportJob(const ExportJobOptions& options, const Project& project, MixEngine& voices);
// On the UI thread: the options with the preferences taken and the job run on copies of the open
// project and its voices, here and now.
void RunExportJob(const ExportJobOptions& options);

// What an export works on, taken on the UI thread as it starts.
struct ExportJobInputs {
    std::shared_ptr<const Project> project;  // CopyProjectForJob
    std::shared_ptr<MixEngine> voices;       // CopyVoicesForJob over the project's copy
};
// On the UI thread: the delivery preferences into options, and the copies of the open project and
// of the live voices the export reads instead of them.
ExportJobInputs TakeExportInputs(ExportJobOptions& options);
// On the UI thread, when an export starts: the delivery preferences into the options, and the
// voices linked to the layers' current positions (the copy's positions too).
void TakeExportPreferences(ExportJobOptions& options);

// Test hook: called on the export's thread before it reads anything (slows a running export).
extern void (*exportJobStartHook)();

// Appends " - " (first) or ", ", then "<n> clip(s) <phrase>"; nothing for n <= 0.
void AppendClipCount(std::string& extras, int n, const char* phrase);
// True when the fitted list starts with the session's layers, uid for uid.
bool LayersAligned(const std::vector<Layer>& fittedLayers, const std::vector<Layer>& sessionLayers);
