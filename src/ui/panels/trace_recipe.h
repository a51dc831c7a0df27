#pragma once

// The recipe chosen in the trace tab for traced items that name none, and its preview. The
// choice lasts for the run and is not saved with the project.
#include <cstdint>

struct EventPreset;

extern int32_t traceRecipeIndex;        // index in RecipeList; -1 none
extern char traceRecipeKeywords[256];   // filled into keyword-less items by the next button import
extern float traceRecipeWeightCenter;
extern bool traceRecipeNotSpot;         // the recipe's shape is not Spot: import as Bloom, no energy gains
extern char traceRecipeLibFilter[512];
extern int32_t traceRecipeGroup;        // bus group override; -1 none

// The chosen recipe while the index points into the recipes list; null otherwise.
const EventPreset* ChosenTraceRecipe();

// "(none)": forgets the choice.
void ChooseNoTraceRecipe();
// Chooses recipe i and moves the weight centre of every accepted picture event on the right side
// of the line and of every included marker to the recipe's (not undoable). Out of range: nothing.
void PickTraceRecipe(int32_t index);

// The preview plays (the audition has frames left).
bool RecipePreviewPlaying();
// The preview button's click: stops a playing audition, else plays the chosen recipe's preview
// (its first 60 s, mixed to one channel). Nothing without a preview file.
void ClickRecipePreview();

// The footer's chooser and preview button on the current line, from x to the row's end; drawn
// disabled when enabled is false.
void DrawTraceRecipeChooser(bool enabled);
