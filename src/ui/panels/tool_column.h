#pragma once

// The single inspector's tool column at its right edge: the recipe button (DrawRecipeButton),
// then by shape the palette filter, "Add bed layer" or "Replace file", then the scale-tuning
// toggle. The draw-mode and scene tools below them are DrawDrawModeTools.
#include <cstdint>
#include <string>

#include "ui/panels/clip_card.h"

struct Event;

// The scale-tuning value a click gives: 0 when the old value is above 1 (unsigned, so negative
// values count as above), else 2.
int32_t ToggledScaleTune(int32_t old);
// Gives the event and every other valid selected event the toggled value (undo first) and
// re-renders when the project has layers.
void ToggleScaleTuning(int32_t eventIndex);

// Copies the event's palette filter to every other valid selected event that is not a Clip.
void CopyPaletteFilterToSelection(int32_t eventIndex);

// Adds the file as a bed layer (not twice) and rebuilds the event's layers; refused while busy.
void AddBedLayerFile(int32_t eventIndex, const std::string& path);
// Makes the file the Clip's file and rebuilds the clip; refused while busy.
void ReplaceClipFile(int32_t eventIndex, const std::string& path);

void DrawToolColumn(Event& event, int32_t eventIndex, const InspectorMetrics& m);
