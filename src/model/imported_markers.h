#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Markers imported from a Pro Tools session text. The trace tab turns the included ones into
// events; markers named "scene, ..." become scenes of the project instead. Text fields are
// 0-terminated and cut at their size less one.

struct ImportedMarker {
    int32_t shape = 0;             // ShapeType of the event: 0 Spot, 1 Bloom
    float time = 0.0f;             // seconds on the session's timeline
    float duration = 3.0f;         // seconds the event is to last
    float band = 0.3f;             // where in the spectrum the sound sits (the event's weightCenter)
    float spread = -1.0f;          // below 0: unset
    float gain = -1.0f;            // below 0: unset
    float syncFraction = -1.0f;    // sync offset as a fraction of the duration; below 0: unset
    char keywords[128] = {};
    char name[128] = {};           // as written in the file
    char recipe[64] = {};          // a recipe to apply; empty for none
    bool include = true;           // to be turned into an event
};

struct ImportedScene {
    float time = 0.0f;
    char name[64] = {};
    char keywords[128] = {};
};

// The imported markers of the open project (one instance in AppState, main thread only); not
// saved with the project.
struct ImportedMarkers {
    std::vector<ImportedMarker> markers;  // in file order
    std::vector<ImportedScene> importedScenes;
    std::string importedMarkersPath;      // the session text they came from
};
