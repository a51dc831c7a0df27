#pragma once

// A recipe's preview sound (RecipePreviewPath), read back for a quick listen.
#include <cstdint>
#include <string>
#include <vector>

#include "presets/event_preset.h"

// True when the preview path is not empty and a file is there.
bool RecipePreviewExists(const EventPreset& recipe);
// Reads at most the first 60 seconds of a preview of 1 to 64 channels, each frame averaged to one
// sample, and the file's rate. False (outputs untouched) when nothing could be read.
bool LoadRecipePreview(const EventPreset& recipe, std::vector<float>& samples, int32_t& sampleRate);
