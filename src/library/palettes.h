#pragma once
// Palettes (hand-picked sets of sounds kept as libraries without a folder), unique library names,
// renaming a library together with its index file, and the edit of comma-separated library lists
// that follows a rename. UI thread only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct LibraryManager;

// Builds a palette of the existing files among paths (files a library knows are copied, others
// analysed) and appends it. Returns the number of files in it; 0 adds nothing. An empty name takes
// the source folder's stem + " Palette", else "Palette". A failed index write is reported (log, index
// notice and message when given); the palette stays in memory.
int SavePalette(LibraryManager& manager, const std::vector<std::string>& paths, const std::string& sourceFolder,
                const std::string& name, std::string* message = nullptr);

// The request made safe as a file name ("Palette" when nothing is left), made unique.
std::string UniquePaletteName(LibraryManager& manager, const std::string& request);

// Renames a library and moves its index (and checkpoint); the old name joins previousNames.
// True when the name changed; message (cleared first) gets a text for the user.
bool RenameLibrary(LibraryManager& manager, int index, const std::string& newName, std::string& message);

// In a comma-separated list held in a buffer of the given capacity, replaces every entry equal to
// oldName (after trimming spaces) by newName; spacing is normalised ("Hits, Foley ,Booms" ->
// "Hits,Foley 2,Booms").
void ReplaceNameInList(char* list, size_t capacity, std::string_view oldName, std::string_view newName);
