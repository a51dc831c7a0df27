#pragma once
// Keeping silence silent: the gaps the user left between events, and the layers whose tails run
// into them, shortened or muted.

#include <cstdint>
#include <map>
#include <vector>

struct Layer;
struct Project;

// Cuts every unmuted layer whose tail reaches into a gap between the (merged) event spans at the
// gap's start; a layer that would keep less than 0.05 s is muted instead. Takes no lock.
void CollectEventIntervals(Project& project);

// The earliest start among the layers listed for the event; 1e30 when it has none (an event with
// no entry gets an empty one).
float MinLayerField(std::map<int32_t, std::vector<int32_t>>& layersByEvent, const std::vector<Layer>& layers,
                    int32_t eventIdx);
