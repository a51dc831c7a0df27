#pragma once

// Default names for a new group, a saved recipe, a bounce and a variations export, proposed
// from the keywords of the events (through the UCS table), falling back to the shape's name.
// UI thread; they change nothing but the name they return.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

struct Event;

// base when it is free, else "base 2" ... "base 999" (the base shortened on a character boundary
// so that the number fits within maxBytes), else base. base itself is first cut to maxBytes.
std::string UniqueNumberedName(std::string base, const std::set<std::string>& taken, size_t maxBytes = std::string::npos);

std::string SuggestGroupPresetName(const std::set<int32_t>& selection, const std::set<std::string>& taken);
void SuggestRecipeName(const Event& event, char* out, int32_t outSize, int32_t eventIndex);
void SuggestBounceName(const std::set<int32_t>& selection, char* out, int32_t outSize);
void SuggestVariationName(const std::set<int32_t>& selection, char* out, int32_t outSize);
