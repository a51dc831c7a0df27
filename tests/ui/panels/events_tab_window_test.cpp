// The events tab in a real window: a selected Fill event's inspector on its card.
#include <gtest/gtest.h>

#include <filesystem>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "ui/panels/events_tab.h"

namespace {

// Renders the events tab with one selected Fill event and compares single pixels of the captured
// image with theme colours. The test fills the global project and selection, the body draws the
// tab into a window at (20, 20), and each probe adds that 20 to a position inside the panel. Rgba
// puts a packed theme colour into red-first order with full alpha, the form the captured pixels
// are compared in. The globals are emptied at the end because they outlive the test.
uint32_t Rgba(ImU32 c)
{
    return ((c >> IM_COL32_R_SHIFT) & 0xFF) << 24 | ((c >> IM_COL32_G_SHIFT) & 0xFF) << 16 |
           ((c >> IM_COL32_B_SHIFT) & 0xFF) << 8 | 0xFF;
}

TEST(EventsTabWindow, SelectedFillEventDrawsItsCardAndOutline)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    activeProject.events.assign(1, Event{});
    activeProject.events[0].shape = ShapeType_Fill;
    std::snprintf(activeProject.events[0].keywords, 256, "%s", "rain on tin roof");
    appState.selection = {0};
    appState.selectedEvent = 0;
    appState.fonts = UiFonts{};
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 260;
    layout.inspectorWidth = 300;
    layout.eventListWidth = 300;

    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(600, 300));
        // With no padding, border or decoration the tab's content starts exactly at the window's
        // corner, which the pixel positions below rely on.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawEventsTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::MakeScratchDir("eventstab") / "fill.png").string();
    ASSERT_TRUE(zktest::RenderGuiFrames(660, 340, 4, body, img, png, error)) << error;

    const uint32_t card = Rgba(themePalette[Theme::cardBg]);
    const uint32_t outline = Rgba(themePalette[Theme::divider]);
    EXPECT_EQ(img.Pixel(20 + 150, 20 + 256), card);   // below the bottom row
    EXPECT_EQ(img.Pixel(20 + 290, 20 + 130), card);
    // The inspector is 300 wide and 260 high, so its outermost pixels are columns 0 and 299 and
    // row 259; the card probes stay inside them.
    EXPECT_EQ(img.Pixel(20, 20 + 130), outline);        // left edge
    EXPECT_EQ(img.Pixel(20 + 299, 20 + 130), outline);  // right edge
    EXPECT_EQ(img.Pixel(20 + 150, 20 + 259), outline);  // bottom edge
    EXPECT_NE(img.Pixel(20 + 400, 20 + 130), card);     // beside the inspector: the list pane's area

    activeProject.events.clear();
    appState.selection.clear();
    appState.selectedEvent = -1;
}

}  // namespace
