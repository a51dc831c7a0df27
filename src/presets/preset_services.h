#pragma once

#include <thread>

// Reads "zk_bus_templates.json" beside the preferences file into the bus template list.
void LoadBusTemplates();
// Turns the legacy delivery templates into bus templates once (nothing when already done).
void MigrateDeliveryTemplates();

// The recipe preview render's thread; joined at shutdown when joinable.
extern std::thread recipePreviewThread;
