#pragma once
// The build pass: turns the events of a project into layers. Every build runs through BuildEvents:
// the build job and the full render, the recipe preview on its private project and the variations
// export. It never runs on the UI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "build/pass_helpers.h"

struct Event;
struct Layer;
struct LibraryFile;
struct Project;
struct SearchTerm;
struct SoundLibrary;

// The pinned files an event was built from when they differ from its list: a single pin moved into
// the list, or paths the file registry knows at a new location.
struct PinnedFilesChange {
    int32_t eventIndex = -1;
    std::vector<std::string> pinnedFiles;
};

// Builds the layers of one event (eventIndex >= 0, locked or not, plus any Clip or Bed event that
// has no layer yet) or of every unlocked event (-1), within [rangeStart, rangeEnd) when that range
// is not empty. With streamLayers the caller renders new layers between events: nothing is removed
// or reordered, and the layers lock is taken only where the vector changes. keepRenderCaches keeps
// the per-file section caches; variationSeed is mixed into the pass's random seed. The pass reads
// the events and never writes them while it builds: with pinChanges the events' new pinned lists
// are appended there for the UI thread to apply (the live project, whose events a save may read
// meanwhile); without, they are written into the events when the pass ends (a project of its own).
void BuildEvents(Project& project, const std::vector<SoundLibrary>& libraries, int32_t eventIndex, float rangeStart,
                 float rangeEnd, bool streamLayers, bool keepRenderCaches, uint32_t variationSeed,
                 std::vector<PinnedFilesChange>* pinChanges = nullptr);

// Writes the pinned lists a pass handed back into the events they name.
void ApplyPinnedFilesChanges(Project& project, const std::vector<PinnedFilesChange>& changes);

// Whole seconds since 1970 for the pass's seed; tests put a fixed clock here.
extern uint32_t (*buildSeedClock)();

// Whether the event's span meets [rangeStart, rangeEnd): the events a range build rebuilds.
bool EventOverlapsRange(const Event& event, float rangeStart, float rangeEnd);

// What a shape recipe receives for one event.
struct RecipeContext {
    Project& project;
    const Event& event;
    const std::vector<std::string>& pinnedFiles;  // the event's pins as this build takes them
    int32_t eventIndex = 0;
    float anchor = 0.0f;  // where the event's sound begins: time - syncOffset
    float syncPos = 0.5f;
    const std::vector<SearchTerm>& terms;
    int32_t bus = 0;
    const std::vector<const LibraryFile*>& candidates;
    int maxLayers = 8;
    int layerTarget = 3;
    int pinLayers = 0;
    float occupancy[5] = {};
    uint32_t& seed;
    std::vector<UsedSection>& eventSections;
    std::vector<UsedSection>& passSections;
};

// The most layers one event may append (pins, its recipe and support), reserved before it builds
// so that appends of a streaming pass never move the layer vector.
int EventLayerBound(const Event& event, int maxLayers, int layerTarget);

// Appends a finished layer under the layers lock, so that a reader holding the lock never sees the
// vector move or a layer half made.
void AppendBuiltLayer(Project& project, Layer&& layer);
// Stores the layer count as complete.
void PublishLayerCount(Project& project);
// The file's name, path, id, weight and band values into the layer.
void SetLayerSource(Layer& layer, const LibraryFile& file);
// The event list followed by the pass list, for the fitting's record of placed sections.
std::vector<UsedSection> JoinUsedSections(const RecipeContext& ctx);
