#pragma once

// What the events tab's list shows beside each event (its layer count and the spread of its
// layers' weights), and taking a sound off the project's banned list.
#include <cstdint>
#include <string>
#include <vector>

struct AppState;
struct Event;
struct Layer;
struct LibraryManager;
struct Project;

// Every frame before the list is drawn: orders the events by time into eventListOrder and, when
// the event count, the layer count or layerEditCount differ from the last computation, refills
// the per-event layer counts and weight summaries (the library rank of a layer's source weight,
// or its own weight when the source has none; up to five values: all of them, or those at 0,
// n/4, n/2, 3n/4 and n-1 of the sorted list). Muted layers count but give no value.
void UpdateEventLayerSummaries(AppState& state, const std::vector<Event>& events, const std::vector<Layer>& layers,
                               LibraryManager& manager, uint32_t layerEditCount);

// Removes every banned entry equal to path, with the content id at the same position when the id
// list reaches that far.
void UnbanSound(Project& project, const std::string& path);
