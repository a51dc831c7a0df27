/*
 * Draws the about box as two ImGui windows per frame: a dimmer over the whole display, then a
 * fixed-size box centred on it. A left click on either clears aboutVisible, but the frame in
 * progress is still drawn to its end and the next call returns at once. Logo and name are painted
 * through the draw list at fixed offsets, while the lines below them use the layout cursor. The
 * link passes the folder picked by LegalFolderPath to a shell hook.
 */
#include "ui/panels/about_overlay.h"

#include <algorithm>
#include <system_error>
#include <filesystem>

#include "ui/shell/fonts.h"
#include "platform/main_window.h"
#include "platform/shell_hooks.h"
#include "ui/shell/theme.h"
#include "base/version.h"
#include "imgui.h"

ImTextureID logoTexture = ImTextureID_Invalid;
#include "model/app_state.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/ui_root.h"

namespace {

// The width is also what the centred lines are laid out against, which works because the window
// has no padding.
constexpr float kBoxWidth = 420, kBoxHeight = 264;
constexpr const char* kTagline = "SOUND EFFECTS DESIGNED TO PICTURE";
constexpr const char* kMotto = "Every frame deserves its sound.";
constexpr const char* kNotice = "Made for sound designers, by sound designers.";

constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                           ImGuiWindowFlags_NoSavedSettings;

}  // namespace

std::string LegalFolderPath(const std::string& folder)
{
    // Without this test an unknown folder would become "/Legal", a path at the root of the file
    // system.
    if (folder.empty()) return std::string();
    const std::string legal = folder + "/Legal";
    std::error_code ec;
    // The error_code overload does not throw: a missing or unreadable "Legal" counts as no
    // directory and the folder itself is returned.
    return std::filesystem::is_directory(legal, ec) ? legal : folder;
}

void DrawAboutOverlay()
{
    if (!aboutVisible) return;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const float F = ImGui::GetFontSize();
    AppState& s = appState;

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    // Stays pushed for both windows; the PopStyleVar(3) after the second Begin removes it along
    // with the rounding and border size.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.3f));
    ImGui::Begin("##about_overlay", nullptr, kOverlayFlags);
    if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) aboutVisible = false;
    ImGui::End();
    ImGui::PopStyleColor();

    // The 0.5 pivot puts the box's centre on the point: on a 1920 x 1080 display its corner lands
    // at (750, 408).
    ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(kBoxWidth, kBoxHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.97f));
    ImGui::Begin("##about", nullptr, kOverlayFlags | ImGuiWindowFlags_NoCollapse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // The click test comes first, so a click on the link both closes the box and follows it.
    if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) aboutVisible = false;

    const ImVec2 P = ImGui::GetWindowPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (logoTexture != ImTextureID_Invalid)
        dl->AddImageRounded(logoTexture, ImVec2(P.x + 40, P.y + 40), ImVec2(P.x + 118, P.y + 118), ImVec2(0, 0),
                            ImVec2(1, 1), IM_COL32_WHITE, 6);
    ImFont* title = titleFont ? titleFont : s.fonts.fontHeading;
    ImFont* small = s.fonts.fontSmall;
    const float T = title ? title->LegacySize : F;
    const float S = small ? small->LegacySize : 0.6f * F;
    // Centres name and tagline, 4 pixels apart, on the 78-pixel logo: with T = 30 and S = 12 the
    // block is 46 high, so it starts 16 below the logo's top.
    const float nameTop = P.y + 40 + (78 - (T + 4 + S)) / 2;
    dl->AddText(title ? title : ImGui::GetFont(), T, ImVec2(P.x + 134, nameTop), IM_COL32_WHITE, "Zelkora");
    dl->AddText(small ? small : ImGui::GetFont(), S, ImVec2(P.x + 134, nameTop + T + 4), themePalette[Theme::textDisabled],
                kTagline);

    // Draw list text does not move the layout cursor, so it is set by hand, 24 pixels below the
    // logo's bottom at 118.
    ImGui::SetCursorPosY(142);
    const bool pushed = PushFontIfLoaded(small);
    char version[64];
    std::snprintf(version, sizeof version, "Version %s", AppVersion);
    DrawCenteredText(kBoxWidth, version, themePalette[Theme::textMuted]);
    ImGui::Spacing();
    DrawCenteredText(kBoxWidth, kMotto, themePalette[Theme::textDisabled]);
    for (int i = 0; i < 4; ++i) ImGui::Spacing();
    DrawCenteredText(kBoxWidth, kNotice, themePalette[Theme::textDisabled]);
    ImGui::Spacing();
    if (DrawCenteredLink(kBoxWidth, dl, "Legal information", themePalette.WithAlpha(Theme::textDisabled, 140),
                         themePalette.WithAlpha(Theme::textDisabled, 255))) {
        const std::string path = LegalFolderPath(exeFolder);
        if (!path.empty()) {
            if (shellHooks.openUrl)
                shellHooks.openUrl(path);
            else if (shellHooks.revealInExplorer)
                shellHooks.revealInExplorer(path);
        }
    }
    if (pushed) ImGui::PopFont();
    ImGui::End();
}
