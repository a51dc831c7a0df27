#pragma once

// The inspector's face for several selected events: action rows (mute, lock, rebuild, hero,
// apply recipe, keywords, palette filter, scale tuning) that act on the whole selection, then
// the batch mix row (DrawBatchMixRow).
#include <cstdint>
#include <vector>

#include "ui/panels/clip_card.h"

struct EventPreset;

struct BatchFlags {
    bool allMuted = true, allLocked = true, allHero = true;
    bool anyNonClip = false, canBuild = false;
};
BatchFlags ComputeBatchFlags();
// The selection's valid indices, ascending.
std::vector<int32_t> ValidSelection();

void BatchToggleMute();
void BatchToggleLock();
// Unlocks the non-Clip events and asks for a build of them (kind 4; 0 when none).
void BatchRebuild();
void BatchToggleHero();
// Copies the recipe into every selected event keeping its time; Clips with a file are rebuilt at
// once (refused while busy work or an export runs), the others are listed for a build.
void ApplyRecipeToSelection(const EventPreset& recipe);
// Replaces the keywords of every selected event (Clips too) and unlocks them.
void BatchSetKeywords(const char* keywords);
// Copies the palette filter into every selected event that is not a Clip.
void BatchSetPaletteFilter(const char* filter);
// The scale-tuning state shown: 2 when at least as many events are off as follow, else 0.
int32_t BatchScaleTuneShown();
void BatchToggleScaleTune();

void DrawBatchEditor(const InspectorMetrics& m);
