#pragma once

#include <cstdint>

// The right-click menu of events ("##tlEventCtx" on the timeline, "##eventCtx" in the events tab),
// drawn every frame by its owner. True when a command changed the events or layers this frame.
bool DrawEventContextMenu(const char* popupId);
