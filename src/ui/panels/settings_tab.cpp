#include "ui/panels/settings_tab.h"

// Until the panel's controls arrive the tab keeps its place with an empty area.
void DrawSettingsTab(ImDrawList*, const UILayout& layout)
{
    ImGui::BeginChild("##settings_tab", ImVec2(layout.sidePanelWidth, layout.panelHeight), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::EndChild();
}
