#pragma once
// Support layers: a Spot or Scatter event whose weight curve reaches lower or higher than its
// layers' sources sounds thin at that end; the build adds one or two sounds chosen for the missing
// weight, placed like the event's longest layer.

#include <cstdint>
#include <vector>

struct Project;
struct SoundLibrary;

// Appends the support layers of the events the pass built: eventIndex >= 0 that event (locked or
// not), -1 every unlocked event, and within a range only those the range build rebuilt. Runs on
// the pass's thread; takes the layers lock only to append.
void AddSupportLayers(Project& project, const std::vector<SoundLibrary>& libraries, int32_t eventIndex,
                      float rangeStart, float rangeEnd);
