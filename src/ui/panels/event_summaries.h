#pragma once

// What the events tab's list shows beside each event (its layer count and the spread of its
// layers' weights) and which layers its rows list, and taking a sound off the project's banned
// list.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct AppState;
struct Event;
struct Layer;
struct LibraryManager;
struct Project;

// Every frame before the list is drawn. Keeps eventListOrder the events ordered by time; the
// events are walked once to see whether a time or a folder changed (eventListSignature), and
// the order is re-sorted only when it no longer holds. When the event count, the layer count or
// layerEditCount differ from summaryKey it refills, for every event, the layer count, the weight
// summary (the library rank of a layer's source weight, or its own weight when the source has
// none; up to five values: all of them, or those at 0, n/4, n/2, 3n/4 and n-1 of the sorted
// list; muted layers count but give no value) and the event's layer indices. The layers are the
// project's and are read under its layers lock, tried without waiting: while a build holds it
// the lists of the last computation stay (sized to the events) and the next call tries again.
void UpdateEventLayerSummaries(AppState& state, const std::vector<Event>& events, const std::vector<Layer>& layers,
                               LibraryManager& manager, uint32_t layerEditCount);

// The change counter the events tab passes: it moves with every build, mute and layout change
// of the project and with the number of library weights the ranks are taken among.
uint32_t LayerEditCount(const Project& project, LibraryManager& manager);

// The layer indices of event e at the last computation, in layer order (empty when unknown).
// Indices can be stale while a build holds the layers: check them against the layers.
std::span<const int32_t> EventLayerIndices(const AppState& state, int32_t e);

// Removes every banned entry equal to path, with the content id at the same position when the id
// list reaches that far.
void UnbanSound(Project& project, const std::string& path);
