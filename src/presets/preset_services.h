#pragma once

#include <string>
#include <thread>
#include <vector>

#include "presets/event_preset.h"

// Reads "zk_bus_templates.json" beside the preferences file into the bus template list.
void LoadBusTemplates();
// Turns the legacy delivery templates into bus templates once (nothing when already done).
void MigrateDeliveryTemplates();

// The recipe preview render's thread; joined at shutdown when joinable.
extern std::thread recipePreviewThread;

// A named chain of recipes placed at times relative to the chain's start.
struct ChainPreset {
    char name[64] = {};
    std::vector<EventPreset> events;
    std::vector<float> times;  // seconds after the chain's start, one per event
    std::string path;
};

// The loaded recipes in list order, and the chains sorted by name.
extern std::vector<EventPreset> RecipeList;
extern std::vector<ChainPreset> ChainList;

// Start-up step "migrate": moves recipes, chains, group presets and recipe previews from the
// folders of older versions into the current ones (nothing is overwritten).
void MigratePresetFolders();
// Start-up steps "recipes" and "chains" (also called later): rebuild the lists from their folders.
void ReloadRecipes();
void ReloadChains();
