#pragma once

// What the rest of the program calls of the presets: the recipes and chains lists with their
// loading and saving, the previews, the start-up steps and the bus template store.

#include "presets/bus_template_store.h"
#include "presets/delivery_template_migration.h"
#include "presets/event_preset.h"
#include "presets/preset_folder_migration.h"
#include "presets/preset_lists.h"
#include "presets/preset_saving.h"
