// The custom title bar: where the window manager is told the caption, the resize edges and the
// caption buttons are, and how mouse positions become GUI units.
#include <gtest/gtest.h>

#include "platform/main_window.h"
#include "platform/shell_hooks.h"
#include "app/title_bar.h"
#include "support/imgui_harness.h"
#include "ui/panels/ui_root.h"
#include "window_test_util.h"
#include "model/app_state.h"

namespace {

// Looks through the vertex colours of every draw list for an exact match, so it shows that
// something was emitted in this colour, not where it is or whether other drawing covers it. A
// colour faded by alpha or blended into a gradient would not match.
bool DrawsColour(const ImDrawData* dd, ImU32 colour)
{
    // Null draw data reads as "not drawn", so an expectation of false also holds when there was no
    // frame to look at.
    if (!dd) return false;
    for (const ImDrawList* list : dd->CmdLists)
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == colour) return true;
    return false;
}

// One probe point and the zone it must hit. px and py are physical window pixels at the given
// scale, not GUI units; what is only printed when the case fails.
struct ZoneCase {
    float scale;
    bool maximised;
    int px, py;
    HitZone expected;
    const char* what;
};

// A 1280 x 720 unit window; caption from x 160 to 1138 units, 40 units high; buttons as
// DrawCaptionButtons records them at the right edge.
HitZone Zone(const ZoneCase& c)
{
    const int w = int(1280 * c.scale), h = int(720 * c.scale);
    PixelRect buttons[3];
    for (int i = 0; i < 3; i++) {
        // Three buttons of 46 units, counted back from the right edge: 1142, 1188 and 1234 units,
        // which at scale 1.5 become pixels 1713, 1782 and 1851.
        const float left = 1280 - (3 - i) * 46.0f;
        // The order matters: index 0 is minimise, 1 maximise, 2 close. Neighbours share an edge
        // value, so 1188 is both the right of the first and the left of the second, and the table
        // expects maximise there.
        buttons[i] = PixelRect{int(left * c.scale), 0, int((left + 46) * c.scale), int(40 * c.scale)};
    }
    HitTestInput in;
    in.px = c.px;
    in.py = c.py;
    in.windowWidth = w;
    in.windowHeight = h;
    in.maximised = c.maximised;
    in.scale = c.scale;
    in.buttons = buttons;
    // Unlike the button rectangles and the window size, the caption is given in GUI units and the
    // hit test scales it: at 1.5 it covers 240 to 1707 pixels across and 60 down.
    in.caption = CaptionArea{160, 1138, 40};
    return HitTestWindow(in);
}

TEST(TitleBarHitTest, ZonesAtScaleOneAndOneAndAHalf)
{
    // Most rows come in pairs on both sides of a border, such as 5 and 6 for the top edge, so an
    // error of one pixel shows. Others fix the precedence: the resize edges win over the caption
    // and the buttons, except in a maximised window, which has no edges.
    const ZoneCase cases[] = {
        // scale 1: edges 6 (top) and 4 (sides, bottom), corners 8 along the edge
        {1, false, 600, 0, HitZone::ResizeTop, "top edge"},
        {1, false, 600, 5, HitZone::ResizeTop, "last row of the top edge"},
        {1, false, 600, 6, HitZone::Caption, "first caption row"},
        {1, false, 600, 39, HitZone::Caption, "last caption row"},
        {1, false, 600, 40, HitZone::Client, "below the caption"},
        {1, false, 159, 20, HitZone::Client, "left of the caption (menu button)"},
        {1, false, 160, 20, HitZone::Caption, "caption left edge included"},
        {1, false, 1137, 20, HitZone::Caption, "caption right edge excluded next"},
        {1, false, 1138, 20, HitZone::Client, "between caption and buttons"},
        {1, false, 1142, 20, HitZone::MinimiseButton, "minimise"},
        {1, false, 1188, 20, HitZone::MaximiseButton, "maximise"},
        {1, false, 1234, 20, HitZone::CloseButton, "close"},
        {1, false, 1275, 3, HitZone::ResizeTopRight, "top of the close button is the resize corner"},
        {1, false, 1250, 3, HitZone::ResizeTop, "top of the close button away from the corner"},
        {1, false, 1279, 300, HitZone::ResizeRight, "right edge"},
        {1, false, 0, 300, HitZone::ResizeLeft, "left edge"},
        {1, false, 600, 719, HitZone::ResizeBottom, "bottom edge"},
        {1, false, 2, 715, HitZone::ResizeBottomLeft, "bottom-left corner"},
        {1, false, 1278, 712, HitZone::ResizeBottomRight, "bottom-right corner, along the right edge"},
        {1, false, 600, 400, HitZone::Client, "body"},
        {1, true, 600, 0, HitZone::Caption, "maximised: the top row is caption"},
        {1, true, 0, 300, HitZone::Client, "maximised: no side edges"},
        {1, true, 1279, 2, HitZone::CloseButton, "maximised: the corner is the close button"},
        // scale 1.5: edges 9 and 6 pixels, everything else scaled
        {1.5f, false, 900, 8, HitZone::ResizeTop, "top edge is 9 pixels"},
        {1.5f, false, 900, 9, HitZone::Caption, "caption below it"},
        {1.5f, false, 900, 59, HitZone::Caption, "caption is 60 pixels"},
        {1.5f, false, 900, 60, HitZone::Client, "below the caption"},
        {1.5f, false, 239, 30, HitZone::Client, "left of the caption"},
        {1.5f, false, 240, 30, HitZone::Caption, "caption starts at 160 x 1.5"},
        {1.5f, false, 1706, 30, HitZone::Caption, "last caption pixel"},
        {1.5f, false, 1707, 30, HitZone::Client, "caption ends at 1138 x 1.5"},
        {1.5f, false, 1713, 30, HitZone::MinimiseButton, "minimise"},
        {1.5f, false, 1851, 30, HitZone::CloseButton, "close"},
        {1.5f, false, 1914, 300, HitZone::ResizeRight, "right edge is 6 pixels"},
        {1.5f, false, 1913, 300, HitZone::Client, "inside the right edge"},
        {1.5f, false, 900, 1074, HitZone::ResizeBottom, "bottom edge"},
    };
    for (const ZoneCase& c : cases) EXPECT_EQ(Zone(c), c.expected) << c.what << " at scale " << c.scale;
}

