#pragma once
#include <cstdint>
#include <vector>

// After events were removed or replaced: drops the mix voices of the listed events (event
// indexes as they were, eventCount events before the edit) and lets every remaining voice follow
// its layer to its event's new index. The render engine draws the new voices.
void RefreshEventVoices(const std::vector<int32_t>& eventIndices, int32_t eventCount);
