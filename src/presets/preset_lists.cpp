/*
 * Fills the in-memory recipe and chain lists from their folders and keeps the record of where
 * pinned sounds lie. A reload collects the paths, loads each file and sorts by name, so an index
 * into a list can mean another entry afterwards. Loading may also rewrite a file that still names
 * its sounds with folders. That happens only once the sounds can be found by id, a
 * write-read-write round trip gives the same text, and the locations have been recorded through
 * the shared file registry and locations map.
 */
#include "presets/preset_lists.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "library/file_locations.h"
#include "model/file_registry.h"
#include "presets/chain_file.h"
#include "presets/preset_json.h"
#include "presets/preset_saving.h"
#include "presets/recipe_file.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

std::vector<EventPreset> RecipeList;
std::vector<ChainPreset> ChainList;

namespace {

// The paths of the folder's entries (one level) whose extension is one of the two, in listing order.
std::vector<std::string> PresetFilesIn(const std::string& folder, const char* ext1, const char* ext2)
{
    // The whole listing is gathered before a file is loaded, since LoadRecipeFile and
    // LoadChainFile may rewrite files in this same folder. Extensions are matched with their case,
    // so ".JSON" is passed over.
    std::vector<std::string> paths;
    if (folder.empty() || !fs::exists(fs::path(folder))) return paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder))) {
        const std::string ext = entry.path().extension().string();
        if (ext == ext1 || ext == ext2) paths.push_back(entry.path().string());
    }
    return paths;
}

template <typename T>
void SortByName(std::vector<T>& list)
{
    // Names that differ only in ASCII case compare equal, and std::sort leaves the order among
    // them unspecified.
    std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return strcasecmp(a.name, b.name) < 0; });
}

// A recipe or chain holding members of another kind is read with their defaults, said in the log,
// and never rewritten: the user's file keeps what this program could not read.
bool ReportWrongKinds(const char* what, const std::string& path, const std::vector<std::string>& wrongKinds)
{
    for (const std::string& member : wrongKinds)
        LogLine("[Presets] %s %s holds %s - its default is used; the file is left as it is\n", what, path.c_str(),
                member.c_str());
    return !wrongKinds.empty();
}

