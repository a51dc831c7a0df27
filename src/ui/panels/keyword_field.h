#pragma once

// The keyword text field with completion of the word under the cursor from the libraries'
// keyword vocabulary.
#include <cstddef>
#include <vector>

#include "imgui.h"
#include "library/keyword_index.h"

// Edits buffer (capacity bytes) in place; true when the text changed this frame.
bool KeywordCompletionField(const char* id, const char* hint, char* buffer, size_t capacity,
                            const std::vector<KeywordIndexEntry>& vocabulary, float width,
                            ImGuiInputTextFlags extraFlags = 0);
