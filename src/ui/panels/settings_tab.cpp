/*
 * Lays out the settings panel as a fixed title above a scrolling list of sections and draws them
 * in order from top to bottom. The outer child window holds the background and title and does not
 * scroll; the inner one holds the sections and does. Each section draws at the cursor where the
 * previous one ended, so the order of calls is the order on screen.
 */
#include "ui/panels/settings_tab.h"

#include <algorithm>
#include <chrono>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "ui/panels/settings_audio.h"
#include "ui/panels/settings_sections.h"
#include "ui/panels/style_scopes.h"

namespace {

// Every section but the first opens with a gap, a separator and its name.
void SectionHeading(const char* name, bool first)
{
    if (!first) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 4));
    }
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(themePalette[Theme::textDisabled]), "%s", name);
    ImGui::Dummy(ImVec2(0, 4));
}

// Wall-clock seconds, needed where a time is compared with one that may come from an earlier run.
int64_t UnixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void DrawSettingsTab(ImDrawList*, const UILayout& layout)
{
    // At least 1 pixel each way, because a child window size of 0 means "use the remaining space"
    // to ImGui.
    const float w = std::max(layout.sidePanelWidth, 1.0f), h = std::max(layout.panelHeight, 1.0f);
    ImGui::BeginChild("##settings_tab", ImVec2(w, h), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + w, origin.y + h), themePalette[Theme::panelBg]);
    // Remembered so that the font is popped below only if it was really pushed.
    const bool fontPushed = PushFontIfLoaded(appState.fonts.fontSmall);
    const float F = layout.fontSize > 0 ? layout.fontSize : ImGui::GetFontSize();

    ImGui::SetCursorPos(ImVec2(16, 10));
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(themePalette[Theme::textMuted]), "SETTINGS");
    ImGui::SetCursorPos(ImVec2(16, 30));
    const float W = std::max(w - 32, 1.0f);
    // A panel of 300 by 600 gives a list of 268 by 562: 16 pixels free on each side, 30 above and
    // 8 below.
    ImGui::BeginChild("##settingsscroll", ImVec2(W, std::max(h - 30 - 8, 1.0f)));

    SectionHeading("Audio", true);
    DrawSettingsAudioSection(W, F, ImGui::GetIO().DeltaTime);
    SectionHeading("Picture", false);
    DrawSettingsPictureSection(F);
    SectionHeading("Workflow", false);
    DrawSettingsWorkflowSection(F);
    SectionHeading("Delivered files", false);
    // This is the GUI clock, which starts with the context, unlike the wall clock passed to the
    // updates section.
    DrawSettingsDeliverySection(ImGui::GetTime());
    SectionHeading("Export Variations", false);
    DrawSettingsVariationsSection(MonitorFormatComboWidth(W), F);
    SectionHeading("Demo Content", false);
    DrawSettingsDemoSection();
    SectionHeading("Updates", false);
    DrawSettingsUpdatesSection(UnixNow());

    // Each BeginChild needs its EndChild whatever it returned, and the font is popped inside the
    // window where it was pushed.
    ImGui::EndChild();
    if (fontPushed) ImGui::PopFont();
    ImGui::EndChild();
}
