#pragma once

// A recipe's preview sound: the WAV rendered when the recipe is saved, kept beside the recipe
// file (or in the Recipes folder) as "<stem>_preview.wav", and read back for a quick listen.
#include <cstdint>
#include <string>
#include <vector>

#include "presets/event_preset.h"

// The preview's path; empty when there is neither a recipe file nor a Recipes folder.
std::string RecipePreviewPath(const EventPreset& recipe);
// True when the preview path is not empty and a file is there.
bool RecipePreviewExists(const EventPreset& recipe);
// Reads at most the first 60 seconds of a preview of 1 to 64 channels, each frame averaged to one
// sample, and the file's rate. False (outputs untouched) when nothing could be read.
bool LoadRecipePreview(const EventPreset& recipe, std::vector<float>& samples, int32_t& sampleRate);
