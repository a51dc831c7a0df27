#pragma once

// Turning traced items (picture events and imported markers) into timeline events: the list the
// trace tab counts, the Import button's import and the import of the items selected on the
// timeline. UI thread; every added event goes in under the mix engine lock.
#include <cstdint>
#include <string>
#include <vector>

struct AppState;
struct Project;
struct TraceAnalysis;

struct TracedItem {
    int32_t kind = 0;   // 0 picture event, 1 marker
    int32_t index = 0;  // into the trace result's events or the imported markers
    float time = 0.0f;
};

// A picture result exists and no read is writing one (the worker owns the result until it
// clears traceRunning).
bool TraceResultReady(const AppState& state);

// The items the tab lists, by time: picture events on the right side of the line unless the
// markers alone are shown, and every marker unless the picture alone is shown.
std::vector<TracedItem> CollectTracedItems(const AppState& state);
// How many of them are accepted or included.
int32_t CountImportable(const AppState& state, const std::vector<TracedItem>& items);

// "Picture: Import %d" with the number of distinct "Picture:" folders of the project + 1.
std::string NextPictureFolderName(const Project& project);
// "Markers", or "Markers: " and the session file's name without its last extension.
std::string MarkerFolderName(const std::string& markersPath);

// The Import button: one undo step; the picture events and the markers the filter shows (within
// the work area when one is set), the pending scenes when markers are shown, then the project
// grows to its events and the remembered view is forgotten. The chosen recipe's keywords are
// used once.
void ImportTracedItems(AppState& state, Project& project);
// The import of the items selected on the timeline, whatever the filter and the work area.
void ImportSelectedTracedItems(AppState& state, Project& project);
