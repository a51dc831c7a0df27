#pragma once
// The Fill recipe: whole sound files looping under the event, one per band of its weight range,
// each with a gain curve that opens where the event's weight comes near the layer's band.

struct RecipeContext;

void BuildFillLayers(RecipeContext& ctx);
