#include "presets/preset_names.h"

#include <cstdio>
#include <filesystem>

#include "app/paths.h"
#include "export/file_names.h"
#include "presets/event_preset.h"

// Stand-ins until the keyword-based proposals land: a plain unique group name, and no proposal
// for bounces and variations (their callers fall back to the sound or shape name).

std::string SuggestGroupPresetName(const std::set<int32_t>& /*events*/, const std::set<std::string>& takenNames)
{
    std::string name = "Group";
    for (int n = 2; takenNames.count(name) && n < 10000; ++n) name = "Group " + std::to_string(n);
    return name;
}

void SuggestBounceName(const std::set<int32_t>& /*events*/, char* out, size_t size)
{
    if (out && size) out[0] = 0;
}

void SuggestVariationName(const std::set<int32_t>& /*events*/, char* out, size_t size)
{
    if (out && size) out[0] = 0;
}

std::string RecipePreviewPath(const EventPreset& recipe)
{
    namespace fs = std::filesystem;
    if (!recipe.path.empty()) {
        const fs::path p(recipe.path);
        return (p.parent_path() / (p.stem().string() + "_preview.wav")).string();
    }
    const std::string folder = RecipesFolder();
    if (folder.empty() || !recipe.name[0]) return std::string();
    // The name is the user's text: made a plain file name so it cannot leave the folder.
    return folder + "/" + SanitizeFileName(recipe.name, 150) + "_preview.wav";
}
