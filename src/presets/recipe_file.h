#pragma once

// The recipe file (".zkrecipe", JSON). The writer's layout is fixed, so writing the same record
// twice gives the same bytes; pinned sounds are stored by file name, id, fingerprint and size and
// found again through the file registry when read. The reader never fails.

#include <cstdint>
#include <string>
#include <vector>

#include "presets/event_preset.h"

inline constexpr int32_t kRecipeFormatVersion = 1;

std::string WriteRecipeJson(const EventPreset& preset);
// folders (optional): set when a pinned path in the text still has a root directory.
// version (optional): the file's format version (0 when it carries none).
// wrongKinds (optional): the members of another kind than this program writes, each read as its
// default, as "<path> as <kind> where <kind> belongs".
EventPreset ReadRecipeJson(const std::string& text, const std::string& path, bool* folders = nullptr,
                           int32_t* version = nullptr, std::vector<std::string>* wrongKinds = nullptr);

// A recipe as this program writes it with every optional member, for the kind checks of the
// recipe and chain readers.
std::string SampleRecipeJson();
