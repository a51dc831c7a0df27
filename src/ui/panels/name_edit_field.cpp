/*
 * Draws the row in one pass, field first and button second, because the button takes its height
 * from the finished field.
 */
#include "ui/panels/name_edit_field.h"

#include "imgui.h"

bool NameEditRow(const char* id, char* buffer, size_t bufferSize, const char* buttonLabel, float width,
                 bool* focusRequest)
{
    ImGui::PushID(id);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // Half the item spacing above and below the text sets the field's height, and through
    // rowHeight the button's too.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, style.ItemSpacing.y * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    if (focusRequest && *focusRequest) {
        // The focus request applies to the next widget submitted, so it has to come directly
        // before the field.
        ImGui::SetKeyboardFocusHere();
        *focusRequest = false;
    }
    ImGui::SetNextItemWidth(width);
    const bool enter = ImGui::InputText("##nm", buffer, bufferSize,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    const float rowHeight = ImGui::GetItemRectSize().y;
    ImGui::SameLine(0, 6);
    const float buttonWidth = ImGui::CalcTextSize(buttonLabel, nullptr, true).x + 16.0f;
    const bool clicked = ImGui::Selectable(buttonLabel, false, ImGuiSelectableFlags_NoAutoClosePopups,
                                           ImVec2(buttonWidth, rowHeight));
    // Three style variables were pushed above; the count must follow if one is added or removed.
    ImGui::PopStyleVar(3);
    ImGui::PopID();
    return (enter || clicked) && bufferSize > 0 && buffer[0] != '\0';
}
