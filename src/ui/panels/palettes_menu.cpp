#include "ui/panels/palettes_menu.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/icons.h"
#include "app/text_utils.h"
#include "app/theme.h"
#include "imgui.h"
#include "library/library_manager.h"
#include "ui/panels/style_scopes.h"

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool FilterHas(std::string_view filter, std::string_view name)
{
    size_t start = 0;
    while (start <= filter.size()) {
        const size_t comma = filter.find(',', start);
        const std::string_view item = Trim(filter.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty() && item == name) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

void Store(char* filter, size_t size, const std::string& text) { std::snprintf(filter, size, "%s", text.c_str()); }

}  // namespace

bool DrawPalettesMenu(const char* id, char* filter, size_t size, LibraryManager& manager, float buttonSize, int idBase)
{
    bool changed = false;
    const float pad = ImGui::GetStyle().FramePadding.y;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad, pad));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, PaletteColor(Theme::frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, PaletteColor(Theme::frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, PaletteColor(Theme::frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(filter[0] ? Theme::primaryButtonText : Theme::text));
    char label[96];
    std::snprintf(label, sizeof label, ICON_PALETTE "%s", id);
    const bool clicked = buttonSize > 0 ? ImGui::Button(label, ImVec2(buttonSize, buttonSize)) : ImGui::SmallButton(label);
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    if (clicked) ImGui::OpenPopup(id);
    if (ImGui::IsItemHovered()) {
        if (filter[0]) ShowStyledTooltip("Palettes: %s", filter);
        else ShowStyledTooltip("%s", "Palettes");
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && filter[0]) {
            filter[0] = '\0';
            changed = true;
        }
    }

    const float w = std::max(200.0f, 16.0f * ImGui::GetFontSize());
    ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0), ImVec2(w, 0.45f * ImGui::GetIO().DisplaySize.y));
    PopupScope popup;
    if (!ImGui::BeginPopup(id)) return changed;
    ImGui::TextColored(PaletteColor(Theme::textMuted), "%s", "Palettes");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::textDisabled));
    if (ImGui::SmallButton("All")) {
        filter[0] = '\0';
        changed = true;
    }
    ImGui::SameLine(0, 4);
    if (ImGui::SmallButton("None")) {
        Store(filter, size, "~none~");
        changed = true;
    }
    ImGui::PopStyleColor(2);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    std::vector<int> listed;
    for (int i = 0; i < int(manager.libraries.size()); i++)
        if (manager.libraries[size_t(i)].enabled && !manager.libraries[size_t(i)].folderMissing) listed.push_back(i);
    if (listed.empty()) ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", "No palettes loaded");
    const std::string before = filter;
    for (int i : listed) {
        const SoundLibrary& lib = manager.libraries[size_t(i)];
        bool checked = before.empty() || FilterHas(before, lib.name);
        char text[128];
        const int count = int(lib.files.size());
        if (count < 1000) std::snprintf(text, sizeof text, "%s  (%d)", lib.name.c_str(), count);
        else std::snprintf(text, sizeof text, "%s  (%.1fk)", lib.name.c_str(), count / 1000.0);
        ImGui::PushID(idBase + i);
        if (ImGui::Checkbox(text, &checked)) {
            std::string joined;
            size_t included = 0;
            for (int j : listed) {
                const std::string& name = manager.libraries[size_t(j)].name;
                const bool in = j == i ? checked : (before.empty() || FilterHas(before, name));
                if (!in) continue;
                if (!joined.empty()) joined += ",";
                joined += name;
                included++;
            }
            Store(filter, size, included == listed.size() || included == 0 ? std::string() : joined);
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::EndPopup();
    return changed;
}
