#pragma once

// Where a recipe's audio preview lives.

#include <string>

#include "presets/event_preset.h"

// The preview file of the recipe: its stem and "_preview.wav" beside it, else in the Recipes
// folder; empty when neither is known.
std::string RecipePreviewPath(const EventPreset& preset);
