#pragma once

#include <cstdint>

struct Project;

// Builds the one layer of a Clip event from its pinned file (a missing file gives a layer named
// "[Missing] ..."). False, changing nothing, for an invalid index, another shape or no file.
bool BuildClipEvent(Project& project, int32_t eventIndex);
// Rebuilds the layers of a Bed event from its pinned files. False for any other event.
bool RebuildEventLayers(Project& project, int32_t eventIndex);
