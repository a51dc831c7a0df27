/*
 * Paints the library list row by row at hand-computed positions and holds the selection, rename
 * and enable logic that the rows trigger. Each frame DrawLibraryRows sorts the library indices by
 * name, draws every row, and passes clicks, checkbox changes and finished renames to the small
 * functions above it. Selection, anchor and rename state refer to a library by its index in
 * manager.libraries, never by its display position, so a range needs the display order passed in.
 * Averaged band profiles survive between frames in a map keyed by library name. Work on the menus
 * as a whole waits until the loop has finished with its indices and references.
 */
#include "ui/panels/library_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "model/busy_work.h"
#include "ui/shell/fonts.h"
#include "ui/shell/icons.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "library/library_manager.h"
#include "library/library_summary.h"
#include "library/palettes.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "presets/event_preset.h"
#include "presets/preset_services.h"
#include "ui/panels/library_row_menu.h"
#include "ui/panels/style_scopes.h"

LibraryRowsState libraryRows;

namespace {

constexpr ImU32 kOfflineRowFill = IM_COL32(40, 30, 22, 255);
// Alpha 18 of 255, so the row's own fill still shows through a selected row.
constexpr ImU32 kSelectionOverlay = IM_COL32(255, 255, 255, 18);
constexpr const char* kMenuIcon = "\xEF\x85\x82";  // U+F142, vertical ellipsis

// The profile of one library and what it was computed from: a rescan or an edit replaces the
// file list, which changes its storage or its length.
struct CachedProfile {
    // Only compared with the current storage, never dereferenced.
    const void* files = nullptr;
    size_t count = 0;
    std::array<float, 5> bands{};
};
// Entries stay until ClearLibraryBandProfiles; a renamed library gets a fresh entry under its new
// name.
std::unordered_map<std::string, CachedProfile> bandProfiles;

bool Contains(const std::vector<int32_t>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Mixes each channel linearly: f = 0 gives a, f = 1 gives b, and 200 to 100 at f = 0.5 gives 150.
// The fraction is cut off, and f is not limited here, so callers keep it within 0..1.
ImU32 Blend(const WeightColor& a, const WeightColor& b, float f, int alpha)
{
    auto channel = [f](uint8_t x, uint8_t y) { return int(float(x) + (float(y) - float(x)) * f); };
    return IM_COL32(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), alpha);
}

// The font of the count and the keyword line: the first regular font of the size preset.
ImFont* SmallRegularFont()
{
    // The clamp keeps the array index in range whatever number the preset holds.
    const int preset = std::clamp(appState.fonts.fontSizePreset, 0, kFontPresetCount - 1);
    return appState.fonts.regularFontSet[preset][0];
}

}  // namespace

