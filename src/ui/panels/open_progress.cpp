/*
 * Covers the whole display with a dimmed window while a project open is pending, and shows the
 * status text, a progress bar and a cancel button in its middle. The state is asked for anew on
 * each call, so nothing is kept here between frames.
 */
#include "ui/panels/open_progress.h"

#include <algorithm>

#include "imgui.h"
#include "imgui_internal.h"
#include "model/app_state.h"
#include "session/project_open.h"
#include "ui/shell/theme.h"

void DrawProjectOpenProgress()
{
    if (!ProjectOpenPending()) return;
    // A question the user must answer first (closing a modified project) is never hidden.
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false) || appState.unsavedPrompt != 0) {
        // Returning at once leaves this frame without the cover, so the prompt is not drawn over.
        CancelProjectOpen();
        return;
    }
    const ProjectOpenStatus status = CurrentProjectOpenStatus();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // A window over everything takes every mouse event: the project beneath is not edited while
    // the one replacing it is read.
    ImGui::Begin("##projectopen", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // Begin has already taken the zero padding, so it can be popped here and does not reach later
    // windows.
    ImGui::PopStyleVar();
    // Repeated every frame, since another window may have come to the front since the last one;
    // the window's own flags keep a click from raising it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(0, 0), size, themePalette.WithAlpha(9, 140));

    const float F = ImGui::GetFontSize();
    const ImVec2 c(size.x * 0.5f, size.y * 0.5f);
    const float w = ImGui::CalcTextSize(status.text.c_str()).x;
    ImGui::SetCursorScreenPos(ImVec2(c.x - w * 0.5f, c.y - 2.0f * F));
    ImGui::TextUnformatted(status.text.c_str());
    // The bar is as wide as the text but at least 200 px: a text of 300 px gives a half width of
    // 150, one of 120 px gives 100.
    const float barHalf = std::max(100.0f, 0.5f * w);
    const float barY = c.y;
    dl->AddRectFilled(ImVec2(c.x - barHalf, barY), ImVec2(c.x + barHalf, barY + 4), themePalette.WithAlpha(Theme::controlBg, 160), 2.0f);
    // A negative fraction means the extent is unknown; larger values are clamped to 1 so the fill
    // cannot run past the bar.
    if (status.fraction >= 0.0f) {
        const float x1 = c.x - barHalf + 2.0f * barHalf * std::clamp(status.fraction, 0.0f, 1.0f);
        dl->AddRectFilled(ImVec2(c.x - barHalf, barY), ImVec2(x1, barY + 4), themePalette.WithAlpha(Theme::textMuted, 220), 2.0f);
    }
    else {
        // Not known how far: a short piece runs along the bar.
        const float t = float(ImGui::GetTime() * 0.6 - int(ImGui::GetTime() * 0.6));
        // t climbs from 0 to 1 in about 1.7 seconds and then starts over. Taking the piece's 40 px
        // off the travel keeps it inside: a 200 px bar moves it by 160 px.
        const float x0 = c.x - barHalf + (2.0f * barHalf - 40.0f) * t;
        dl->AddRectFilled(ImVec2(x0, barY), ImVec2(x0 + 40.0f, barY + 4), themePalette.WithAlpha(Theme::textMuted, 220), 2.0f);
    }
    ImGui::SetCursorScreenPos(ImVec2(c.x - 40, barY + F));
    if (ImGui::Button("Cancel##projectopen", ImVec2(80, 0))) CancelProjectOpen();
    ImGui::End();
}
