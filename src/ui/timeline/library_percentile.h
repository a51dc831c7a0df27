#pragma once

// The rank of a weight among the file weights of the enabled libraries, for the weight colours
// of the timeline and the event list.
struct LibraryManager;

// A negative value, or one among fewer than 32 weights, comes back unchanged; otherwise the
// number of weights below it divided by the weight count - 1. Rebuilds the manager's sorted
// weight copy first when it is marked dirty. UI thread.
float LibraryValuePercentile(LibraryManager& manager, float value);
