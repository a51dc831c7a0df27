#pragma once

// Where a recipe's audio preview lives, and saving events as a chain.

#include <cstdint>
#include <string>
#include <vector>

#include "presets/event_preset.h"

struct Event;

// The preview file of the recipe: its stem and "_preview.wav" beside it, else in the Recipes
// folder; empty when neither is known.
std::string RecipePreviewPath(const EventPreset& preset);

// Writes the events at those indices as a chain file in the Chains folder, times relative to the
// earliest of them.
void SaveChain(const std::string& name, const std::vector<Event>& events, const std::vector<int32_t>& indices);
