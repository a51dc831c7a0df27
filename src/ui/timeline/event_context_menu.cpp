#include "ui/timeline/event_context_menu.h"

#include "imgui.h"

// The menu's commands come later; until then the popup only opens and closes.
bool DrawEventContextMenu(const char* popupId)
{
    if (ImGui::BeginPopup(popupId)) ImGui::EndPopup();
    return false;
}
