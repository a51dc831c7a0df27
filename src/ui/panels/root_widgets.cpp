/*
 * Draws small ImGui pieces with their input handling and formats two kinds of data, file dates and
 * the list of audio drivers. The side tab buttons share one SideTabStrip: each call takes its
 * width off strip.x, so a strip is laid out from right to left in the order of the calls. A click
 * there writes appState.activeTab directly. File dates go through a process-wide map, so a path is
 * looked up on disk once until the map is cleared.
 */
#include "ui/panels/root_widgets.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"

void DrawSideTabButton(SideTabStrip& strip, const char* label, int tab, bool enabled)
{
    const std::string full = label;
    // The two spaces part the icon from the name, so a strip without full labels shows only the
    // bytes before them.
    const size_t gap = full.find("  ");
    std::string shown = full;
    if (!strip.fullLabels && gap != std::string::npos) shown = full.substr(0, std::min<size_t>(gap, 15));
    const float w0 = strip.collapsedWidth;
    // The width runs from collapsedWidth to text plus padding as expansion goes from 0 to 1. With
    // collapsedWidth 30, padding 8, a text 84 wide and expansion 0.5 it is 30 + (100 - 30) * 0.5 =
    // 65. The full label is measured even while the short one is shown.
    const float width = w0 + (2 * strip.padding + MeasureTextWidth(full) - w0) * strip.expansion;
    strip.x -= width;
    ImGui::SetCursorPos(ImVec2(strip.x, strip.y));
    const std::string buttonLabel = shown + "##sidetab" + std::to_string(tab);

    if (!enabled) {
        ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::textDisabled, 128));
        ImGui::BeginDisabled();
        ImGui::Button(buttonLabel.c_str(), ImVec2(width, strip.height));
        ImGui::EndDisabled();
        ImGui::PopStyleColor();
        return;
    }
    // Read before the click can change activeTab, so the colour push here and the pop further down
    // stay paired.
    const bool active = appState.activeTab == tab;
    if (active) ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::text));
    if (ImGui::Button(buttonLabel.c_str(), ImVec2(width, strip.height))) {
        const int next = active ? SideTab_Events : tab;
        if (next == SideTab_Trace && appState.activeTab != SideTab_Trace) appState.selection.clear();
        appState.activeTab = next;
    }
    if (!strip.fullLabels && ImGui::IsItemHovered())
        ShowStyledTooltip("%s", gap != std::string::npos ? full.c_str() + gap + 2 : full.c_str());
    if (active) {
        ImGui::PopStyleColor();
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        if (strip.drawList)
            strip.drawList->AddRectFilled(ImVec2(min.x, max.y - 2), ImVec2(max.x, max.y), themePalette[Theme::accent]);
    }
}

namespace {

std::map<std::string, std::string>& DateCache()
{
    static std::map<std::string, std::string> cache;
    return cache;
}

}  // namespace

const std::string& RecentProjectDate(const std::string& path)
{
    auto& cache = DateCache();
    auto found = cache.find(path);
    if (found != cache.end()) return found->second;
    // The entry is made before the file is read, so a failure leaves an empty string that later
    // calls return at once. Map nodes don't move, so the returned reference holds until
    // ClearRecentProjectDates runs.
    std::string& text = cache[path];
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return text;
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written)));
    std::tm local{};
    if (!localtime_r(&t, &local)) return text;
    // The month by name in English whatever the locale says.
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %02d, %d  %02d:%02d", kMonths[local.tm_mon % 12], local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min);
    text = buffer;
    return text;
}

void ClearRecentProjectDates() { DateCache().clear(); }

void DrawCenteredText(float availableWidth, const char* text, ImU32 color)
{
    ImGui::SetCursorPosX((availableWidth - MeasureTextWidth(text)) / 2);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(color), "%s", text);
}

bool DrawCenteredLink(float availableWidth, ImDrawList* drawList, const char* text, ImU32 color, ImU32 hoverColor)
{
    const float width = MeasureTextWidth(text);
    ImGui::SetCursorPosX((availableWidth - width) / 2);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // ImGui asserts on a zero-sized invisible button, hence the minimum width of 1 for an empty
    // text. The text is also the ID, so equal links in one window need their own ID scopes.
    ImGui::InvisibleButton(text, ImVec2(std::max(width, 1.0f), ImGui::GetFontSize()));
    const bool hovered = ImGui::IsItemHovered();
    ImU32 c = color;
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        c = hoverColor;
    }
    // A fully transparent colour skips the drawing, but the link still takes hover and clicks.
    if (c & IM_COL32_A_MASK) {
        const float h = ImGui::CalcTextSize(text).y;
        drawList->AddText(pos, c, text);
        drawList->AddLine(ImVec2(pos.x, pos.y + h - 1), ImVec2(pos.x + width, pos.y + h - 1), c, 1.0f);
    }
    // Reacts to the press, not to the release that InvisibleButton itself would report.
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false);
}

std::vector<AudioApiId> SupportedAudioApis()
{
    // What the audio library was built with, in the order the settings offer them.
    std::vector<AudioApiId> apis;
    for (int32_t api : CompiledAudioApis()) apis.push_back((AudioApiId)api);
    return apis;
}

void DrawRoundedOutline(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImU32 color, int alpha)
{
    drawList->AddRect(min, max, WithAlpha(color, alpha), 5.0f, ImDrawFlags_None, 1.4f);
}

bool IconRowSelectable(const char* icon, const char* label, bool selected, int rowId)
{
    char text[128];
    // The part from ## on is not displayed; rowId keeps rows with the same icon and label apart.
    std::snprintf(text, sizeof text, "%s  %s##r%d", icon, label, rowId);
    return ImGui::Selectable(text, selected);
}
