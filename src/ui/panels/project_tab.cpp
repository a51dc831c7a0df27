#include "ui/panels/project_tab.h"

// Until the panel's controls arrive the tab keeps its place with an empty area.
void DrawProjectTab(ImDrawList*, const UILayout& layout)
{
    ImGui::BeginChild("##project_tab", ImVec2(layout.sidePanelWidth, layout.panelHeight), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::EndChild();
}
