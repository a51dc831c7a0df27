#include "presets/preset_saving.h"

#include <cstdio>
#include <filesystem>

#include "app/paths.h"
#include "export/file_names.h"
#include "model/event.h"

// Stand-in until the recipe files land: the preview path from the recipe's path or name.
std::string RecipePreviewPath(const EventPreset& preset)
{
    namespace fs = std::filesystem;
    if (!preset.path.empty()) {
        const fs::path p(preset.path);
        return (p.parent_path() / (p.stem().string() + "_preview.wav")).string();
    }
    const std::string folder = RecipesFolder();
    if (folder.empty() || !preset.name[0]) return std::string();
    // The name is the user's text: made a plain file name so it cannot leave the folder.
    return folder + "/" + SanitizeFileName(preset.name, 150) + "_preview.wav";
}

// Chain files are written by the preset store; until it is in place a save is only logged and
// nothing is written.
void SaveChain(const std::string& name, const std::vector<Event>& /*events*/, const std::vector<int32_t>& indices)
{
    std::printf("[Presets] chain \"%s\" (%d events) not saved: chain files are not available yet\n", name.c_str(),
                int(indices.size()));
}
