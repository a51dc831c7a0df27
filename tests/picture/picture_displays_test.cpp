// Display records from RandR monitors and the choice of the picture display.
#include <gtest/gtest.h>

#include "picture/picture_displays.h"

namespace {

// Gives the braced rows a type, so that they can initialise an auto variable.
std::vector<DisplayMonitor> Monitors(std::initializer_list<DisplayMonitor> list) { return list; }

TEST(PictureDisplays, RecordsLabelsIdsAndTheMainWindowsDisplay)
{
    auto monitors = Monitors({{"DP-1", 0, 0, 1920, 1080, 60.0, true}, {"HDMI-2", 1920, 0, 1280, 720, 0.0, false},
                              {"", 3200, 0, 800, 600, 0.0, false}});
    PictureDisplayInfo t[kMaxPictureDisplays];
    // The point 960, 540 lies inside the first monitor, which makes that one the main window's
    // display; the flag before it says that there is a main window.
    ASSERT_EQ(BuildPictureDisplays(monitors, true, 960, 540, t, kMaxPictureDisplays), 3);
    EXPECT_STREQ(t[0].label, "DP-1 (display 1)");
    EXPECT_STREQ(t[1].label, "HDMI-2 (display 2)");
    // With no name to show, the label falls back to the position in the list, counted from 1.
    EXPECT_STREQ(t[2].label, "Display 3");
    EXPECT_TRUE(t[0].isMainWindowDisplay);
    EXPECT_FALSE(t[1].isMainWindowDisplay);
    EXPECT_TRUE(t[0].isPrimary);
    EXPECT_EQ(t[1].x, 1920);
    EXPECT_EQ(t[1].width, 1280);
    EXPECT_EQ(t[0].refreshHz, 60.0);
    // The id depends on the name only, so the display is found again after a move or in a later run.
    auto moved = Monitors({{"HDMI-2", 0, 0, 1280, 720, 0.0, false}});
    // HDMI-2 is now first in the list and at x = 0 instead of 1920, yet must keep its id.
    PictureDisplayInfo u[1];
    BuildPictureDisplays(moved, false, 0, 0, u, 1);
    EXPECT_EQ(u[0].id, t[1].id);
    EXPECT_NE(t[0].id, t[1].id);
    EXPECT_FALSE(u[0].isMainWindowDisplay) << "no main window";

    // Twenty monitors are cut to the table's 16 entries; the rest are dropped without an error.
    std::vector<DisplayMonitor> many(20, DisplayMonitor{"X", 0, 0, 10, 10, 0.0, false});
    EXPECT_EQ(BuildPictureDisplays(many, false, 0, 0, t, kMaxPictureDisplays), 16);
}

TEST(PictureDisplays, ChoiceAndSecondDisplay)
{
    auto monitors = Monitors({{"A", 0, 0, 1920, 1080, 0, false},
                              {"B", 1920, 0, 1280, 720, 0, false},
                              {"C", 3200, 0, 2560, 1440, 0, false},
                              {"D", 5760, 0, 2560, 1440, 0, false}});
    PictureDisplayInfo t[kMaxPictureDisplays];
    int n = BuildPictureDisplays(monitors, true, 100, 100, t, kMaxPictureDisplays);
    // An id of 0 stands for no saved choice. A holds the point 100, 100 and is out of the running;
    // C and D tie at 2560 * 1440 against B's 1280 * 720, and C comes first.
    EXPECT_EQ(ChoosePictureDisplay(t, n, 0), &t[2]) << "largest, first of equals";
    EXPECT_EQ(ChoosePictureDisplay(t, n, t[1].id), &t[1]) << "the saved one";
    EXPECT_EQ(ChoosePictureDisplay(t, n, t[0].id), &t[2]) << "a saved id on the main window's display is passed over";
    // Counting only the first entry leaves just the main window's display, so there is nothing to
    // choose.
    EXPECT_EQ(ChoosePictureDisplay(t, 1, 0), nullptr);
    EXPECT_EQ(ChoosePictureDisplay(t, 0, 0), nullptr);
    EXPECT_TRUE(HasSecondDisplay(t, n, false));
    // The last argument overrides the count: even four displays then give no second one.
    EXPECT_FALSE(HasSecondDisplay(t, n, true));
    EXPECT_FALSE(HasSecondDisplay(t, 1, false));
    EXPECT_FALSE(HasSecondDisplay(t, 0, false));
}

}  // namespace
