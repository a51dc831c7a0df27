#pragma once

// The context menu of a library row ("##libctx"): project toggle, rename, rescans, relink, reveal,
// channel layout, multi-mono grouping and a two-step removal that is carried out after the list.
#include <string>

struct AppState;
struct LibraryManager;
struct LibraryRowsState;
struct Project;

// Draws the menu of that library when its popup is open (inside the row's id scope).
void DrawLibraryRowMenu(LibraryManager& manager, LibraryRowsState& state, int index);

// After every row: a menu closed this frame cancels a pending confirmation, and a confirmed
// removal is carried out (refused with a status message while busy work runs).
void FinishLibraryRowMenus(LibraryManager& manager, LibraryRowsState& state, AppState& app, bool busy);

// The folder text without any trailing "/" (all of them: "///" gives "").
std::string WithoutTrailingSlashes(std::string folder);

// Opens the rename field of the library with its name (cut at a character boundary).
void BeginLibraryRename(const LibraryManager& manager, LibraryRowsState& state, int index);

// Removes the library and shifts the selection, anchor and rename field past it.
void RemoveLibraryFromRows(LibraryManager& manager, LibraryRowsState& state, int index);

// Sets how the library's multichannel files are read; writes its index, rebuilds the
// interpretation map and asks for a render cache rebuild. False when the value was already set.
bool SetLibraryChannelLayout(LibraryManager& manager, AppState& app, int index, int interpretation);

// Switches the library's multi-mono grouping off (every file ungrouped) or back on (regrouped),
// writes its index and marks the libraries changed.
void SetLibraryGroupingDisabled(LibraryManager& manager, int index, bool disabled);

// When path lies inside oldFolder and the same file under newFolder can be opened for reading,
// path moves there. True when it did.
bool RebasePathIfExists(const std::string& oldFolder, const std::string& newFolder, std::string& path);

// Relinks a moved library to newFolder and moves the project's layer paths along (the project
// becomes dirty when any did). The manager's message goes to the status line for 8 s.
bool RelinkLibraryAndLayers(LibraryManager& manager, AppState& app, Project& project, int index,
                            const std::string& newFolder, bool busy);
