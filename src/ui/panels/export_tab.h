#pragma once

// The export tab: the delivery options (AAF session, WAV bounces, wet stem), the gates of the
// Export button, and the start of the export on a thread of its own.
#include <cstddef>
#include <string>

#include "imgui.h"
#include "ui/panels/ui_layout.h"

struct AppState;
struct Project;
struct ExportJobOptions;

void DrawExportTab(ImDrawList* drawList, const UILayout& layout);

// The work area counts when both ends are set and it is not empty.
bool ExportWorkAreaSet(float in, float out);

// Every option of one export from the preferences, the project and the chosen destination.
ExportJobOptions MakeExportJobOptions(const AppState& app, const Project& project, const std::string& chosenPath);

// What the Export button needs besides the chosen formats.
struct ExportGates {
    bool hasLayers = false;
    bool saveDialog = false;
    bool voicesReady = false;
    bool exporting = false;
};
bool ExportButtonEnabled(const AppState& app, const ExportGates& gates);
// " Export AAF + WAV", " Export AAF", " Export WAV", " Export", " Exporting…" after the icon.
std::string ExportButtonLabel(const AppState& app, bool exporting);

// "Channels: L R C LFE Ls Rs" for a WAV layout other than Stereo; empty for Stereo.
std::string ExportChannelLine(int layout);

// Sets the export running and starts the job on the export thread (8 MB stack). A thread that
// cannot be created is reported as a thread failure, so the export watch ends the export as failed.
bool StartExportThread(const ExportJobOptions& options, size_t stackBytes);
bool StartExportThread(const ExportJobOptions& options);

// The completion callback: "Export failed" or "Export complete" on the status line for 5 s.
void ReportExportOutcome();
