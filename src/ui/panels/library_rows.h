#pragma once

// The library tab's list rows: one row per library and saved palette, in case-insensitive name
// order, with the enable checkbox, a five-bar spectral profile, the name (or its rename field),
// the file count and the words the files share; single, toggle and range selection by clicks on
// the row's background.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LibraryManager;
struct SoundLibrary;
struct AppState;
struct Project;
struct EventPreset;

// The rows' own state, kept across frames (UI thread only).
struct LibraryRowsState {
    std::vector<int32_t> selectedLibraries;  // library indices, in selection order, no repeats
    int32_t libraryAnchor = -1;              // the row range selection extends from; -1 none
    int32_t renamingLibrary = -1;            // the library whose name is being edited; -1 none
    char libraryRenameBuffer[128] = {};
    bool libraryRenaming = false;            // asks the rename field for keyboard focus
    bool itemHoveredLastFrame = false;       // a click on a row counts only when nothing was hovered
    int32_t pendingRemoveLibrary = -1;       // the row whose menu shows "Confirm remove?"
    bool menuOpenThisFrame = false;          // per frame: some row's menu was drawn
    int32_t removeAfterList = -1;            // per frame: the library confirmed for removal
};

extern LibraryRowsState libraryRows;

// Indices into manager.libraries sorted by name, ASCII letters folded, a prefix first.
std::vector<int> LibraryDisplayOrder(const LibraryManager& manager);

// "999 files", "1,000 files", "1,234,567 files".
std::string LibraryFileCountText(int count);

// Selects only the index and makes it the anchor; a negative index only becomes the anchor.
void SelectSingleLibrary(LibraryRowsState& state, int index);
// The rows from the anchor to the clicked one in display order; the anchor stays. Without an
// anchor in the list, SelectSingleLibrary.
void SelectLibraryRange(LibraryRowsState& state, int clicked, const std::vector<int>& displayOrder);
// Clicking a row's background: Shift extends from the anchor in display order (without an anchor
// in the list only this row is selected and anchored); Super (not Ctrl) toggles the row and
// anchors it; anything else selects only this row.
void ApplyLibraryRowClick(LibraryRowsState& state, int clicked, const std::vector<int>& displayOrder, bool shift,
                          bool super, bool ctrl);

// Sets the library's enabled flag; when it is one of several selected rows, every other selected
// library with a valid index takes the same value.
void SetLibraryEnabledFromRow(LibraryManager& manager, const LibraryRowsState& state, int index, bool enabled);

// Ends the rename field's edit: an empty text or the current name changes nothing; otherwise the
// library is renamed and the old name replaced in the library filter of every event and recipe.
// The manager's message goes to the status line for 6 s. Always closes the field.
void CommitLibraryRename(LibraryManager& manager, LibraryRowsState& state, AppState& app, Project& project,
                         std::vector<EventPreset>& recipes);

// The library's band energies averaged over its files and scaled so the strongest is 1 (all 0
// without files). Cached per library, recomputed only when its file list changes.
std::array<float, 5> LibraryBandProfile(const SoundLibrary& library);
// Drops the cached profiles (a library list replaced as a whole; tests).
void ClearLibraryBandProfiles();

// The colour of profile bar i (0..4) from the preferences' three weight colours, with that alpha.
uint32_t LibraryBarColor(const AppState& app, int bar, int alpha);

// Draws the rows at the cursor, rowWidth wide, for font size F; the cursor ends below the last.
void DrawLibraryRows(LibraryManager& manager, LibraryRowsState& state, float rowWidth, float fontSize);
