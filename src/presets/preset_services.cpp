#include "presets/preset_services.h"

std::thread recipePreviewThread;

void LoadBusTemplates() {}

void MigrateDeliveryTemplates() {}
