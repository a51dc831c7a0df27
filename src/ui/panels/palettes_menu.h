#pragma once

// The palette filter button: an icon button whose popup edits a library filter text (empty:
// every library; "~none~": none; else library names joined by ",").
#include <cstddef>

struct LibraryManager;

// True when the filter text changed this frame. A right click on the button empties it.
bool DrawPalettesMenu(const char* id, char* filter, size_t size, LibraryManager& manager, float buttonSize, int idBase);
