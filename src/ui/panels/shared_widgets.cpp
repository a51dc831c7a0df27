/*
 * Offers three kinds of helper for other panels: an item outline, text measuring and shortening,
 * and callbacks for ImGui text fields. Shortening first lets the font estimate how much text fits,
 * then steps back one character at a time until the measured text and ellipsis fit together. The
 * callbacks get their state through the field's user data pointer, whose type must match the
 * callback: a bool for select-all, a completion state for word replacement.
 */
#include "ui/panels/shared_widgets.h"

#include <algorithm>
#include <cstring>

#include "ui/shell/theme.h"

void DrawItemHighlight(ImDrawList* drawList, ImVec2 min, ImVec2 max, bool strong)
{
    // The strong form has an alpha of 180 out of 255, the other 70.
    const ImU32 color = themePalette.WithAlpha(Theme::accent, strong ? 0xB4 : 0x46);
    drawList->AddRect(ImVec2(min.x + 3, min.y + 3), ImVec2(max.x - 3, max.y - 3), color, 6.0f,
                      ImDrawFlags_RoundCornersAll, 2.0f);
}

float MeasureTextWidth(std::string_view text)
{
    // The false argument makes text after "##" count as well, where ImGui labels would hide it.
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, -1.0f);
    // Rounds up to whole pixels: 12.3 becomes 13, and 12.0 stays 12.
    return float(int(size.x + 0.99999f));
}

// The length of the longest start of text narrower than width: the font walks the text only as
// far as it fits, so a long text costs no more than a short one.
static size_t LengthThatFits(std::string_view text, float width)
{
    // Written as a negation so that NaN is rejected together with zero and negative widths.
    if (!(width > 0.0f)) return 0;
    const char* stop = text.data();
    ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), width, 0.0f, text.data(), text.data() + text.size(), &stop);
    return size_t(stop - text.data());
}

std::string CutTextToWidth(std::string_view text, float maxWidth, std::string_view ellipsis)
{
    // One pixel of room for the whole-pixel rounding of the measure below.
    if (text.empty() || (LengthThatFits(text, maxWidth + 1.0f) == text.size() && MeasureTextWidth(text) <= maxWidth))
        return std::string(text);
    const float ellipsisWidth = MeasureTextWidth(ellipsis);
    // Starts one byte past the estimate, since the loop below only ever shortens the text.
    size_t len = std::min(text.size(), LengthThatFits(text, maxWidth - ellipsisWidth + 1.0f) + 1);
    // If not even one character fits, len reaches 0 and the ellipsis is returned alone, even when
    // it is wider than maxWidth.
    while (len > 0) {
        // Cut only where a character starts, never inside a multi-byte sequence.
        if (len == text.size() || (static_cast<unsigned char>(text[len]) & 0xC0) != 0x80) {
            if (MeasureTextWidth(text.substr(0, len)) + ellipsisWidth <= maxWidth) break;
        }
        // In a three-byte bullet, E2 80 A2, the last two bytes have the top bits 10 and are
        // skipped, so the cut lands before E2.
        len--;
    }
    return std::string(text.substr(0, len)) + std::string(ellipsis);
}

std::string FitTextToWidth(std::string_view text, float maxWidth) { return CutTextToWidth(text, maxWidth, "..."); }

std::string TruncateToWidth(std::string_view text, float maxWidth)
{
    if (maxWidth <= 0) return std::string();
    return CutTextToWidth(text, maxWidth, kEllipsis);
}

namespace {

bool IsTimecodeChar(ImWchar c, bool allowDot)
{
    if (c >= 256) return false;
    return (c >= '0' && c <= '9') || c == ':' || c == ';' || (allowDot && c == '.');
}

// Serves a one-time request: the flag is cleared once the text is selected, so later calls leave
// the user's own selection alone.
int SelectAllIfRequested(ImGuiInputTextCallbackData* data)
{
    bool* request = static_cast<bool*>(data->UserData);
    if (request && *request) {
        data->SelectionStart = 0;
        data->CursorPos = data->SelectionEnd = data->BufTextLen;
        *request = false;
    }
    return 0;
}

bool IsWordDelimiter(char c) { return c == ' ' || c == '+' || c == '-'; }

}  // namespace

int TimecodeCharFilter(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag != ImGuiInputTextFlags_CallbackCharFilter) return 0;
    // Returning 1 tells ImGui to discard the typed character.
    return IsTimecodeChar(data->EventChar, false) ? 0 : 1;
}

int TimecodeInputCallback(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) return IsTimecodeChar(data->EventChar, true) ? 0 : 1;
    return SelectAllIfRequested(data);
}

int ClearAndSelectAllCallback(ImGuiInputTextCallbackData* data) { return SelectAllIfRequested(data); }

// Finds the word around the cursor, bounded by space, plus or minus. In "foo+bar" with the cursor
// at 5, start is 4 and end is 7. Between two delimiters the word is empty, with start and end both
// at the cursor.
WordAtCursor FindWordAtCursor(const char* text, int length, int cursor)
{
    WordAtCursor w;
    w.cursor = std::min(std::max(cursor, 0), std::max(length, 0));
    for (int i = 0; i < w.cursor && text[i]; i++)
        if (IsWordDelimiter(text[i])) w.start = i + 1;
    w.start = std::min(w.start, w.cursor);
    w.end = w.cursor;
    while (w.end < length && text[w.end] && !IsWordDelimiter(text[w.end])) w.end++;
    return w;
}

int SearchWordReplaceCallback(ImGuiInputTextCallbackData* data)
{
    auto* state = static_cast<KeywordCompletionState*>(data->UserData);
    if (!state) return 0;
    // The cursor is recorded on every call, even when no replacement is waiting.
    state->cursor = data->CursorPos;
    if (state->pending.empty()) return 0;

    const int len = data->BufTextLen;
    const WordAtCursor word = FindWordAtCursor(data->Buf, len, data->CursorPos);
    const int cursor = word.cursor, start = word.start, end = word.end;
    const int wordLen = end - start;

    // The replacement as it will stand: a space follows unless one is already there.
    const bool spaceFollows = end < len && data->Buf[end] == ' ';
    std::string replacement = state->pending;
    if (!spaceFollows) replacement += ' ';
    const int newLen = len - wordLen + int(replacement.size());
    // The extra byte is the terminating zero. A replacement that does not fit leaves the text
    // unchanged, and the request is cleared either way.
    if (newLen + 1 <= data->BufSize) {
        char* at = data->Buf + start;
        // The tail moves first, its terminating zero included, because copying the replacement
        // first could overwrite it. The ranges may overlap, hence memmove.
        std::memmove(at + replacement.size(), data->Buf + end, size_t(len - end) + 1);
        std::memcpy(at, replacement.data(), replacement.size());
        data->BufTextLen = newLen;
        data->BufDirty = true;
        int pos = cursor;
        // The cursor ends up right after the inserted text. Completing "foo ba" at cursor 6 with
        // "bass" gives "foo bass ": 6 minus the 2 letters replaced is 4, plus 5 inserted is 9.
        if (pos >= end) pos -= wordLen;
        else if (pos > start) pos = start;
        if (pos >= start) pos += int(replacement.size());
        data->CursorPos = data->SelectionStart = data->SelectionEnd = pos;
    }
    state->pending.clear();
    state->highlighted = -1;
    return 0;
}
