#pragma once

// The keyword text field with completion of the word under the cursor from the libraries'
// keyword vocabulary: up to 8 suggestions in a list under the field, driven by the arrows, Tab,
// Enter and Escape or by a click, and the rest of the highlighted (or first) one shown inline.
// Nothing is highlighted until the user moves there: Tab takes the highlighted or the first
// suggestion, Enter only a highlighted one (otherwise it commits the typed text), a click the
// clicked one; Escape closes the list until the word changes.
#include <cstddef>
#include <string>
#include <vector>

#include "imgui.h"
#include "library/keyword_index.h"
#include "ui/panels/shared_widgets.h"

// One field's completion state, kept for the run under the field's GUI id. The part the
// field's callback reads and writes (highlighted index, pending completion, cursor) is the
// KeywordCompletionState.
struct AutocompleteState {
    KeywordCompletionState completion;
    int suggestionCount = 0;
    std::vector<std::string> suggestions;
    bool scrollToSelected = false;
    bool listOpen = false;
    bool refocus = false;
    bool dismissed = false;   // Escape closed the list for the word under the cursor
    std::string lastPrefix;   // the word before the cursor as last seen
    float listRect[4] = {0, 0, 0, 0};  // min x, min y, max x, max y of the list as last drawn
};

// Edits buffer (capacity bytes) in place. Returns the text field's own result: with
// ImGuiInputTextFlags_EnterReturnsTrue, true when Enter committed it; otherwise true when the
// text changed this frame. A width above zero sets the field's width.
bool KeywordCompletionField(const char* id, const char* hint, char* buffer, size_t capacity,
                            const std::vector<KeywordIndexEntry>& vocabulary, float width,
                            ImGuiInputTextFlags extraFlags = 0);

// The state of the field with this label in the current id stack (null before its first frame).
AutocompleteState* FindAutocompleteState(const char* id);
