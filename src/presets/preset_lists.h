#pragma once

// The recipes and chains lists, filled from the Recipes and Chains folders under the Documents
// folder; loading one file (bringing files of older versions up to date); checking that pinned
// sounds can be found again by id; and "file_locations.tsv", where their locations are kept.
// UI thread only.

#include <string>
#include <vector>

#include "presets/event_preset.h"

struct FileRegistry;

// The saved recipes and chains, each sorted by name without regard to ASCII case.
extern std::vector<EventPreset> RecipeList;
extern std::vector<ChainPreset> ChainList;

// DocumentsFolder() + "/Chains"; empty when there is no Documents folder.
std::string ChainsFolder();

// Start-up steps "recipes" and "chains"; also after a save, a delete or a demo restore.
// A folder that cannot be listed throws its file-system error.
void ReloadRecipes();
void ReloadChains();
// Appends every chain file of the folder (not its subfolders).
void ScanChainsFolder(const std::string& folder, std::vector<ChainPreset>& chains);

EventPreset LoadRecipeFile(const std::string& path);
ChainPreset LoadChainFile(const std::string& path);

// True when the pinned path can be found again by its id (an empty path passes).
bool CheckPinnedFile(FileRegistry& registry, const std::string& path, const std::string& id);
bool CheckPresetFiles(const EventPreset& preset);

// Records the current locations of the ids and rewrites "file_locations.tsv" when anything changed.
void SavePinnedFileLocations(const std::vector<std::string>& ids);
