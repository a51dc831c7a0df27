#pragma once

// The rank of a weight among the file weights of the enabled libraries, for the weight colours
// of the timeline, the event list and the material search.
#include <vector>

struct LibraryManager;

// The manager's sorted copy of the weights of every file of the enabled libraries, rebuilt
// first when the manager marks it dirty. UI thread.
const std::vector<float>& SortedLibraryWeights(LibraryManager& manager);

// A negative value, or one among fewer than 32 weights, comes back unchanged; otherwise the
// number of weights below it divided by the weight count - 1. UI thread.
float LibraryValuePercentile(LibraryManager& manager, float value);
