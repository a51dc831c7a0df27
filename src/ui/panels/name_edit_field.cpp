#include "ui/panels/name_edit_field.h"

#include "imgui.h"

bool NameEditField(const char* id, char* buffer, size_t bufferSize, const char* buttonLabel, float width,
                   bool& focusRequest)
{
    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    if (focusRequest) {
        ImGui::SetKeyboardFocusHere();
        focusRequest = false;
    }
    ImGui::SetNextItemWidth(width);
    const bool enter = ImGui::InputText("##nm", buffer, bufferSize,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    ImGui::SameLine(0, 6);
    const float buttonWidth = ImGui::CalcTextSize(buttonLabel, nullptr, true).x + 16.0f;
    const bool clicked = ImGui::Button(buttonLabel, ImVec2(buttonWidth, 0));
    ImGui::PopStyleVar();
    ImGui::PopID();
    return (enter || clicked) && bufferSize > 0 && buffer[0] != '\0';
}
