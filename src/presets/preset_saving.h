#pragma once

// Saving events as presets.
#include <cstdint>
#include <string>
#include <vector>

struct Event;

// Writes the events at those indices as a chain file in the Chains folder, times relative to the
// earliest of them.
void SaveChain(const std::string& name, const std::vector<Event>& events, const std::vector<int32_t>& indices);
