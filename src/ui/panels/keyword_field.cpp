/*
 * Draws a text field and completes the word at the cursor from a keyword vocabulary. Each frame
 * runs in a fixed order: input meant for the list as last drawn is taken and hidden, the field is
 * submitted, the hidden input is put back, and only then are the suggestions rebuilt from the
 * edited text and drawn. A picked suggestion is never written to the buffer here; it is left as
 * pending in the completion state that is passed to the field's callback. The state that links one
 * frame to the next lives in a map keyed by the field's GUI id.
 */
#include "ui/panels/keyword_field.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "ui/shell/fonts.h"
#include "platform/gui_backend.h"
#include "ui/shell/theme.h"
#include "imgui_internal.h"
#include "library/keyword_autocomplete.h"
#include "model/app_state.h"

namespace {

constexpr int kMaxSuggestions = 8;

// Entries are not erased, and an unordered_map keeps references to its elements valid when it
// grows, so the reference held during a field's frame and the pointer from FindAutocompleteState
// outlast the adding of other fields.
std::unordered_map<ImGuiID, AutocompleteState>& States()
{
    static std::unordered_map<ImGuiID, AutocompleteState> states;
    return states;
}

// The regular body font of the current size preset while bold fonts are chosen; null otherwise.
ImFont* RegularBodyFont()
{
    const UiFonts& f = appState.fonts;
    if (!f.boldFonts) return nullptr;
    // The clamp keeps the index inside the font set whichever of the two preset values is used.
    const int preset = std::clamp(f.fontSizeAuto ? f.autoFontPreset : f.fontSizePreset, 0, kFontPresetCount - 1);
    return f.regularFontSet[preset][1];
}

// A key press this frame handled by the list: the field must not see it. The field takes the
// Enter keys as its own every frame, so the press itself is hidden while the field is submitted.
struct HiddenKey {
    ImGuiKey key = ImGuiKey_None;
    bool down = false;
    float duration = 0.0f;
};

// Saves the key before clearing it; a negative duration is the GUI library's value for a key that
// is up. Hide a key at most once per frame: a second entry would save the cleared values, and
// RestoreKeys would then leave the key up.
void HideKey(std::vector<HiddenKey>& hidden, ImGuiKey key)
{
    ImGuiKeyData* data = ImGui::GetKeyData(key);
    hidden.push_back({key, data->Down, data->DownDuration});
    data->Down = false;
    data->DownDuration = -1.0f;
}

void RestoreKeys(const std::vector<HiddenKey>& hidden)
{
    for (const HiddenKey& h : hidden) {
        ImGuiKeyData* data = ImGui::GetKeyData(h.key);
        data->Down = h.down;
        data->DownDuration = h.duration;
    }
}

// Without repeat, so a held arrow key moves the highlight by one row only.
bool Pressed(ImGuiKey key) { return ImGui::IsKeyPressed(key, false); }

}  // namespace

AutocompleteState* FindAutocompleteState(const char* id)
{
    // A lookup with find, so asking about a field that was never drawn does not create a state for
    // it.
    auto it = States().find(ImGui::GetID(id));
    return it == States().end() ? nullptr : &it->second;
}

