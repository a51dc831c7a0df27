#pragma once

// Renders a short mono preview of a recipe (48000 Hz, 16-bit) to its preview path, beside the
// recipe. Runs on the recipe-preview thread; touches neither the open project nor the live
// engine. True when the preview file was written.

struct EventPreset;

bool RenderRecipePreview(const EventPreset& recipe);
