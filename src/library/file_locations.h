#pragma once
// How the file registry learns where moved sound files are now: passively from the list of pinned
// file locations ("file_locations.tsv", written by the recipe and chain side), and actively when the
// user relinks missing files one by one, all at once, by searching a folder, or moves a whole
// library to a new folder.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct FileRegistry;
struct LibraryManager;
struct Project;

struct PinnedLocation {
    std::string path;
    uint64_t fingerprint = 0;
    uint64_t size = 0;
};

// File id -> known location of a file pinned by a saved recipe or chain. UI thread only.
using PinnedLocations = std::map<std::string, PinnedLocation>;

// The one list of the process (created on first call).
PinnedLocations& GetFileLocations();
// AppDataFolder + "/file_locations.tsv"; empty when there is no application-data folder.
std::string FileLocationsPath();
// Start-up step "locations": reads the list into the map and registers every row.
void ReadFileLocations();
// The list's text: one "id TAB fingerprint hex TAB size TAB path" line per entry, in id order.
std::string FormatFileLocations(const PinnedLocations& locations);
// Reads one list file (rows: id TAB fingerprint hex TAB size TAB path); malformed rows are skipped.
void ReadFileLocationsFrom(const std::string& path);

// Records where every file the project names (by id) is now in the list and rewrites
// "file_locations.tsv" when anything changed. Run by every save while nothing is busy.
void RecordProjectFileLocations(const Project& project);

// Copies the registry's current locations into the project's stored paths (layer sources, the
// events' pinned files, banned files); registers nothing. Run after every relink, by the project
// save and at the start of an export. A location too long for a fixed-size field is not cut: the
// field keeps its old path and the failure is logged.
void RefreshProjectFilePaths(Project& project);

// Results of MatchFileLocation and RelocateFile.
enum FileRelinkCode : int {
    kRelinked = 0,
    kRelinkContentDiffers = 1,  // "Selected file has different content." (offer "Use anyway")
    kRelinkUnreadable = 2,      // "Could not read the selected file"
    kRelinkUnknownId = 3,
};

// Points the id at path when the file's content is the recorded one (or none is recorded).
int MatchFileLocation(FileRegistry& registry, const std::string& id, const std::string& path);
// Points the id at path whatever its content; the entry takes the file's fingerprint and size.
int RelocateFile(FileRegistry& registry, const std::string& id, const std::string& path);
// Decides every entry again; returns how many that were missing at their last check are present.
int RecheckFileLocations(FileRegistry& registry);
// Searches folder (recursively) for missing files by content, or by name when no content is
// recorded; returns how many registry entries were relinked. extensionFilter (may be empty) gets
// the lower-cased extension with its dot.
int RelinkFilesInFolder(FileRegistry& registry, const std::string& folder,
                        const std::function<bool(const std::string&)>& extensionFilter);

struct RelinkResult {
    bool ok = false;
    int32_t found = 0;
    int32_t total = 0;
    std::string message;
};

// Moves a library to newFolder when at least half of its files exist there (an empty library
// always moves); rewrites its index. busy: an export or a build runs (nothing changes).
RelinkResult RelinkLibrary(LibraryManager& manager, int libraryIndex, const std::string& newFolder, bool busy);