TEST(TitleBarHitTest, NoCaptionBeforeTheUiRootPublishedOne)
{
    // The caption, buttons and scale keep their defaults. The same point is caption in the table
    // above, so the client answer here comes from the empty caption area.
    HitTestInput in;
    in.px = 600;
    in.py = 20;
    in.windowWidth = 1280;
    in.windowHeight = 720;
    EXPECT_EQ(HitTestWindow(in), HitZone::Client);
}

TEST(TitleBarMouse, PhysicalPixelsBecomeGuiUnits)
{
    // The division drops the fraction instead of rounding: 299 / 1.5 is 199.33 and gives 199, 777
    // / 2 is 388.5 and gives 388.
    struct {
        int physical;
        float scale;
        int expected;
    } cases[] = {
        {300, 1.5f, 200}, {150, 1.5f, 100}, {301, 1.5f, 200}, {299, 1.5f, 199},
        {-3, 1.5f, -2},  // truncated toward zero, also left of the window
        {777, 1.0f, 777}, {777, 2.0f, 388}, {5, 1.25f, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(ScaleMouseCoordinate(c.physical, c.scale), c.expected) << c.physical;
}

// The whole path: the UI root draws the bar, the buttons record their rectangles, and the hit
// test answers from what was drawn.
class TitleBarDrawn : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetWindowGlobals();
        // Starts from empty hooks, so just the three set below are active whatever an earlier test
        // installed.
        shellHooks = ShellHooks{};
        shellHooks.drawMenuButton = DrawMenuButton;
        shellHooks.drawCaptionButtons = DrawCaptionButtons;
        // Counts the close instead of performing it. The lambda holds this, so the hook must not
        // outlive the fixture; TearDown clears it.
        shellHooks.closeMainWindow = [this] { closes++; };
    }
    void TearDown() override
    {
        shellHooks = ShellHooks{};
        zktest::ResetWindowGlobals();
    }
    int closes = 0;
};

TEST_F(TitleBarDrawn, HitTestFollowsTheDrawnBarAtScaleOneAndAHalf)
{
    // Has to come after SetUp, which puts the scale back to 1. The GUI stays 1280 x 720 units, so
    // the window is 1920 x 1080 pixels.
    uiScale = 1.5f;
    zktest::ImGuiHarness ui(ImVec2(1280, 720));
    ui.Frame(DrawUI);
    ui.Frame(DrawUI);

    // The close button fills the last 46 units of the bar.
    EXPECT_EQ(captionButtonRects[2].left, int(1234 * 1.5f));
    EXPECT_EQ(captionButtonRects[2].right, 1920);
    EXPECT_EQ(captionButtonRects[0].left, int(1142 * 1.5f));
    // Stops here if the bar is missing or too low, since the points below derive from its height.
    // Above 30 units, midY is at least 22 pixels and so clear of the 9 pixel top resize edge.
    ASSERT_GT(captionRect.bottom, 30.0f);
    // The buttons are recorded in pixels and the caption in units, hence the factor.
    EXPECT_EQ(captionButtonRects[2].bottom, int(captionRect.bottom * 1.5f));
    EXPECT_LT(captionRect.left, captionRect.right);

    const int midY = int(captionRect.bottom * 1.5f / 2);
    const int captionX = int((captionRect.left + 20) * 1.5f);
    EXPECT_EQ(HitTestMainWindow(captionX, midY, 1920, 1080, false), HitZone::Caption);
    // 1900 lies in the close button (1851 to 1920) but left of the 6 pixel resize edge that starts
    // at 1914.
    EXPECT_EQ(HitTestMainWindow(1900, midY, 1920, 1080, false), HitZone::CloseButton);
    EXPECT_EQ(HitTestMainWindow(1800, midY, 1920, 1080, false), HitZone::MaximiseButton);
    // The menu button and the logo are ordinary client area, clicked by the GUI.
    EXPECT_EQ(HitTestMainWindow(int((captionRect.left - 10) * 1.5f), midY, 1920, 1080, false), HitZone::Client);
    EXPECT_EQ(HitTestMainWindow(960, int(captionRect.bottom * 1.5f) + 5, 1920, 1080, false), HitZone::Client);
}

