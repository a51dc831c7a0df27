// The project tab in a real window: bus rows with their coloured grips and outlines.
#include <gtest/gtest.h>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "ui/panels/panel_window_capture.h"
#include "ui/panels/project_tab.h"
#include "ui/timeline/timeline_colors.h"

namespace {

using zktest::CountOver;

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
    zktest::CapturedImage img;
    std::string error;
    ASSERT_TRUE(zktest::RenderSidePanel("project", layout, 20, DrawProjectTab, img, error)) << error;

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
