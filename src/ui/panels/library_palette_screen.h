#pragma once

// The library tab's save-palette screen: every sound the project uses, grouped by the recipe or
// preset that placed its event, ticked and saved as one palette named after its groups.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct LibraryManager;
struct LibraryPanelState;
struct LibraryRowsState;
struct Project;

struct PaletteGroups {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> files;
    std::vector<int32_t> counts;
    std::vector<bool> checked;
};

extern PaletteGroups paletteGroups;

// One collection's memory: paths taken and the group of each name.
struct PaletteCollection {
    PaletteGroups* groups = nullptr;
    const Project* project = nullptr;
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, size_t> groupOf;
};

// Adds a path to the group of its event's preset ("Unassigned" without one); empty and repeated
// paths are ignored.
void AddPaletteCandidate(PaletteCollection& collection, const std::string& path, int eventIndex);

// Collects the project's layer sources and pinned files into groups and names the group without
// a preset from its file names. True when any group holds files.
bool CollectPaletteGroups(PaletteGroups& groups, const Project& project);

// The name of the files without a preset: up to three vocabulary words of their file names by
// tally, joined by ", "; "Project Sounds" when none is found.
std::string NameUnassignedGroup(const std::vector<std::string>& paths);

// "", "A", "A + B", "A + 2 more".
std::string PaletteNameFromGroups(const std::vector<std::string>& names);

// The number of files of the checked groups.
int CheckedPaletteFiles(const PaletteGroups& groups);

// Saves the checked groups as a palette (refused while busy: the screen stays), opens the new
// palette's rename field and sets the panel notice.
void SaveCheckedPalette(LibraryManager& manager, PaletteGroups& groups, LibraryPanelState& panel, LibraryRowsState& rows,
                        const std::string& projectPath, bool busy, double now);

// The heading with Cancel and Save, and the group list (inside the list child).
void DrawPaletteScreenHeading(LibraryManager& manager, float W);
void DrawPaletteGroupList();
