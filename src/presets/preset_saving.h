#pragma once

// Saving recipes and chains as files, and the recipe previews: a background render per saved
// recipe into "<stem>_preview.wav" beside it, loading a preview for playing, and pruning the
// previews whose recipe is gone. UI thread, except the render on its own thread.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "presets/event_preset.h"

struct Event;

// The one recipe-preview render thread (empty or one render); joined at shutdown when joinable.
extern std::thread recipePreviewThread;
// True while a preview render runs; set and cleared by the render thread.
extern std::atomic<bool> recipePreviewBusy;

// The name with every byte other than A-Z, a-z, 0-9, blank, "-" and "_" removed; "recipe" when empty.
std::string RecipeFileStem(const EventPreset& preset);
// Writes the recipe file, records the pinned locations and starts the preview render (after
// the previous one has ended). False without a Recipes folder or when the file could not be
// written (the previous file stays, no preview starts); a folder that cannot be made throws.
bool SaveRecipe(const EventPreset& preset);
// Writes the chain of these events (times from the earliest) and records the pinned locations.
void SaveChain(const std::string& name, const std::vector<Event>& events, const std::vector<int32_t>& indices);

std::string RecipePreviewPath(const EventPreset& preset);
bool RecipePreviewExists(const EventPreset& preset);
void DeleteRecipePreview(const EventPreset& preset);
// At most the first 60 s, mixed to mono.
bool LoadRecipePreview(const EventPreset& preset, std::vector<float>& samples, int32_t& sampleRate);
// Deletes the previews of recipes no longer in the list (nothing while a render runs).
void PruneRecipePreviews();
// Deletes preview files of the folder whose stem is not kept, and stray preview temporaries
// while no render runs. Other files, ".wav" files a user keeps there among them, stay.
void CleanPreviewFolder(const std::set<std::string>& keepStems, const std::string& folder);
