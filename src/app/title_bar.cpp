/*
 * Draws the menu button and the caption buttons into the current ImGui window and turns clicks
 * into requests or window calls. A menu click leaves a position and a flag in shared variables for
 * other code to act on, and the close button only raises appState.closeRequested; CloseMainWindow
 * is the step that sets quitRequested. Layout is in GUI units; multiplying by uiScale gives window
 * pixels, the unit of captionButtonRects and of the hit test behind the resize cursors.
 */
#include "app/title_bar.h"

#include <cmath>

#include "platform/main_window.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "model/app_state.h"
#include "platform/sdl_window.h"

// x is relative to the GUI window, as SetCursorPos wants it, while the draw list takes screen
// positions, so origin is added to each drawn point. With h = 40 and uiScale = 1 the button is 36
// wide and x advances by 40.
void DrawMenuButton(float& x, float h)
{
    const float w = std::round(0.9f * h);
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::SetCursorPos(ImVec2(x, 0));
    ImGui::InvisibleButton("##hamburger", ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered)
        dl->AddRectFilled(ImVec2(origin.x + x + 3, origin.y + 4), ImVec2(origin.x + x + w - 3, origin.y + h - 4),
                          IM_COL32(255, 255, 255, 12), 4.0f);
    const float cx = origin.x + x + w / 2, cy = origin.y + h / 2;
    const float half = std::round(7 * uiScale), gap = std::round(4 * uiScale);
    const ImU32 color = themePalette[hovered ? 16 : 17];
    const float thickness = uiScale > 1 ? uiScale : 1.0f;
    for (int i = -1; i <= 1; i++)
        dl->AddLine(ImVec2(cx - half, cy + i * gap), ImVec2(cx + half, cy + i * gap), color, thickness);
    // IsMouseClicked is true on the press, whereas the InvisibleButton result would come on the
    // release, so the menu is asked for as soon as the mouse button goes down.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        menuPopupPosX = origin.x + x;
        menuPopupPosY = origin.y + h;
        menuPopupRequested = true;
    }
    x += w + std::round(4 * uiScale);
}

void DrawCaptionButtons(float h)
{
    const ImVec2 origin = ImGui::GetWindowPos();
    const float W = ImGui::GetWindowWidth();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool maximised = IsWindowMaximised(mainWindow);
    const float t = uiScale > 1 ? uiScale : 1.0f;
    static const char* kIds[3] = {"##minimise", "##maximise", "##close"};
    for (int i = 0; i < 3; i++) {
        // Laid out back from the right edge: in a window 1000 wide the buttons start at 862, 908
        // and 954.
        const float left = W - (3 - i) * 46.0f, right = left + 46.0f;
        ImGui::SetCursorPos(ImVec2(left, 0));
        const bool clicked = ImGui::InvisibleButton(kIds[i], ImVec2(46, h));
        // The buttons are client area here, so the GUI's own hover is the button's.
        const bool isHovered = ImGui::IsItemHovered();
        const float cx = origin.x + (left + right) / 2, cy = origin.y + h / 2;
        if (isHovered)
            dl->AddRectFilled(ImVec2(origin.x + left, origin.y), ImVec2(origin.x + right, origin.y + h),
                              i == 2 ? IM_COL32(196, 43, 28, 255) : themePalette.WithAlpha(16, 22));
        const ImU32 glyph = (i == 2 && isHovered) ? IM_COL32(255, 255, 255, 255) : themePalette[17];
        if (i == 0) {
            dl->AddLine(ImVec2(cx + 5, cy), ImVec2(cx - 5, cy), glyph, t);
        } else if (i == 1 && !maximised) {
            dl->AddRect(ImVec2(cx - 5, cy - 5), ImVec2(cx + 5, cy + 5), glyph, 0, 0, t);
        } else if (i == 1) {
            dl->AddRect(ImVec2(cx - 3, cy - 5), ImVec2(cx + 5, cy + 3), glyph, 0, 0, t);
            // The fill has to come between the two outlines: it covers the part of the back square
            // that lies behind the front one.
            dl->AddRectFilled(ImVec2(cx - 5, cy - 3), ImVec2(cx + 3, cy + 5),
                              isHovered ? IM_COL32(46, 46, 52, 255) : themePalette[1]);
            dl->AddRect(ImVec2(cx - 5, cy - 3), ImVec2(cx + 3, cy + 5), glyph, 0, 0, t);
        } else {
            dl->AddLine(ImVec2(cx + 5, cy + 5), ImVec2(cx - 5, cy - 5), glyph, t);
            dl->AddLine(ImVec2(cx + 5, cy - 5), ImVec2(cx - 5, cy + 5), glyph, t);
        }
        captionButtonRects[i] = PixelRect{int(left * uiScale), 0, int(right * uiScale), int(h * uiScale)};
        if (clicked) {
            if (i == 0) MinimiseWindow(mainWindow);
            else if (i == 1) ToggleMaximiseWindow(mainWindow);
            else appState.closeRequested = true;
        }
    }
}

void ShowResizeCursorAtEdges()
{
    // ImGui marks a missing mouse with a huge negative position, which must not reach the int
    // conversions below.
    if (!mainWindow || !ImGui::IsMousePosValid()) return;
    int w = 0, h = 0;
    WindowSize(mainWindow, w, h);
    const ImVec2 m = ImGui::GetMousePos();
    switch (HitTestMainWindow(int(m.x * uiScale), int(m.y * uiScale), w, h, IsWindowMaximised(mainWindow))) {
    case HitZone::ResizeTop:
    case HitZone::ResizeBottom: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
    case HitZone::ResizeLeft:
    case HitZone::ResizeRight: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    case HitZone::ResizeTopLeft:
    case HitZone::ResizeBottomRight: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE); break;
    case HitZone::ResizeTopRight:
    case HitZone::ResizeBottomLeft: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW); break;
    default: break;
    }
}

void CloseMainWindow()
{
    HideWindow(mainWindow);
    quitRequested = true;
}
