#pragma once

// What the event list shows of each event without walking the layers per row: the events in
// time order, each event's layer count and up to five weight swatches.
#include <cstdint>
#include <vector>

struct AppState;
struct Event;
struct Layer;
struct LibraryManager;

// Refills appState's eventDisplayOrder every call (re-sorted only when the order no longer holds)
// and, when the event count, the layer count or the change counter differ from the last call,
// eventLayerCount, eventSwatchCount and eventWeightSwatches. The layers are read under their
// lock, tried without waiting: while a build holds it the counts of the last call stay.
void RefreshEventListSummary(AppState& state, const std::vector<Event>& events, std::vector<Layer>& layers,
                             LibraryManager& manager, uint32_t muteGeneration);

// Up to five values of a sorted list: all of them, or those at 0, n/4, n/2, 3n/4 and n-1.
int32_t PickSwatchValues(const std::vector<float>& sorted, float out[5]);
