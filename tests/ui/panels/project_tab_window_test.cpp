// The project tab in a real window: bus rows with their coloured grips and outlines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/theme.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "ui/panels/project_tab.h"
#include "ui/timeline/timeline_colors.h"

namespace {

int R(uint32_t p) { return (p >> 24) & 0xFF; }
int G(uint32_t p) { return (p >> 16) & 0xFF; }
int B(uint32_t p) { return (p >> 8) & 0xFF; }

int Over(int fg, int bg, int a) { return (fg * a + bg * (255 - a) + 127) / 255; }

// Pixels of the image within tol of a colour drawn with alpha a over the panel background.
int CountOver(const zktest::CapturedImage& img, ImU32 colour, int a, ImU32 bg, int tol)
{
    const int r = Over(int(colour & 0xFF), int(bg & 0xFF), a);
    const int g = Over(int((colour >> 8) & 0xFF), int((bg >> 8) & 0xFF), a);
    const int b = Over(int((colour >> 16) & 0xFF), int((bg >> 16) & 0xFF), a);
    int n = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const uint32_t p = img.Pixel(x, y);
            if (std::abs(R(p) - r) <= tol && std::abs(G(p) - g) <= tol && std::abs(B(p) - b) <= tol) n++;
        }
    return n;
}

TEST(ProjectTabWindow, BusRowsShowGripsAndOutlinesInTheirColours)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    appState.fonts = UiFonts{};
    activeProject.trackLayout = TrackLayout();
    InitDefaultBuses(activeProject.trackLayout);
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 700;
    layout.sidePanelWidth = 440;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(440, 700));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawProjectTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::MakeScratchDir("project") / "project.png").string();
    ASSERT_TRUE(zktest::RenderGuiFrames(480, 740, 20, body, img, png, error)) << error;

    const ImU32 bg = themePalette[Theme::panelBg];
    for (int i = 0; i < 3; i++) {
        const ImU32 c = LaneColor(activeProject.trackLayout.busses[i].colorIdx);
        // The grip is a frame-height square (about 21 x 21) less its rounded corners and bars.
        EXPECT_GT(CountOver(img, c, 0xEB, bg, 3), 250) << "bus " << i;
        // The row's outline all round it, at a lighter alpha.
        EXPECT_GT(CountOver(img, c, 0xAA, bg, 12), 500) << "bus " << i;
    }
    // Two white bars per grip.
    EXPECT_GT(CountOver(img, IM_COL32(255, 255, 255, 255), 0xBE, LaneColor(activeProject.trackLayout.busses[0].colorIdx), 8),
              10);
}

}  // namespace
