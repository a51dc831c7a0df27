#pragma once

// Placing saved recipes and chains at the playhead, and naming a new group of events.
#include <cstdint>
#include <set>
#include <string>

// Recipe i of RecipeList as a new selected event at the playhead; one undo step. An index
// outside the list does nothing.
void PlaceRecipeAtPlayhead(int32_t index);
// The events of chain i of ChainList after the playhead by their relative times, as one group
// named after the chain; one undo step. An index outside the list does nothing.
void PlaceChainAtPlayhead(int32_t index);
// A group name from the selected events' keywords ("Group" when they have none), made unique
// against the names in use by a number.
std::string SuggestGroupPresetName(const std::set<int32_t>& selection, const std::set<std::string>& namesInUse);
