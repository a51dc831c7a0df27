#pragma once

// The inspector's recipe button (the first slot of the tool column) and its popup: the saved
// recipes to apply to the selected event, a name field and "Save" to store the event as a new
// recipe, and an edit mode that deletes recipes.
#include <cstdint>
#include <vector>

#include "ui/panels/clip_card.h"

struct Event;
struct EventPreset;

// The name field of the recipe popup: a suggested name is written into it at every opening and
// it keeps what was typed between openings.
extern char recipeNameBuffer[64];

// Copies the recipe into each valid listed event, keeping its time, under the layers lock and
// the engine lock (voices read the curves that are overwritten). No undo, no rebuild.
void CopyRecipeKeepingTimes(const std::vector<int32_t>& eventIndices, const EventPreset& recipe);

// Applies the recipe to one event as one undo step: the event keeps its time and takes the
// recipe's name; a Clip with a file is built again at once and takes the clip's length, a Bed is
// locked and its layers rebuilt, other shapes wait for their next build. Refused (false, nothing
// changed) while busy work or an export runs, or for an invalid index.
bool ApplyRecipeToEvent(int32_t eventIndex, const EventPreset& recipe);

// Stores the event as a recipe under the name (cut on a character boundary to fit), reloads the
// list and gives the event that name. No undo step. False, with the status line, when the name
// is empty or the file could not be written.
bool SaveEventAsRecipe(int32_t eventIndex, const char* name);

// Deletes the recipe's preview and file and reloads the list (also when the file was already
// gone). False, with the status line, when the file is still there afterwards.
bool DeleteSavedRecipe(const EventPreset& recipe);

// Fills the name field with a suggested name for the event and opens the popup at the next draw.
void OpenRecipePanel(const Event& event, int32_t eventIndex);
bool RecipePanelEditMode();

// The recipe button at the tool column's first slot and its popup; nothing while the panner is open.
void DrawRecipeButton(Event& event, int32_t eventIndex, const InspectorMetrics& m);
