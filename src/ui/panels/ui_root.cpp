#include "ui/panels/ui_root.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/command_ids.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "app/icons.h"
#include "app/main_window.h"
#include "app/shell_hooks.h"
#include "app/theme.h"
#include "imgui.h"
#include "model/app_state.h"

bool uiAnimating = false;
std::string& statusMessage = appState.statusMessage;
float& statusMessageTime = appState.statusMessageTime;
bool customTitleBar = true;
float titleLeftInset = 12;
float titleRightInset = 142;
bool aboutVisible = false;

void SetStatusMessage(const std::string& text, float seconds)
{
    statusMessage = text;
    statusMessageTime = seconds;
}

namespace {

// Commands are posted by the menu and the accelerators; the ones whose work exists run here.
void DispatchCommand(int id)
{
    switch (id) {
    case CommandValue(CommandId::Close):  // nothing to close before projects exist
    default:
        break;
    }
}

void HandleCloseRequest()
{
    if (!closeRequested) return;
    closeRequested = false;
    if (shellHooks.closeMainWindow) shellHooks.closeMainWindow();
}

void DrawTitleBar(float W, float h)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    dl->AddRectFilled(o, ImVec2(o.x + W, o.y + h), themePalette[1]);
    dl->AddLine(ImVec2(o.x, o.y + h - 1), ImVec2(o.x + W, o.y + h - 1), themePalette[14]);

    ImGui::SetCursorPos(ImVec2(0, 0));
    ImGui::BeginChild("##title", ImVec2(W, h), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 to = ImGui::GetWindowPos();
    ImDrawList* tl = ImGui::GetWindowDrawList();

    static const char* kTitle = ICON_ZK_LOGO "  Zelkora";
    PushUiFont(uiFonts.fontEmphasis);
    const float T = ImGui::CalcTextSize(kTitle).x;
    const float fontSize = ImGui::GetFontSize();
    ImGui::SetCursorPos(ImVec2(titleLeftInset, 0));
    if (ImGui::InvisibleButton("##aboutbtn", ImVec2(T + 24, h))) aboutVisible = !aboutVisible;
    const bool hovered = ImGui::IsItemHovered();
    if (hovered)
        tl->AddRectFilled(ImVec2(to.x + titleLeftInset, to.y + 2), ImVec2(to.x + titleLeftInset + T + 24, to.y + h - 2),
                          IM_COL32(255, 255, 255, 8), 4.0f);
    tl->AddText(ImVec2(to.x + titleLeftInset + 4, to.y + std::floor(h / 2 - fontSize / 2)), themePalette[hovered ? 16 : 17],
                kTitle);
    ImGui::PopFont();

    float x = titleLeftInset + T + 24;
    if (shellHooks.drawMenuButton) shellHooks.drawMenuButton(x, h);
    captionRect.left = x;
    captionRect.bottom = h;
    captionRect.right = std::max(x, W - titleRightInset);
    if (shellHooks.drawCaptionButtons) shellHooks.drawCaptionButtons(h);
    ImGui::EndChild();
}

void DrawFooter(float W, float y, float h)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    dl->AddRectFilled(ImVec2(o.x, o.y + y), ImVec2(o.x + W, o.y + y + h), themePalette[1]);
    dl->AddLine(ImVec2(o.x, o.y + y), ImVec2(o.x + W, o.y + y), themePalette[14]);
    PushUiFont(uiFonts.fontSmall);
    if (statusMessageTime > 0 && !statusMessage.empty()) {
        const int alpha = int(std::min(statusMessageTime * 2.0f, 1.0f) * 200.0f);
        const char* s = statusMessage.c_str();
        ImU32 color = IM_COL32(180, 220, 180, alpha);
        if (std::strstr(s, "Error") || std::strstr(s, "failed"))
            color = IM_COL32(255, 120, 100, alpha);
        else if (std::strstr(s, "missing") || std::strstr(s, "unreadable") || std::strstr(s, "sketch"))
            color = IM_COL32(255, 200, 100, alpha);
        const float fs = ImGui::GetFontSize();
        dl->AddText(ImVec2(o.x + 14, o.y + y + std::floor(h / 2 - fs / 2)), color, s);
    }
    ImGui::SetCursorPos(ImVec2(0, y));
    ImGui::BeginChild("##footer", ImVec2(W, h), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::EndChild();
    ImGui::PopFont();
}

}  // namespace

void DrawUI()
{
    const double t0 = MonotonicSeconds();
    suppressKeyboardNav = false;
    ApplyTheme();
    ImGuiIO& io = ImGui::GetIO();
    const float W = io.DisplaySize.x, H = io.DisplaySize.y;

    DispatchCommand(pendingCommand.exchange(0));
    HandleCloseRequest();
    if (statusMessageTime > 0) statusMessageTime = std::max(0.0f, statusMessageTime - io.DeltaTime);

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##main", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();

    // Spacing follows the font size preset.
    const float F = ImGui::GetFontSize();
    const float s = F / 18.0f;
    ImGuiStyle& style = ImGui::GetStyle();
    style.FramePadding = ImVec2(std::round(8 * s), std::round(4 * s));
    style.ItemSpacing = ImVec2(std::round(8 * s), std::round(4 * s));

    const float titleBarHeight = std::max(1.8f * F, 32.0f) + (shellHooks.drawCaptionButtons ? 8.0f : 0.0f);
    const float footerHeight = std::max(1.4f * F, 24.0f);
    if (customTitleBar) DrawTitleBar(W, titleBarHeight);
    AccumulateSectionTime(uiFrameStats, 0, (MonotonicSeconds() - t0) * 1000.0);
    DrawFooter(W, H - footerHeight, footerHeight);
    ImGui::End();
}
