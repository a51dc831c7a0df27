/*
 * Draws the unlock-all button and the build button in the transport bar. BuildControlsPlace
 * computes their places from the window's right edge, and DrawBuildControls takes that geometry,
 * draws both, acts on a click in the same frame and finishes with a hover glow around the build
 * button. The strength of that glow is the only state kept here between frames.
 */
#include "ui/panels/build_controls.h"

#include <algorithm>
#include <cmath>

#include "ui/shell/fonts.h"
#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "build/build_requests.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/ui_root.h"

namespace {

float buildGlow = 0.0f;

void DrawLockButton(const BuildControlsGeometry& g, int lockedCount)
{
    ImGui::SetCursorPos(ImVec2(g.lockX, g.y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(themePalette[Theme::button]));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(themePalette[Theme::buttonHovered]));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(themePalette[Theme::buttonHovered]));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(
                                             lockedCount > 0 ? themePalette.WithAlpha(Theme::accent, 200)
                                                             : themePalette.WithAlpha(Theme::textDisabled, 80)));
    // Both icons share the ID ##tblock, so ImGui sees the same button before and after a click
    // swaps the icon.
    const bool clicked = ImGui::Button(lockedCount > 0 ? ICON_LOCK "##tblock" : ICON_UNLOCK "##tblock",
                                       ImVec2(g.lockWidth, g.height));
    ImGui::PopStyleColor(4);
    // With nothing locked a click does nothing, which avoids an empty undo step.
    if (clicked && lockedCount > 0) {
        PushUndo();
        for (Event& e : activeProject.events) e.locked = 0;
    }
    if (ImGui::IsItemHovered()) {
        if (lockedCount > 0) ShowStyledTooltip("Unlock all (%d locked)", lockedCount);
        else ShowStyledTooltip("All events unlocked");
    }
}

}  // namespace

BuildControlsGeometry BuildControlsPlace(const UILayout& layout)
{
    const float F = layout.fontSize;
    BuildControlsGeometry g;
    g.height = ImGui::GetFrameHeight();  // fontSmall is current in the bar
    // Placed from right to left on whole pixels: with F 16 and a window 1280 wide, the build
    // button is 120 wide at x 1148. A vertical frame padding of 4 then makes the lock button 24
    // wide at x 1117.
    g.buildWidth = std::max(7.5f * F, 80.0f);
    g.buildX = std::floor(layout.windowWidth - 12 - g.buildWidth);
    g.lockWidth = std::round(F + 2 * ImGui::GetStyle().FramePadding.y);
    g.lockX = std::floor(g.buildX - 0.4f * F - g.lockWidth);
    g.y = std::floor((layout.transportHeight - g.height) / 2);
    return g;
}

int CountLockedEvents(const std::vector<Event>& events)
{
    return int(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.locked != 0; }));
}

float StepBuildGlow(float glow, bool target, float dt)
{
    // Closes a share of the remaining gap each frame: at 60 frames per second the share is 0.2, so
    // a rising glow goes 0, 0.2, 0.36. The cap at 1 stops a frame longer than 1/12 second from
    // overshooting the target.
    return glow + ((target ? 1.0f : 0.0f) - glow) * std::min(12.0f * dt, 1.0f);
}

void DrawBuildControls(const UILayout& layout, const BuildControlsGeometry& g)
{
    AppState& s = appState;
    const std::vector<Event>& events = activeProject.events;
    DrawLockButton(g, CountLockedEvents(events));

    const bool enabled = BuildButtonEnabled();
    ImGui::SetCursorPos(ImVec2(g.buildX, g.y));
    ImGui::BeginDisabled(!enabled);
    PushAccentButtonStyle();
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(themePalette[Theme::textBright]));
    const FontScope font(s.fonts.fontEmphasis);
    const bool clicked = ImGui::Button(BuildButtonLabel(), ImVec2(g.buildWidth, g.height));
    ImGui::PopStyleColor();
    PopAccentButtonStyle();
    ImGui::EndDisabled();
    const bool hovered = enabled && ImGui::IsItemHovered();
    if (clicked) PostBuildButton();

    const float target = hovered ? 1.0f : 0.0f;
    buildGlow = StepBuildGlow(buildGlow, hovered, ImGui::GetIO().DeltaTime);
    // Steps get smaller near the target, so the animation counts as finished within 0.004 instead
    // of waiting for equality.
    if (std::fabs(target - buildGlow) > 0.004f) uiAnimating = true;
    if (buildGlow > 0.02f) {
        // Reads the rectangle of the last item, so no other widget may be added between the build
        // button and this point.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const int alphas[3] = {42, 29, 16};
        for (int i = 1; i <= 3; i++) {
            // The rings weaken outwards: at a glow of 0.5 the alphas are 21, 14 and 8, on outlines
            // 2, 4 and 6 pixels outside the button.
            const int a = int(alphas[i - 1] * buildGlow);
            if (a == 0) continue;
            const float grow = 2.0f * i;
            ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow),
                                                themePalette.WithAlpha(Theme::accent, a), 3.0f + 2.0f * i, 0, 2.0f);
        }
    }
}
