#pragma once

// The chain file (".zkchain", JSON): a name and its events, each written with the recipe keys
// (relative time, own sync offset, gain, hero and alloy flags; pinned files only for Beds).

#include <cstdint>
#include <string>
#include <vector>

#include "presets/event_preset.h"

inline constexpr int32_t kChainFormatVersion = 1;

std::string WriteChainJson(const std::string& name, const std::vector<ChainEvent>& events);
// Never fails; folders and version as for recipes.
// wrongKinds as for recipes.
ChainPreset ReadChainJson(const std::string& text, const std::string& path, bool* folders = nullptr,
                          int32_t* version = nullptr, std::vector<std::string>* wrongKinds = nullptr);
