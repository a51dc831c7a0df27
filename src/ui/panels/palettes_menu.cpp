/*
 * Keeps a choice of palettes as comma-separated names in a buffer the caller owns, where an empty
 * text means all of them. The menu reads that buffer again for each checkbox, a click builds a new
 * text from the listed palettes, and storing it cuts it to whole names that fit. The result tells
 * the caller whether a control was used in this call.
 */
#include "ui/panels/palettes_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/shell/icons.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "library/library_manager.h"
#include "ui/panels/style_scopes.h"

namespace {

// Needed because an empty filter already stands for all, so choosing nothing must have a text of
// its own.
constexpr const char* kNone = "~none~";

// Every use of a control counts as a change, as the caller copies the filter on.
bool SetFilter(char* filter, size_t size, const std::string& text)
{
    StorePaletteFilter(filter, size, text);
    return true;
}

}  // namespace

// A library left out here also drops out of the filter at the next checkbox click, since the new
// text is built from listed names only.
bool PaletteListed(const SoundLibrary& library) { return library.enabled && !library.folderMissing; }

// A null or empty filter checks every name, and the marker for none is tested before the text is
// searched as a list.
bool PaletteChecked(const char* filter, const std::string& name)
{
    if (!filter || !*filter) return true;
    if (std::strcmp(filter, kNone) == 0) return false;
    return ListContains(name, filter);
}

// Counts from 1000 on are shortened to one decimal: 999 shows as (999) and 1500 as (1.5k). A name
// too long for the label is cut, and the count is lost with it.
std::string PaletteCheckboxLabel(const std::string& name, int fileCount)
{
    char label[128];
    if (fileCount < 1000) std::snprintf(label, sizeof label, "%s  (%d)", name.c_str(), fileCount);
    else std::snprintf(label, sizeof label, "%s  (%.1fk)", name.c_str(), double(fileCount) / 1000.0);
    return label;
}

// Walks the listed names, taking the toggled one from nowChecked and the others from the old
// filter. With A, B and C listed and an empty filter, unchecking B gives "A,C"; checking it again
// includes all three and gives the empty text. Unchecking the last remaining name also gives the
// empty text, which reads as all.
std::string ToggledPaletteFilter(const char* filter, const std::vector<std::string>& listed, size_t toggled,
                                 bool nowChecked)
{
    const bool allBefore = !filter || !*filter;
    std::string text;
    size_t included = 0;
    for (size_t i = 0; i < listed.size(); i++) {
        const bool in = i == toggled ? nowChecked : (allBefore || PaletteChecked(filter, listed[i]));
        if (!in) continue;
        if (included++) text += ",";
        text += listed[i];
    }
    if (included == 0 || included == listed.size()) return std::string();
    return text;
}

// Cuts only at a comma, so no partial name is stored. With "Rain,Wind" and a size of 8, the first
// cut leaves "Rain,Wi"; the next character is not a comma, so the text goes back to "Rain". With a
// size of 5 the cut falls just before the comma and "Rain" stays as it is. A size of 0 writes
// nothing.
void StorePaletteFilter(char* buffer, size_t size, const std::string& text)
{
    if (size == 0) return;
    std::string kept = text;
    if (kept.size() >= size) {
        kept.resize(size - 1);
        // Drop the name that was cut, and the comma before it.
        const bool cutInName = text[size - 1] != ',';
        if (cutInName) {
            const size_t comma = kept.find_last_of(',');
            kept.resize(comma == std::string::npos ? 0 : comma);
        } else if (!kept.empty() && kept.back() == ',') {
            kept.pop_back();
        }
    }
    // The extra byte is the terminator; kept is at most size - 1 long here, so both fit.
    std::memcpy(buffer, kept.c_str(), kept.size() + 1);
}

bool DrawPalettesMenu(const char* id, char* filter, size_t size, LibraryManager& manager, float buttonSize, int idBase)
{
    bool changed = false;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.y, style.FramePadding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, themePalette[Theme::frameBgHovered]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette[Theme::frameBgActive]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, themePalette[Theme::frameBgActive]);
    // The text colour shows on the closed button that a filter is set. The filter is read directly
    // here, so it must not be null.
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette[filter[0] ? Theme::primaryButtonText : Theme::text]);
    char label[160];
    std::snprintf(label, sizeof label, ICON_PALETTE "%s", id);
    const bool clicked = buttonSize > 0.0f ? ImGui::Button(label, ImVec2(buttonSize, buttonSize)) : ImGui::SmallButton(label);
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    // Opened at the same ID level as the BeginPopup below, as both must resolve id to the same
    // popup.
    if (clicked) ImGui::OpenPopup(id);
    if (ImGui::IsItemHovered()) {
        if (filter[0]) ShowStyledTooltip("Palettes: %s", filter);
        else ShowStyledTooltip("Palettes");
        // A right click on the button goes back to all palettes without opening the menu.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) changed |= SetFilter(filter, size, "");
    }

    const float w = std::max(200.0f, 16.0f * ImGui::GetFontSize());
    // Equal minimum and maximum widths fix the width, while the height follows the content up to
    // 45 percent of the display.
    ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0), ImVec2(w, 0.45f * ImGui::GetIO().DisplaySize.y));
    PopupScope popup;
    // A closed popup needs no EndPopup, but changed may already be set by the right click.
    if (!ImGui::BeginPopup(id)) return changed;
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textMuted]);
    ImGui::TextUnformatted("Palettes");
    ImGui::PopStyleColor();
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("All  None").x - 12);
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textDisabled]);
    if (ImGui::SmallButton("All")) changed |= SetFilter(filter, size, "");
    ImGui::SameLine(0.0f, 4.0f);
    if (ImGui::SmallButton("None")) changed |= SetFilter(filter, size, kNone);
    ImGui::PopStyleColor(2);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    // The two lists run in parallel: the position in listed says which name was toggled, and
    // listedIndex leads back to the library.
    std::vector<std::string> listed;
    std::vector<int> listedIndex;
    for (size_t i = 0; i < manager.libraries.size(); i++)
        if (PaletteListed(manager.libraries[i])) {
            listed.push_back(manager.libraries[i].name);
            listedIndex.push_back(int(i));
        }
    if (listed.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textDisabled]);
        ImGui::TextUnformatted("No palettes loaded");
        ImGui::PopStyleColor();
    }
    for (size_t k = 0; k < listed.size(); k++) {
        const SoundLibrary& library = manager.libraries[size_t(listedIndex[k])];
        bool checked = PaletteChecked(filter, library.name);
        // The library index keeps the checkbox IDs apart even when two palettes share a name and a
        // file count.
        ImGui::PushID(idBase + listedIndex[k]);
        const std::string text = PaletteCheckboxLabel(library.name, int(library.files.size()));
        if (ImGui::Checkbox(text.c_str(), &checked))
            changed |= SetFilter(filter, size, ToggledPaletteFilter(filter, listed, k, checked));
        ImGui::PopID();
    }
    ImGui::EndPopup();
    return changed;
}
