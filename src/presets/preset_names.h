#pragma once

// Names the preset code proposes for what the user makes from events (a group, a bounce, a set of
// variations) and where a recipe's audio preview lives.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

struct EventPreset;

// A name for a new group of these events, unique against the taken names.
std::string SuggestGroupPresetName(const std::set<int32_t>& events, const std::set<std::string>& takenNames);
// A default name for bouncing these events; may leave the buffer empty.
void SuggestBounceName(const std::set<int32_t>& events, char* out, size_t size);
// A default base name for variations of these events; may leave the buffer empty.
void SuggestVariationName(const std::set<int32_t>& events, char* out, size_t size);
// The preview file of the recipe: its stem and "_preview.wav" beside it, else in the Recipes
// folder; empty when neither is known.
std::string RecipePreviewPath(const EventPreset& recipe);