TEST_F(TitleBarDrawn, CloseButtonAsksTheUiRootWhichClosesTheWindow)
{
    zktest::ImGuiHarness ui(ImVec2(1280, 720));
    ui.Frame(DrawUI);
    const zktest::DrawnItem* close = ui.FindItem("##close");
    ASSERT_NE(close, nullptr);
    // Checked before the mouse moves, so that finding the red afterwards can only come from the
    // hover.
    EXPECT_FALSE(DrawsColour(ui.LastDrawData(), IM_COL32(196, 43, 28, 255)));
    ui.MoveMouse(close->rect.GetCenter());
    ui.Frame(DrawUI);
    EXPECT_TRUE(DrawsColour(ui.LastDrawData(), IM_COL32(196, 43, 28, 255))) << "the hovered close button is red";
    ui.MouseButton(0, true);
    ui.Frame(DrawUI);
    EXPECT_FALSE(appState.closeRequested) << "a press alone does not close";
    ui.MouseButton(0, false);
    ui.Frame(DrawUI);
    EXPECT_TRUE(appState.closeRequested);
    ui.Frame(DrawUI);  // the UI root takes the request on its next frame
    EXPECT_FALSE(appState.closeRequested);
    // The request was cleared when it was taken, and the hook ran exactly once for the click.
    EXPECT_EQ(closes, 1);
}

TEST_F(TitleBarDrawn, PressOnCloseReleasedOnMaximiseDoesNothing)
{
    zktest::ImGuiHarness ui(ImVec2(1280, 720));
    ui.Frame(DrawUI);
    // Both centres are copied out now, before further frames are drawn.
    const ImVec2 close = ui.FindItem("##close")->rect.GetCenter();
    const ImVec2 maximise = ui.FindItem("##maximise")->rect.GetCenter();
    ui.MoveMouse(close);
    ui.Frame(DrawUI);
    ui.MouseButton(0, true);
    ui.Frame(DrawUI);
    ui.MoveMouse(maximise);
    ui.Frame(DrawUI);
    ui.MouseButton(0, false);
    ui.Frame(DrawUI);
    // A request is taken one frame after it is made, so this extra frame gives a wrong one the
    // chance to reach the close hook and be counted.
    ui.Frame(DrawUI);
    EXPECT_FALSE(appState.closeRequested);
    EXPECT_EQ(closes, 0);
}

TEST_F(TitleBarDrawn, MenuButtonAsksForTheMenuBelowItsLeftEdge)
{
    zktest::ImGuiHarness ui(ImVec2(1280, 720));
    ui.Frame(DrawUI);
    const zktest::DrawnItem* button = ui.FindItem("##hamburger");
    ASSERT_NE(button, nullptr);
    // The 4 is the gap in units between the button and the caption.
    EXPECT_FLOAT_EQ(button->rect.Min.x + button->rect.GetWidth() + 4, captionRect.left)
        << "the caption starts right after the menu button";
    ui.Click(button->rect.GetCenter(), DrawUI);
    EXPECT_TRUE(menuPopupRequested);
    // The popup is anchored at the button's bottom-left corner, in GUI units like the drawn
    // rectangle.
    EXPECT_FLOAT_EQ(menuPopupPosX, button->rect.Min.x);
    EXPECT_FLOAT_EQ(menuPopupPosY, button->rect.Max.y);
}

TEST_F(TitleBarDrawn, WithoutTheCaptionHookTheBarIsLowerAndHasNoButtons)
{
    // An empty hook means no caption buttons; the UI root has to skip the call and the extra
    // height.
    shellHooks.drawCaptionButtons = nullptr;
    zktest::ImGuiHarness ui(ImVec2(1280, 720), 18.0f);
    ui.Frame(DrawUI);
    EXPECT_EQ(ui.FindItem("##close"), nullptr);
    EXPECT_FLOAT_EQ(captionRect.bottom, 32.4f);  // 1.8 x 18, no 8 units for the buttons
    // Put back while the same GUI keeps running: the next frame alone raises the bar from 32.4 to
    // 40.4, so the height is worked out anew and not kept from the first frame.
    shellHooks.drawCaptionButtons = DrawCaptionButtons;
    ui.Frame(DrawUI);
    EXPECT_FLOAT_EQ(captionRect.bottom, 40.4f);
}

}  // namespace
