#pragma once
// Support layers: quiet low or bright companions the build adds under events that need them.

#include <cstdint>
#include <vector>

struct Project;
struct SoundLibrary;

// Appends the support layers of the events the pass built (eventIndex and range as BuildEvents
// has them). This form adds none.
void AddSupportLayers(Project& project, const std::vector<SoundLibrary>& libraries, int32_t eventIndex,
                      float rangeStart, float rangeEnd);
