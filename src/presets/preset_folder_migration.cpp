/*
 * Moves old per-user preset folders into the Documents folders: recipes and chains as whole folder
 * contents, previews one by one because they are renamed on the way. Previews land among the
 * recipes.
 */
#include "presets/preset_folder_migration.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/folder_walk.h"
#include "base/folder_walk.h"
#include "base/paths.h"

namespace fs = std::filesystem;

void MigratePresetFolders()
{
    const char* homeText = std::getenv("HOME");
    if (!homeText || !homeText[0]) return;
    const std::string home = homeText;
    const std::string docs = DocumentsFolder();
    // Without this check the targets would become "/Recipes" and "/Chains" at the root of the
    // disk.
    if (docs.empty()) return;

    std::error_code ec;
    MoveFolderContents(ec, home + "/Library/Preferences/ZelkoraPresets", docs + "/Recipes");
    MoveFolderContents(ec, home + "/Library/Preferences/ZelkoraGroupPresets", docs + "/Chains");

    const fs::path previews = home + "/Library/Application Support/Zelkora/RecipePreviews";
    if (!fs::exists(previews, ec)) return;
    const fs::path recipes = docs + "/Recipes";
    fs::create_directories(recipes, ec);
    for (const fs::directory_entry& entry : fs::directory_iterator(previews)) {
        if (entry.path().extension() != ".wav") continue;
        // The suffix marks the file as a preview beside its recipe: rain.wav becomes
        // rain_preview.wav.
        const fs::path target = recipes / (entry.path().stem().string() + "_preview.wav");
        std::error_code probe;
        // symlink_status doesn't follow links, so even a link that points nowhere counts as a
        // taken name.
        if (fs::symlink_status(target, probe).type() != fs::file_type::not_found && !probe) continue;
        std::error_code moved;
        MoveFolderEntry(entry.path().string(), target.string(), moved);
    }
    // Entries that were skipped or couldn't be moved keep the old folder alive.
    if (fs::is_empty(previews, ec) && !ec) fs::remove(previews, ec);
}
