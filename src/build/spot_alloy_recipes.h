#pragma once
// The Spot recipe (the hits of a Spot event) and the Alloy recipe (one to three morphing layers
// that follow the event's weight, plus extra layers on its loudest moments). Both append their
// layers to the project and publish the layer count when they end.

struct RecipeContext;

void BuildSpotLayers(RecipeContext& ctx);
void BuildAlloyLayers(RecipeContext& ctx);
