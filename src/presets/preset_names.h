#pragma once

// Default names for a new group, a bounce and a variations export, proposed from the events.
// UI thread; they change nothing but the name they return.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

std::string SuggestGroupPresetName(const std::set<int32_t>& selection, const std::set<std::string>& taken);
void SuggestBounceName(const std::set<int32_t>& selection, char* out, int32_t outSize);
void SuggestVariationName(const std::set<int32_t>& selection, char* out, int32_t outSize);
