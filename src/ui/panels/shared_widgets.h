#pragma once

// Small drawing and text-entry helpers the panels share: the inset highlight outline, fitting a
// text to a width with "...", and the filters and callbacks of timecode, rename and keyword
// fields. No state of their own; the callbacks work on what their caller hands them.
#include <string>
#include <string_view>

#include "imgui.h"

// An outline 3 px inside the rectangle, rounding 6, thickness 2, in the accent colour with
// alpha 180 (strong) or 70.
void DrawItemHighlight(ImDrawList* drawList, ImVec2 min, ImVec2 max, bool strong);

// Text width in the current font and size, without wrapping, rounded up to whole pixels.
float MeasureTextWidth(std::string_view text);

// The text unchanged when it fits; else its longest prefix that fits followed by "...". The cut
// always ends on a whole UTF-8 character; "..." alone when nothing fits.
std::string FitTextToWidth(std::string_view text, float maxWidth);

// The one-character ellipsis "…".
inline constexpr const char* kEllipsis = "\xE2\x80\xA6";
// As FitTextToWidth with "…" in place of "..."; a width of zero or less gives the empty text.
std::string TruncateToWidth(std::string_view text, float maxWidth);
// The cutter both share: the text when it fits, else its longest whole-character prefix that
// fits together with the ellipsis, followed by it.
std::string CutTextToWidth(std::string_view text, float maxWidth, std::string_view ellipsis);

// Character filter of timecode fields: digits, ":" and ";".
int TimecodeCharFilter(ImGuiInputTextCallbackData* data);
// The transport timecode entry: digits, ":", ";" and "." as a filter; on other events the
// select-all request (UserData: bool*).
int TimecodeInputCallback(ImGuiInputTextCallbackData* data);
// Rename fields: the select-all request (UserData: bool*).
int ClearAndSelectAllCallback(ImGuiInputTextCallbackData* data);

// What the keyword search box shares with its completion callback.
struct KeywordCompletionState {
    int highlighted = -1;  // highlighted suggestion, -1 for none
    std::string pending;   // a picked completion waiting to be applied; empty for none
    int cursor = 0;        // copy of the field's cursor
};

// The word under a cursor: it starts after the last blank, "+" or "-" before the cursor (a NUL
// ends the scan) and runs from there to the next one or the end of the text.
struct WordAtCursor {
    int start = 0, cursor = 0, end = 0;
};
WordAtCursor FindWordAtCursor(const char* text, int length, int cursor);

// Keyword search box (UserData: KeywordCompletionState*): replaces the word under the cursor by
// the pending completion and one space. Operators "+" and "-" stay before the word. A completion
// that does not fit the field's buffer leaves the text as it was. Always returns 0.
int SearchWordReplaceCallback(ImGuiInputTextCallbackData* data);
