#pragma once

// The short mono preview of a saved recipe: its one event built against the user's libraries in a
// private project, rendered into a private engine at 48 kHz, mixed to mono, normalised, trimmed
// and written as a 16-bit WAV beside the recipe. Runs on the recipe-preview thread; touches
// neither the open project nor the live engine.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct EventPreset;

// Set while a preview renders; the pruning of stale previews waits for it to clear.
extern std::atomic<uint8_t> recipePreviewBusy;

// Renders and writes the preview; true when the file was written. A failure of any kind leaves an
// earlier preview file as it was.
bool RenderRecipePreview(const EventPreset& recipe);

// The body of the preview thread: raises the busy flag around the render and drops the copy.
void RecipePreviewThread(std::shared_ptr<const EventPreset> recipe);

// The mono samples the preview of the recipe would hold (empty when it renders nothing); what
// RenderRecipePreview writes, for tests and benchmarks.
std::vector<float> RenderRecipePreviewSamples(const EventPreset& recipe);
