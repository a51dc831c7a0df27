#pragma once
// Renders one layer's event again after its sound changed (a new sound or a history step).

#include <cstdint>

// Hands the layer's event to the mixer again, checks the render cache and puts the play position
// back to the playhead. Nothing for an index outside the active project's layers.
void RerenderLayerEvent(int32_t layerIndex);
