/*
 * Draws the Save/Discard/cancel row in the title bar and runs the timed backup of a dirty project.
 * The row is laid out left to right by moving x, and its clicks are kept in local flags and handed
 * to one of the AnswerUnsavedPrompt calls at the end. The tick keeps its count in
 * appState.autoSaveTimer between frames and reports its result on the status line.
 */
#include "ui/panels/unsaved_prompt.h"

#include <cmath>
#include <string>

#include "ui/shell/fonts.h"
#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/auto_save.h"
#include "session/project_commands.h"
#include "model/selection.h"
#include "ui/panels/recovery_banner.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/ui_root.h"

float DrawUnsavedPromptInline(float x, float h)
{
    AppState& s = appState;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    PushUiFont(s.fonts.fontSmall);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);

    const char* label = "Unsaved";
    const ImVec2 size = ImGui::CalcTextSize(label);
    // Centres the text in the 4 px inset band that the buttons fill; floor keeps it on whole
    // pixels. With h = 40 and text 14 high: 4 + floor(18 / 2) = 13.
    const float y = 4 + std::floor((h - 8 - size.y) / 2);
    dl->AddText(ImVec2(o.x + x, o.y + y), themePalette.WithAlpha(Theme::textDisabled, 130), label);
    // What is held back, for a user who wonders what Save and Discard lead to.
    ImGui::SetCursorPos(ImVec2(x, y));
    // AddText leaves no item behind, so this empty one of the same size gives the tooltip
    // something to hover.
    ImGui::Dummy(size);
    if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", UnsavedPromptQuestion(s).c_str());
    x += size.x + 8;

    const ImVec2 buttonSize(56, h - 8);
    ImGui::SetCursorPos(ImVec2(x, 4));
    ImGui::PushStyleColor(ImGuiCol_Button, themePalette[Theme::accent]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette[Theme::accentHovered]);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 255));
    const bool save = ImGui::Button("Save##cnf", buttonSize);
    ImGui::PopStyleColor(3);
    // 56 px of button and a 4 px gap.
    x += 60;

    ImGui::SetCursorPos(ImVec2(x, 4));
    ImGui::PushStyleColor(ImGuiCol_Button, themePalette[Theme::button]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette[Theme::buttonHovered]);
    const bool discard = ImGui::Button("Discard##cnf", buttonSize);
    ImGui::PopStyleColor(2);
    x += 60;

    const float side = h - 8;
    ImGui::SetCursorPos(ImVec2(x, 4));
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette[Theme::buttonHovered]);
    const bool cancel = ImGui::Button(ICON_CLOSE "##cnfx", ImVec2(side, side));
    ImGui::PopStyleColor(2);
    x += side + 2;
    dl->AddLine(ImVec2(o.x + x + 2, o.y + 6), ImVec2(o.x + x + 2, o.y + h - 6), themePalette.WithAlpha(Theme::border, 120));
    x += 8;

    ImGui::PopStyleVar();
    ImGui::PopFont();
    // Answered after the drawing so that a held-back action never runs inside the pushed styles.
    if (save) AnswerUnsavedPromptSave();
    else if (discard) AnswerUnsavedPromptDiscard();
    else if (cancel) AnswerUnsavedPromptCancel();
    return x;
}

void TickAutoSave(float frameSeconds)
{
    AppState& s = appState;
    if (!s.autoSaveEnabled || !ProjectHasUnsavedContent() || s.busyWork.busy.load()) return;
    s.autoSaveTimer += frameSeconds;
    if (s.autoSaveTimer < s.autoSaveInterval) return;
    // A copy, since the backup may change recoveryOfferPath and the old value is needed below to
    // notice that.
    const std::string offered = s.recoveryOfferPath;
    const bool ok = AutoSaveProject(s.projectPath);
    SetStatusMessage(ok ? kAutoSavedText : kAutoSaveFailedText, ok ? 2.0f : 8.0f);
    if (s.recoveryOfferPath != offered) {
        FollowHeldRecoveryRestore(offered, s.recoveryOfferPath);
        if (s.recoveryOfferPath.empty()) SetStatusMessage(kRecoveryOfferWithdrawnText, 8.0f);
    }
    // Reset after a failure as well, so that the next try comes a full interval later and not on
    // the next dirty frame.
    s.autoSaveTimer = 0;
}
