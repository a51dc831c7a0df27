#pragma once

// Placing a saved recipe or chain at the playhead: one undo step each, on the UI thread.
// A placed Clip with a file is built at once; Beds and other shapes are built later.

#include <cstdint>

struct AppState;
struct ChainPreset;
struct Event;
struct EventPreset;
struct Project;

// Menu command 2000 + i. An index outside the recipes list does nothing.
void PlaceRecipeAtPlayhead(int32_t recipeIndex);
// Menu command 3000 + i. An index outside the chains list does nothing.
void PlaceChainAtPlayhead(int32_t chainIndex);
// Appends the chain's events at `time`, joined into one group named after the chain.
void PlaceChain(Project& project, AppState& state, ChainPreset& chain, float time);

// Gives the event the preset's settings, curves and files (with their file ids); a Clip preset
// keeps its region and is locked, any other shape is unlocked.
void CopyPresetIntoEvent(Event& event, const EventPreset& preset);
