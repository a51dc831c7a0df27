#pragma once

// The short mono preview of a saved recipe: its one event built against the user's libraries in a
// private project, rendered into a private engine at 48 kHz, mixed to mono, normalised, trimmed
// and written as a 16-bit WAV beside the recipe. Runs on the recipe-preview thread; touches
// neither the open project nor the live engine.
#include <vector>

struct EventPreset;

// Renders and writes the preview; true when the file was written. A failure of any kind leaves an
// earlier preview file as it was.
bool RenderRecipePreview(const EventPreset& recipe);

// The mono samples the preview of the recipe would hold (empty when it renders nothing); what
// RenderRecipePreview writes, for tests and benchmarks.
std::vector<float> RenderRecipePreviewSamples(const EventPreset& recipe);