bool KeywordCompletionField(const char* id, const char* hint, char* buffer, size_t capacity,
                            const std::vector<KeywordIndexEntry>& vocabulary, float width,
                            ImGuiInputTextFlags extraFlags)
{
    ImFont* regular = RegularBodyFont();
    if (regular) PushUiFont(regular);

    const ImGuiID fieldId = ImGui::GetID(id);
    AutocompleteState& st = States()[fieldId];
    KeywordCompletionState& c = st.completion;
    ImGuiIO& io = ImGui::GetIO();
    // An owner id different from the field's, so a claimed key belongs to something other than the
    // text field.
    const ImGuiID listOwner = ImGui::GetID("##ac_keys");

    // Keys of the open list, claimed from the field for this frame.
    std::vector<HiddenKey> hidden;
    bool listClicked = false;
    bool mouseHidden = false, mouseDown = false;
    // Both values come from the previous frame, so the keys act on the list the user was looking
    // at.
    if (st.listOpen && st.suggestionCount >= 1) {
        const int count = st.suggestionCount;
        auto claim = [&](ImGuiKey key) {
            ImGui::SetKeyOwner(key, listOwner, ImGuiInputFlags_LockThisFrame);
            HideKey(hidden, key);
        };
        if (Pressed(ImGuiKey_DownArrow)) {
            // From -1 (nothing highlighted) Down gives 0; in a list of 3 it stops at 2. Up from -1
            // also lands on 0, through the max below.
            c.highlighted = std::min(c.highlighted + 1, count - 1);
            st.scrollToSelected = true;
            claim(ImGuiKey_DownArrow);
        } else if (Pressed(ImGuiKey_UpArrow)) {
            c.highlighted = std::max(c.highlighted - 1, 0);
            st.scrollToSelected = true;
            claim(ImGuiKey_UpArrow);
        }
        // A completion is taken only when the user picks it: Tab takes the highlighted
        // suggestion or the first; Enter only one the user highlighted, else it is the field's.
        const bool tab = Pressed(ImGuiKey_Tab);
        const bool enter = Pressed(ImGuiKey_Enter) || Pressed(ImGuiKey_KeypadEnter);
        if (tab || (enter && c.highlighted >= 0)) {
            if (c.highlighted < 0) c.highlighted = 0;
            if (c.highlighted < int(st.suggestions.size())) c.pending = st.suggestions[size_t(c.highlighted)];
            st.refocus = true;
            // All three are claimed whichever was pressed, so the key that takes a suggestion
            // neither moves the focus nor commits the field. Claiming one that is up does no harm,
            // as its saved state is put back.
            claim(ImGuiKey_Tab);
            claim(ImGuiKey_Enter);
            claim(ImGuiKey_KeypadEnter);
        } else if (Pressed(ImGuiKey_Escape)) {
            // The list stays closed for this word; typing on opens it again.
            st.suggestions.clear();
            st.suggestionCount = 0;
            st.dismissed = true;
            c.highlighted = -1;
            claim(ImGuiKey_Escape);
        }
        // A click on the list must not take the field's activity away.
        const ImVec2 m = io.MousePos;
        // The list window takes no mouse input, so the click is tested by hand against the
        // rectangle stored when the list was last drawn. The maximum edges are exclusive.
        if (io.MouseClicked[0] && m.x >= st.listRect[0] && m.y >= st.listRect[1] && m.x < st.listRect[2] &&
            m.y < st.listRect[3]) {
            listClicked = true;
            mouseHidden = true;
            mouseDown = io.MouseDown[0];
            io.MouseClicked[0] = false;
            io.MouseDown[0] = false;
        }
    }

    if (st.refocus) {
        // The focus request applies to the next item submitted, so nothing may be drawn between
        // this and the text field.
        if (ImGui::GetActiveID() != fieldId) ImGui::SetKeyboardFocusHere();
        st.refocus = false;
    }

    if (width > 0.0f) ImGui::SetNextItemWidth(width);
    // CallbackAlways runs the callback on every frame the field is active, not just on edits, so a
    // pending completion can be handled without further typing.
    const bool result = ImGui::InputTextWithHint(id, hint, buffer, capacity,
                                                 extraFlags | ImGuiInputTextFlags_CallbackAlways,
                                                 SearchWordReplaceCallback, &c);
    // Put back straight after the field, so that widgets submitted later in the frame see the real
    // keys and mouse.
    RestoreKeys(hidden);
    if (mouseHidden) {
        io.MouseClicked[0] = true;
        io.MouseDown[0] = mouseDown;
    }

    // These calls describe the last submitted item and must come before anything else is drawn.
    const bool active = ImGui::IsItemActive();
    const ImVec2 fieldMin = ImGui::GetItemRectMin(), fieldMax = ImGui::GetItemRectMax();

    const int length = int(strnlen(buffer, capacity));
    // Looked up after the field has run, so the word reflects this frame's typing. The prefix ends
    // at the cursor, not at the word's end: start 5 and cursor 8 give three bytes.
    const WordAtCursor word = FindWordAtCursor(buffer, length, c.cursor);
    const std::string prefix(buffer + word.start, size_t(word.cursor - word.start));

    // Losing activity resets the state as well, so coming back to the same word can open the list
    // again.
    if (!active || prefix != st.lastPrefix) {
        // A new word under the cursor: nothing is highlighted and an Escape no longer holds.
        st.dismissed = st.dismissed && active && prefix == st.lastPrefix;
        c.highlighted = -1;
        st.lastPrefix = prefix;
    }
    st.suggestions.clear();
    // One typed byte is not enough to search; the list starts with the second.
    if (active && prefix.size() >= 2 && !st.dismissed) {
        std::vector<const char*> found;
        CompleteKeyword(vocabulary, prefix.c_str(), found, kMaxSuggestions);
        for (const char* s : found) st.suggestions.emplace_back(s);
    }
    st.suggestionCount = int(st.suggestions.size());
    // Nothing to show. A listOpen left true here is harmless because the key handling also asks
    // for at least one suggestion. Every way out must pop the font pushed at the top.
    if (st.suggestionCount == 0) {
        c.highlighted = -1;
        st.listOpen = active;
        if (regular) ImGui::PopFont();
        return result;
    }
    // The list may have become shorter since the highlight was set; -1 stays allowed as "none".
    c.highlighted = std::clamp(c.highlighted, -1, st.suggestionCount - 1);
    st.listOpen = active;

    // The inline hint shows what Tab would take.
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string& selected = st.suggestions[size_t(std::max(c.highlighted, 0))];
    // Drawn only with the cursor at the end of the word, where it covers no typed text. For the
    // prefix "do" and the suggestion "door" the two bytes are skipped and "or" is drawn.
    if (word.cursor == word.end && !prefix.empty() && selected.size() > prefix.size()) {
        const float before = ImGui::CalcTextSize(buffer, buffer + word.cursor).x;
        const ImVec2 at(fieldMin.x + style.FramePadding.x + before, fieldMin.y + style.FramePadding.y);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
        dl->PushClipRect(wp, ImVec2(wp.x + ws.x, wp.y + ws.y), true);
        dl->AddText(at, themePalette.WithAlpha(Theme::textDisabled, 100), selected.c_str() + prefix.size());
        dl->PopClipRect();
    }

    const float fieldWidth = fieldMax.x - fieldMin.x;
    const float rowHeight = ImGui::GetFontSize() + 1.0f;
    ImGui::SetNextWindowPos(ImVec2(fieldMin.x, fieldMax.y + 2.0f));
    ImGui::SetNextWindowSize(ImVec2(std::max(160.0f, fieldWidth), 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 1));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, themePalette[Theme::popupBg]);
    ImGui::PushStyleColor(ImGuiCol_Border, themePalette[Theme::border]);
    char name[64];
    std::snprintf(name, sizeof name, "##ac_%s", id);
    // NoFocusOnAppearing leaves the focus with the text field when the list opens; without it
    // typing would be interrupted.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin(name, nullptr, flags)) {
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        const ImVec2 winPos = ImGui::GetWindowPos(), winSize = ImGui::GetWindowSize();
        // Kept for the click test at the start of the next frame.
        st.listRect[0] = winPos.x;
        st.listRect[1] = winPos.y;
        st.listRect[2] = winPos.x + winSize.x;
        st.listRect[3] = winPos.y + winSize.y;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The 12 is the window padding of 6 on both sides: a field 300 wide gives rows of at least
        // 288, one of 100 gives 148.
        const float rowWidth = std::max(ImGui::GetContentRegionAvail().x, std::max(160.0f, fieldWidth) - 12.0f);
        const size_t accentBytes = std::min<size_t>(prefix.size(), 127);
        const bool pointerMoved = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
        for (int i = 0; i < st.suggestionCount; i++) {
            const std::string& text = st.suggestions[size_t(i)];
            const ImVec2 r0 = ImGui::GetCursorScreenPos();
            const ImVec2 r1(r0.x + rowWidth, r0.y + rowHeight);
            ImGui::Dummy(ImVec2(rowWidth, rowHeight));
            // A pointer that rests where the list opens picks nothing: a row is highlighted when
            // the pointer moves onto it, and taken when clicked.
            if (ImGui::IsMouseHoveringRect(r0, r1, false)) {
                if (pointerMoved || listClicked) c.highlighted = i;
                // The field has already been submitted, so a clicked completion reaches the
                // callback on the next frame at the earliest, while one picked by key is set
                // before the field runs.
                if (listClicked) c.pending = text;
            }
            const bool isSelected = i == c.highlighted;
            if (isSelected) dl->AddRectFilled(r0, r1, themePalette.WithAlpha(Theme::accentHovered, 80), 3.0f);
            const ImU32 body = themePalette[isSelected ? Theme::text : Theme::textMuted];
            const ImVec2 at(r0.x + 4.0f, r0.y + 1.0f);
            // A suggestion shorter than the prefix is drawn in one colour; this keeps the split
            // point below inside the string.
            if (prefix.empty() || text.size() < prefix.size()) {
                dl->AddText(at, body, text.c_str());
            } else {
                const char* split = text.c_str() + accentBytes;
                dl->AddText(at, themePalette[Theme::accent], text.c_str(), split);
                const float w = ImGui::CalcTextSize(text.c_str(), split).x;
                dl->AddText(ImVec2(at.x + w, at.y), body, split);
            }
            if (isSelected && st.scrollToSelected) {
                ImGui::SetScrollHereY(0.5f);
                st.scrollToSelected = false;
            }
        }
    }
    // End is due even when Begin returns false, so it stands outside the block.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    if (active) suppressKeyboardNav = true;
    if (regular) ImGui::PopFont();
    return result;
}
