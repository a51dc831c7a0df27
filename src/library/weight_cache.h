#pragma once

// The sorted weights of every file of the enabled libraries, which the event list and the
// material search use to turn a weight into its rank among the library's sounds.
#include <cstddef>
#include <vector>

struct LibraryManager;

// Fewer weights than this: a weight is shown as it is, not as a rank.
inline constexpr size_t kMinWeightsForRank = 32;

// The manager's weight cache, rebuilt first when it is marked dirty.
const std::vector<float>& SortedLibraryWeights(LibraryManager& manager);

// The position of the first listed weight not below w, over the list's length minus 1 (0..1);
// w itself, clamped to 0..1, when the list holds fewer than kMinWeightsForRank weights.
float WeightRank(const std::vector<float>& sorted, float w);
