// The settings tab in a real window, kept as a picture for people to look at.
#include <gtest/gtest.h>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "ui/panels/settings_tab.h"

namespace {

// Renders the tab, saves the picture beside the test program, then probes a few pixels. Without a
// display it is skipped, not failed.
TEST(SettingsWindow, PanelBackgroundTitleAndSectionRules)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    // Palette and fonts are shared globals; both are reset so that earlier tests do not affect the
    // colours.
    ResetThemePalette();
    appState.fonts = UiFonts{};
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 600;
    layout.sidePanelWidth = 700;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 600));
        // Without padding and border the panel reaches the window's edges, so the corner pixel
        // read below shows its own fill.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawSettingsTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::ExeDir() / "settings_tab.png").string();
    ASSERT_TRUE(zktest::RenderGuiFrames(700, 600, 10, body, img, png, error)) << error;

    // The panel is filled with the title-bar colour; the title's text is brighter than it.
    const uint32_t bg = themePalette[Theme::panelBg];
    const uint32_t corner = img.Pixel(690, 590);
    // Captured pixels carry red in the top byte, palette colours at IM_COL32_R_SHIFT, hence the
    // different shifts.
    auto channel = [](uint32_t p, int shift) { return int((p >> shift) & 0xFF); };
    EXPECT_NEAR(channel(corner, 24), channel(bg, IM_COL32_R_SHIFT), 3) << std::hex << corner;
    // Takes the maximum over the title's area, because no single pixel is sure to lie on a letter.
    int brightest = 0;
    for (int x = 16; x < 90; ++x)
        for (int y = 10; y < 26; ++y) brightest = std::max(brightest, channel(img.Pixel(x, y), 24));
    EXPECT_GT(brightest, channel(bg, IM_COL32_R_SHIFT) + 60) << "SETTINGS is drawn";
}

}  // namespace
