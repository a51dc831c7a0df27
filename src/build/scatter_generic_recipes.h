#pragma once
// The Scatter recipe (short grains whose density follows the event's intensity) and the generic
// recipe (one layer per loudness threshold) for shapes without a recipe of their own. Both append
// their layers to the project and publish the layer count when they end.

struct RecipeContext;

void BuildScatterLayers(RecipeContext& ctx);
void BuildGenericLayers(RecipeContext& ctx);