std::vector<int> LibraryDisplayOrder(const LibraryManager& manager)
{
    std::vector<int> order(manager.libraries.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = int(i);
    // Stable, so libraries whose names compare equal stay in manager order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return LibraryNameLess(manager, a, b); });
    return order;
}

std::string LibraryFileCountText(int count)
{
    return FormatFileCount(count) + " files";
}

void SelectSingleLibrary(LibraryRowsState& state, int index)
{
    state.selectedLibraries.clear();
    state.libraryAnchor = index;
    if (index >= 0) state.selectedLibraries.push_back(index);
}

void SelectLibraryRange(LibraryRowsState& state, int clicked, const std::vector<int>& displayOrder)
{
    // A value shown more than once counts at its last position.
    const auto anchorAt = std::find(displayOrder.rbegin(), displayOrder.rend(), state.libraryAnchor);
    const auto clickedAt = std::find(displayOrder.rbegin(), displayOrder.rend(), clicked);
    // Both searches must have succeeded before the base() - 1 below: at rend() that step would
    // land in front of the first element.
    if (state.libraryAnchor < 0 || anchorAt == displayOrder.rend() || clickedAt == displayOrder.rend()) {
        SelectSingleLibrary(state, clicked);
        return;
    }
    // base() of a reverse iterator points one past the element found, so - 1 gives a forward
    // iterator to that same element.
    const auto a = anchorAt.base() - 1, c = clickedAt.base() - 1;
    // The smaller position comes first whichever end was clicked, and + 1 includes the lower row.
    // With the order {4, 1, 3, 0}, anchor 3 and a click on 4, positions 2 and 0 select {4, 1, 3}.
    // The anchor is untouched, so the next Shift click pivots around the same row.
    state.selectedLibraries.assign(std::min(a, c), std::max(a, c) + 1);
}

void ApplyLibraryRowClick(LibraryRowsState& state, int clicked, const std::vector<int>& displayOrder, bool shift,
                          bool super, bool ctrl)
{
    // Tested first, so Shift combined with Super or Ctrl still selects a range.
    if (shift) {
        SelectLibraryRange(state, clicked, displayOrder);
    } else if (super && !ctrl) {
        auto it = std::find(state.selectedLibraries.begin(), state.selectedLibraries.end(), clicked);
        if (it != state.selectedLibraries.end())
            state.selectedLibraries.erase(it);
        else
            state.selectedLibraries.push_back(clicked);
        // The row becomes the anchor even when this click deselected it, so a later Shift click
        // extends from the row last touched.
        state.libraryAnchor = clicked;
    } else {
        state.selectedLibraries.assign(1, clicked);
        state.libraryAnchor = clicked;
    }
}

void SetLibraryEnabledFromRow(LibraryManager& manager, const LibraryRowsState& state, int index, bool enabled)
{
    const int count = int(manager.libraries.size());
    if (index < 0 || index >= count) return;
    manager.libraries[size_t(index)].enabled = enabled;
    // With {1, 3, 5} selected, switching 3 off also switches 1 and 5 off, while switching the
    // unselected 2 changes only 2. The range check skips selected indices that no longer fit the
    // list.
    if (Contains(state.selectedLibraries, index) && state.selectedLibraries.size() > 1)
        for (int other : state.selectedLibraries)
            if (other != index && other >= 0 && other < count) manager.libraries[size_t(other)].enabled = enabled;
    // Called once, after the whole group has its new value.
    MarkLibrariesChanged(manager);
}

void CommitLibraryRename(LibraryManager& manager, LibraryRowsState& state, AppState& app, Project& project,
                         std::vector<EventPreset>& recipes)
{
    // The index is copied and the field closed before any check, so every early return leaves
    // rename mode. Otherwise the row would draw the field again and commit again on the next
    // frame.
    const int index = state.renamingLibrary;
    state.renamingLibrary = -1;
    state.libraryRenaming = false;
    if (index < 0 || index >= int(manager.libraries.size())) return;
    // strnlen stops at the buffer's size, so the read stays inside it even without a terminator.
    const std::string newName(state.libraryRenameBuffer, strnlen(state.libraryRenameBuffer, sizeof state.libraryRenameBuffer));
    // A copy, because the rename overwrites the stored name and the old one is still needed to
    // find it in the filters.
    const std::string oldName = manager.libraries[size_t(index)].name;
    if (newName.empty() || newName == oldName) return;
    std::string message;
    // When the rename fails the filters stay as they are; a message is shown in either case if
    // there is one.
    if (RenameLibrary(manager, index, newName, message)) {
        const std::string& stored = manager.libraries[size_t(index)].name;  // the manager may adjust it
        for (Event& e : project.events) ReplaceNameInList(e.libFilter, sizeof e.libFilter, oldName, stored);
        for (EventPreset& r : recipes) ReplaceNameInList(r.libFilter, sizeof r.libFilter, oldName, stored);
    }
    if (!message.empty()) {
        app.statusMessage = message;
        app.statusMessageTime = 6.0f;
    }
}

std::array<float, 5> LibraryBandProfile(const SoundLibrary& library)
{
    // Indexing creates an empty entry for a name not seen before. Nothing else is inserted before
    // the function returns, so the reference stays valid.
    CachedProfile& cached = bandProfiles[library.name];
    if (cached.files == library.files.data() && cached.count == library.files.size()) return cached.bands;
    // Summed in double, so adding up many files loses little precision.
    std::array<double, 5> sums{};
    for (const LibraryFile& f : library.files)
        for (int b = 0; b < 5; b++) sums[size_t(b)] += f.bands[size_t(b)];
    std::array<float, 5> bands{};
    float peak = 0.0f;
    for (int b = 0; b < 5; b++) {
        bands[size_t(b)] = library.files.empty() ? 0.0f : float(sums[size_t(b)] / double(library.files.size()));
        peak = std::max(peak, bands[size_t(b)]);
    }
    // Averages of 0.2, 0.4, 0.1, 0 and 0.3 become 0.5, 1, 0.25, 0 and 0.75. Without the test, a
    // library whose bands are all zero would divide by zero and yield NaN.
    if (peak > 0.0f)
        for (float& v : bands) v /= peak;
    cached.files = library.files.data();
    cached.count = library.files.size();
    cached.bands = bands;
    return bands;
}

void ClearLibraryBandProfiles()
{
    bandProfiles.clear();
}

uint32_t LibraryBarColor(const AppState& app, int bar, int alpha)
{
    // Bars 0 to 4 sit at 0, 0.25, 0.5, 0.75 and 1. The ends take the low and high colours unmixed,
    // bar 1 is (0.25 - 0.1) / 0.4 = 0.375 of the way from low to mid, bar 2 is exactly mid, and
    // bar 3 is 0.625 of the way from mid to high.
    const float t = float(bar) * 0.25f;
    if (t <= 0.1f) return Blend(app.weightColorLow, app.weightColorLow, 0.0f, alpha);
    if (t >= 0.9f) return Blend(app.weightColorHigh, app.weightColorHigh, 0.0f, alpha);
    if (t < 0.5f) return Blend(app.weightColorLow, app.weightColorMid, (t - 0.1f) / 0.4f, alpha);
    return Blend(app.weightColorMid, app.weightColorHigh, (t - 0.5f) / 0.4f, alpha);
}

void DrawLibraryRows(LibraryManager& manager, LibraryRowsState& state, float rowWidth, float F)
{
    // Fixed for the whole frame, so a library renamed in the loop moves to its new place from the
    // next frame on.
    const std::vector<int> order = LibraryDisplayOrder(manager);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float H = 2.6f * F, W = rowWidth;
    // Centres two text lines with a gap of 0.08 F: for F = 20 the row is 52 high and 5.2 remains
    // above and below.
    const float margin = (H - 2.0f * F - 0.08f * F) / 2.0f;
    ImFont* smallFont = SmallRegularFont();

    for (int index : order) {
        SoundLibrary& library = manager.libraries[size_t(index)];
        // Keeps the same widget labels apart between rows. The index is used, not the display
        // position, so a widget's ID follows its library when the sort order changes.
        ImGui::PushID(index);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float x = p.x, y = p.y;
        const float line1 = y + margin, line2 = y + margin + F + 0.08f * F;
        const bool active = library.enabled && !library.folderMissing;
        const bool renaming = state.renamingLibrary == index;

        // Centres the row being renamed: scrolled by 100, a row 300 below the top of a window 400
        // high gives 100 + 300 - 200 = 200. It runs only while focus is still being requested, so
        // the list can be scrolled freely during the edit.
        if (renaming && state.libraryRenaming)
            ImGui::SetScrollY(ImGui::GetScrollY() + (y - ImGui::GetWindowPos().y) - ImGui::GetWindowHeight() * 0.5f);

        const ImVec2 rowMin(x, y), rowMax(x + W, y + H);
        draw->AddRectFilled(rowMin, rowMax, library.folderMissing ? kOfflineRowFill : themePalette[Theme::cardBg], 4.0f);
        if (Contains(state.selectedLibraries, index)) draw->AddRectFilled(rowMin, rowMax, kSelectionOverlay, 4.0f);

        // Enable checkbox, or the offline marker in its place.
        float column = x + 0.6f * F;
        if (!library.folderMissing) {
            // Padding of 1 makes the checkbox F + 2 high, the height the centring on the next line
            // assumes.
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
            ImGui::SetCursorScreenPos(ImVec2(column, y + (H - (F + 2.0f)) / 2.0f));
            // The checkbox edits a copy, so the change reaches the library only through
            // SetLibraryEnabledFromRow, which also applies it to the rest of the selection.
            bool enabled = library.enabled;
            if (ImGui::Checkbox("##en", &enabled)) SetLibraryEnabledFromRow(manager, state, index, enabled);
            ImGui::PopStyleVar();
            column += ImGui::GetItemRectSize().x;
        } else {
            if ((themePalette[Theme::warningText] & IM_COL32_A_MASK) != 0)
                draw->AddText(ImVec2(column + 2.0f, line1), themePalette[Theme::warningText], "!");
            column += F;
        }

        // Spectral profile: bar colours follow the bar's position, heights the band's energy.
        const float profileX = column + 0.45f * F;
        const std::array<float, 5> bands = LibraryBandProfile(library);
        const float barBottom = y + H / 2.0f + 7.0f;
        for (int i = 0; i < 5; i++) {
            // Bars grow upwards from a shared baseline; the strongest reaches 14 pixels, and the
            // minimum of 1.5 keeps an empty band visible.
            const float h = std::max(1.5f, 14.0f * bands[size_t(i)]);
            const float bx = profileX + 5.5f * float(i);
            draw->AddRectFilled(ImVec2(bx, barBottom - h), ImVec2(bx + 4.0f, barBottom),
                                LibraryBarColor(appState, i, active ? 180 : 80), 1.0f);
        }

        // The last bar ends at 5.5 * 4 + 4 = 26 pixels, so 27 clears the profile before the gap.
        const float nameX = profileX + 0.6f * F + 27.0f;
        // Room for the menu button is reserved even while it is hidden, so the count does not jump
        // when the button appears on hover.
        const float countRight = x + W - 0.45f * F - (F + 6.0f);

        // File count, right-aligned, with the channel breakdown as its tooltip.
        const std::string count = LibraryFileCountText(int(library.files.size()));
        // The font must be pushed before measuring, or the right alignment would use the width of
        // another font.
        const bool smallPushed = PushFontIfLoaded(smallFont);
        const ImVec2 countSize = ImGui::CalcTextSize(count.c_str());
        const ImVec2 countPos(countRight - countSize.x, line1);
        draw->AddText(countPos, active ? themePalette[Theme::text] : themePalette.WithAlpha(Theme::textDisabled, 140),
                      count.c_str());
        if (smallPushed) ImGui::PopFont();
        // The count is painted text and not an ImGui item, so its rectangle is tested directly.
        // The popup test keeps the tooltip from covering an open menu.
        if (ImGui::IsMouseHoveringRect(countPos, ImVec2(countPos.x + countSize.x, countPos.y + countSize.y)) &&
            !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) && !library.formats.empty())
            ShowStyledTooltip("%s", library.formats.c_str());

        const float nameWidth = std::max(30.0f, countPos.x - nameX - 0.4f * F);
        if (!renaming) {
            // Cuts a long name before it runs into the count; passing true also keeps the clipping
            // of the scrolling list in force.
            draw->PushClipRect(ImVec2(nameX, y), ImVec2(nameX + nameWidth, y + H), true);
            const ImU32 nameColor = library.folderMissing ? themePalette[Theme::warningText]
                                    : active              ? themePalette[Theme::text]
                                                          : themePalette.WithAlpha(Theme::textDisabled, 140);
            draw->AddText(ImVec2(nameX, line1), nameColor, library.name.c_str());
            if (library.savedPalette) {
                const float measured = ImGui::CalcTextSize(library.name.c_str()).x;
                const float badgeX = nameX + std::min(measured, nameWidth) + 0.35f * F;
                const char* badge = "PALETTE";
                // The badge appears only when it fits whole. A name that fills the width places it
                // past the edge, and it is left out.
                if (badgeX + ImGui::CalcTextSize(badge).x <= nameX + nameWidth)
                    draw->AddText(ImVec2(badgeX, line1), themePalette.WithAlpha(Theme::paletteBadge, active ? 200 : 105),
                                  badge);
            }
            if (!library.topics.empty()) {
                const bool pushed = PushFontIfLoaded(smallFont);
                draw->AddText(ImVec2(nameX, line2),
                              active ? themePalette[Theme::textDisabled] : themePalette.WithAlpha(Theme::textDisabled, 140),
                              library.topics.c_str());
                if (pushed) ImGui::PopFont();
            }
            draw->PopClipRect();
            // The whole one-line summary (count, tonal and duration character, topics) over the name.
            if (ImGui::IsMouseHoveringRect(ImVec2(nameX, y), ImVec2(nameX + nameWidth, y + H)) &&
                !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) && !library.summary.empty())
                ShowStyledTooltip("%s", library.summary.c_str());
        } else {
            ImGui::SetCursorScreenPos(ImVec2(nameX, line1));
            ImGui::SetNextItemWidth(nameWidth);
            // Requested each frame until the field reports itself active, which clears the flag
            // just below.
            if (state.libraryRenaming) ImGui::SetKeyboardFocusHere();
            const bool enter = ImGui::InputText("##libren", state.libraryRenameBuffer, sizeof state.libraryRenameBuffer,
                                                ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
            if (ImGui::IsItemActive()) state.libraryRenaming = false;
            // Enter or losing focus commits. The flag test matters at the start, when the field is
            // not active yet: without it the edit would end before it began.
            if (enter || (!ImGui::IsItemActive() && !state.libraryRenaming))
                CommitLibraryRename(manager, state, appState, activeProject, RecipeList);
        }

        // Menu button while the row is hovered or its menu is open; the menu is drawn elsewhere.
        const bool rowHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                                ImGui::IsMouseHoveringRect(rowMin, rowMax, true);
        if (rowHovered || ImGui::IsPopupOpen("##libctx")) {
            const float buttonX = x + W - 0.45f * F - (F + 4.0f);
            ImGui::SetCursorScreenPos(ImVec2(buttonX, y + (H - F) / 2.0f));
            ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette.WithAlpha(Theme::textDisabled, 128));
            ImGui::PushStyleColor(ImGuiCol_Text, themePalette.WithAlpha(Theme::textMuted, 179));
            // No vertical padding, so the button is F high and the centring above holds.
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
            const std::string label = std::string(kMenuIcon) + "##ctx";
            if (ImGui::Button(label.c_str())) ImGui::OpenPopup("##libctx");
            ImGui::PopStyleVar();
            ImGui::PopStyleColor(3);
        }
        // Called for every row, hovered or not, and inside the row's ID scope, where the popup was
        // opened.
        DrawLibraryRowMenu(manager, state, index);

        // A click on the row's background selects.
        if (rowHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsAnyItemHovered() && !state.itemHoveredLastFrame) {
            const ImGuiIO& io = ImGui::GetIO();
            ApplyLibraryRowClick(state, index, order, io.KeyShift, io.KeySuper, io.KeyCtrl);
        }

        ImGui::PopID();
        ImGui::SetCursorScreenPos(ImVec2(x, y + H + 0.25f * F));
        // ImGui needs an item after a cursor move for the window's content to grow to the new
        // position.
        ImGui::Dummy(ImVec2(0, 0));
    }
    state.itemHoveredLastFrame = ImGui::IsAnyItemHovered();
    FinishLibraryRowMenus(manager, state, appState, IsBusy());
}
