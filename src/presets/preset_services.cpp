// Until recipes and chains are built: no older folders to move, and lists that stay empty.
#include "presets/preset_services.h"

std::thread recipePreviewThread;
std::vector<EventPreset> RecipeList;
std::vector<ChainPreset> ChainList;

void LoadBusTemplates() {}

void MigrateDeliveryTemplates() {}

void MigratePresetFolders() {}

void ReloadRecipes() { RecipeList.clear(); }

void ReloadChains() { ChainList.clear(); }