bool ValidLocationText(const std::string& path)
{
    // Tabs and line ends are refused because the location goes into a .tsv file, where they would
    // break up the record.
    return PresetPathHasRoot(path) && path.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

std::string ChainsFolder()
{
    const std::string docs = DocumentsFolder();
    return docs.empty() ? docs : docs + "/Chains";
}

void ReloadRecipes()
{
    RecipeList.clear();
    for (const std::string& path : PresetFilesIn(RecipesFolder(), ".zkrecipe", ".json"))
        RecipeList.push_back(LoadRecipeFile(path));
    SortByName(RecipeList);
    // Must come last: the previews to keep are worked out from RecipeList, so a list not yet
    // filled would get the previews of saved recipes deleted.
    PruneRecipePreviews();
}

void ReloadChains()
{
    ChainList.clear();
    ScanChainsFolder(ChainsFolder(), ChainList);
    SortByName(ChainList);
}

void ScanChainsFolder(const std::string& folder, std::vector<ChainPreset>& chains)
{
    for (const std::string& path : PresetFilesIn(folder, ".zkchain", ".json")) chains.push_back(LoadChainFile(path));
}

EventPreset LoadRecipeFile(const std::string& path)
{
    const std::string text = ReadTextFile(path);
    // Empty text still gives a list entry, with default values and only the path set.
    if (text.empty()) {
        EventPreset empty;
        empty.path = path;
        return empty;
    }
    bool folders = false;
    int32_t version = 0;
    std::vector<std::string> wrongKinds;
    EventPreset preset = ReadRecipeJson(text, path, &folders, &version, &wrongKinds);
    if (ReportWrongKinds("recipe", path, wrongKinds)) return preset;
    // A version above the known one leaves the file as it is, and so does a single pinned sound
    // that cannot be found by id.
    if (folders && version <= kRecipeFormatVersion && CheckPresetFiles(preset)) {
        const std::string a = WriteRecipeJson(preset);
        // Written, read back and written again: if the two texts differ, something would be lost
        // on the way and the file stays untouched.
        const std::string b = WriteRecipeJson(ReadRecipeJson(a, path));
        if (a == b) {
            // Recorded before the write, because afterwards the recipe no longer holds the
            // folders.
            SavePinnedFileLocations(PresetFileIds(preset));
            if (WriteFileAtomically(path, a))
                LogLine("[Presets] recipe now names its files without folders: %s\n", path.c_str());
        }
    }
    return preset;
}

ChainPreset LoadChainFile(const std::string& path)
{
    const std::string text = ReadTextFile(path);
    if (text.empty()) {
        ChainPreset empty;
        empty.path = path;
        return empty;
    }
    bool folders = false;
    int32_t version = 0;
    std::vector<std::string> wrongKinds;
    ChainPreset chain = ReadChainJson(text, path, &folders, &version, &wrongKinds);
    if (ReportWrongKinds("chain", path, wrongKinds)) return chain;
    if (!folders || version > kChainFormatVersion) return chain;
    std::vector<std::string> ids;
    for (const ChainEvent& c : chain.events) {
        // One event that fails the check keeps the whole chain file unchanged, with no locations
        // recorded.
        if (!CheckPresetFiles(c.body)) return chain;
        for (std::string& id : PresetFileIds(c.body)) ids.push_back(std::move(id));
    }
    const std::string name(FixedText(chain.name));
    const std::string a = WriteChainJson(name, chain.events);
    const ChainPreset again = ReadChainJson(a, path);
    if (a != WriteChainJson(std::string(FixedText(again.name)), again.events)) return chain;
    SavePinnedFileLocations(ids);
    if (WriteFileAtomically(path, a)) LogLine("[Presets] chain now names its files without folders: %s\n", path.c_str());
    return chain;
}

// Looks the id up in the registry first and falls back to matching the path. An entry counts only
// with a nonzero fingerprint, which is why the id is looked up once more after a relink. A path
// without a root cannot be matched and fails.
bool CheckPinnedFile(FileRegistry& registry, const std::string& path, const std::string& id)
{
    if (path.empty()) return true;
    if (id.empty()) return false;
    FileRef ref;
    if (FindRegisteredFile(registry, id, ref) && ref.fingerprint != 0) return true;
    if (!PresetPathHasRoot(path)) return false;
    if (MatchFileLocation(registry, id, path) != kRelinked) return false;
    return FindRegisteredFile(registry, id, ref) && ref.fingerprint != 0;
}

bool CheckPresetFiles(const EventPreset& preset)
{
    FileRegistry& registry = GetFileRegistry();
    if (preset.shape == 5 && !CheckPinnedFile(registry, std::string(FixedText(preset.pinnedFile)), preset.pinnedFileId))
        return false;
    for (size_t i = 0; i < preset.pinnedFiles.size(); i++) {
        // The id list may be shorter than the file list: with 3 files and 2 ids the third gets an
        // empty id, and fails unless its path is empty too.
        const std::string id = i < preset.pinnedFileIds.size() ? preset.pinnedFileIds[i] : std::string();
        if (!CheckPinnedFile(registry, preset.pinnedFiles[i], id)) return false;
    }
    return true;
}

void SavePinnedFileLocations(const std::vector<std::string>& ids)
{
    FileRegistry& registry = GetFileRegistry();
    PinnedLocations& map = GetFileLocations();
    bool changed = false;
    for (const std::string& id : ids) {
        if (id.empty()) continue;
        FileRef ref;
        if (!FindRegisteredFile(registry, id, ref)) continue;
        std::string location = LookupFileLocation(registry, id);
        if (location.empty()) location = ref.location;
        if (location.empty() || !ValidLocationText(location)) continue;
        auto it = map.find(id);
        // An unchanged record does not set the flag, so saving the same preset again causes no
        // disk write here.
        if (it != map.end() && it->second.path == location && it->second.fingerprint == ref.fingerprint) continue;
        map[id] = PinnedLocation{location, ref.fingerprint, ref.size};
        changed = true;
    }
    const std::string file = FileLocationsPath();
    if (!changed || file.empty()) return;
    std::error_code ec;
    // The error code keeps a failed folder creation from throwing; the write below decides whether
    // a failure is logged.
    fs::create_directories(fs::path(file).parent_path(), ec);
    if (!WriteFileAtomically(file, FormatFileLocations(map)))
        LogLine("[Presets] could not save pinned-file locations (%s)\n", file.c_str());
}
