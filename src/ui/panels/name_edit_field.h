#pragma once

// A one-line name field with a confirm button beside it, as the save-name rows of the popups use.
#include <cstddef>

// Draws, inside the ID scope id, the borderless field "##nm" of the given width on buffer (Enter
// confirms; entering the field selects its whole text) and, 6 px to its right, a selectable with
// buttonLabel as wide as the label plus 16 px that leaves an enclosing popup open. When
// focusRequest is given and set, the field takes the keyboard focus and the flag is cleared. True
// when Enter or the button confirms a non-empty text.
bool NameEditRow(const char* id, char* buffer, size_t bufferSize, const char* buttonLabel, float width,
                 bool* focusRequest);
