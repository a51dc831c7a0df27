#pragma once

// The palettes button of the events tab: a popup of checkboxes, one per usable library, that
// edits an event's library filter (empty: every library; "~none~": none; otherwise library names
// joined by ",").
#include <cstddef>
#include <string>
#include <vector>

struct LibraryManager;
struct SoundLibrary;

// The libraries the menu lists: enabled and with their folder present.
bool PaletteListed(const SoundLibrary& library);
// Whether the filter checks the library's box: an empty filter checks all, "~none~" none.
bool PaletteChecked(const char* filter, const std::string& name);
// "Name  (999)", "Name  (1.5k)" from 1000 files on.
std::string PaletteCheckboxLabel(const std::string& name, int fileCount);
// The filter after the box of listed[toggled] was set to nowChecked: the listed names that stay
// included, in order; every one or none of them gives the empty filter.
std::string ToggledPaletteFilter(const char* filter, const std::vector<std::string>& listed, size_t toggled,
                                 bool nowChecked);
// Stores a rebuilt filter in a buffer of size bytes. A text too long keeps the whole names that
// fit: a name cut short could name another library.
void StorePaletteFilter(char* buffer, size_t size, const std::string& text);

// The button and its popup. A buttonSize of 0 or less gives a small text-aligned button, above 0 a
// square. Each checkbox's GUI id is idBase + the library index. True when the filter changed.
bool DrawPalettesMenu(const char* id, char* filter, size_t size, LibraryManager& manager, float buttonSize, int idBase);
