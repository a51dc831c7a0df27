// The inspector's tools in a real window: a Fill event with its curves and tool column in draw
// mode, and three selected events with the batch pan pad.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/pan_pad.h"

namespace {

// The tests draw the events tab into an off-screen image and judge it by its pixels. Each test
// fills the global project and app state, calls Render, and compares single pixels or pixel counts
// with colours worked out from the theme palette. Rgba, Near and Blend bring ImGui colours and
// captured pixels to one form, with red in the top byte and alpha forced to 0xFF. The fixture
// resets the shared globals around each test, and Render also records the frame height that the
// button positions depend on.
uint32_t Rgba(ImU32 c)
{
    return ((c >> IM_COL32_R_SHIFT) & 0xFF) << 24 | ((c >> IM_COL32_G_SHIFT) & 0xFF) << 16 |
           ((c >> IM_COL32_B_SHIFT) & 0xFF) << 8 | 0xFF;
}

// Each channel within tolerance.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    // The shifts cover red, green and blue; the low byte, alpha, is left out of the comparison.
    for (int shift : {24, 16, 8})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Works out the colour that results from drawing one colour over an opaque one, channel by channel
// in integers. Adding 127 before dividing rounds to nearest: 200 over 100 at alpha 130 gives 38500
// + 127, and dividing by 255 yields 151, where plain truncation would yield 150.
uint32_t Blend(ImU32 over, int alpha, ImU32 under)
{
    auto channel = [&](int shift) {
        const int o = (over >> shift) & 0xFF, u = (under >> shift) & 0xFF;
        return uint32_t((o * alpha + u * (255 - alpha) + 127) / 255);
    };
    return channel(IM_COL32_R_SHIFT) << 24 | channel(IM_COL32_G_SHIFT) << 16 | channel(IM_COL32_B_SHIFT) << 8 | 0xFF;
}

class InspectorToolsWindow : public ::testing::Test {
protected:
    // The project and app state are globals that outlive a test, so whatever could change the
    // picture is put back first. The layout sizes are fixed too, because the tests' pixel
    // coordinates are worked out from them.
    void SetUp() override
    {
        ResetThemePalette();
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.scenes.clear();
        activeProject.trackLayout = TrackLayout();
        InitDefaultBuses(activeProject.trackLayout);
        appState.fonts = UiFonts{};
        appState.pannerOpen = false;
        appState.drawMode = false;
        layout.fontSize = 15;
        layout.panelHeight = 400;
        layout.inspectorWidth = 320;
        layout.eventListWidth = 300;
    }
    void TearDown() override
    {
        activeProject.events.clear();
        appState.selection.clear();
        appState.selectedEvent = -1;
        appState.pannerOpen = false;
        appState.drawMode = false;
    }
    // Draws the tab and fills img. A failed render is recorded here as a test failure, so a caller
    // only has to return on false and must not read the image.
    bool Render(const std::string& name, zktest::CapturedImage& img)
    {
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(ImVec2(660, 420));
            // With padding and border at zero the tab's content starts exactly at the window
            // position, so image pixel (20, 20) is the tab's origin. The pixel checks add that 20
            // by hand.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
            DrawEventsTab(ImGui::GetWindowDrawList(), layout);
            ImGui::End();
            ImGui::PopStyleVar(2);
            // Read inside the callback, while a frame is being built, and kept in the fixture
            // because the test needs it after rendering has finished.
            frameHeight = ImGui::GetFrameHeight();
        };
        std::string error;
        const std::string png = (zktest::MakeScratchDir("inspectortools") / (name + ".png")).string();
        const bool ok = zktest::RenderGuiFrames(700, 460, 4, body, img, png, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    UILayout layout;
    float frameHeight = 0;
};

TEST_F(InspectorToolsWindow, FillEventWithCurvesAndToolsInDrawMode)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    Event fill;
    fill.shape = ShapeType_Fill;
    fill.duration = 4.0f;
    // A flat weight curve and a rising intensity curve give the two boxes different contents to
    // draw.
    for (int i = 0; i < kCurvePoints; i++) {
        fill.weight[i] = 0.5f;
        fill.intensity[i] = float(i) / 255.0f;
    }
    activeProject.events = {fill};
    appState.selection = {0};
    appState.selectedEvent = 0;
    appState.drawMode = true;
    zktest::CapturedImage img;
    if (!Render("fill", img)) return;

    // The draw-mode button in slot 3 of the column shows active: accent at alpha 130 on the card.
    const float p = 10, w = 300, s = 6, b = frameHeight;
    // The column is right-aligned, and slots are one button plus one gap apart. With a frame
    // height of 21 this gives x = 20 + 10 + 300 - 21 + 2 = 311 and y = 20 + 10 + 3 * 27 + 2 = 113.
    // The last 2 moves the sample inside the button's corner, away from the icon in its middle.
    const int x = int(20 + p + w - b + 2), y = int(20 + p + 3 * (b + s) + 2);
    EXPECT_TRUE(Near(img.Pixel(x, y), Blend(themePalette[Theme::accent], 130, themePalette[Theme::cardBg]), 3))
        << std::hex << img.Pixel(x, y);
    // The curve boxes fill the middle: not the card colour.
    EXPECT_NE(img.Pixel(20 + 100, 20 + 200), Rgba(themePalette[Theme::cardBg]));
}

TEST_F(InspectorToolsWindow, ThreeSelectedWithTheBatchPad)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    activeProject.events.assign(3, Event{});
    for (Event& e : activeProject.events) {
        // Manual panning with both coordinates at zero on all three events gives the pad one
        // shared position to show.
        e.panManual = 1;
        e.panX = 0.0f;
        e.panY = 0.0f;
    }
    appState.selection = {0, 1, 2};
    appState.selectedEvent = 0;
    appState.pannerOpen = true;
    zktest::CapturedImage img;
    if (!Render("batchpad", img)) return;

    // The position dot sits at the pad's centre in the pad colour; the box outline is accent.
    const uint32_t dot = Rgba(kPanPadColor);
    int dotPixels = 0, accentPixels = 0;
    const uint32_t accent = Blend(themePalette[Theme::accent], 150, themePalette[Theme::cardBg]);
    // The scan starts at the window origin and spans the 320 by 400 pixels that the layout gives
    // the inspector.
    for (int y = 20; y < 420; y++)
        for (int x = 20; x < 340; x++) {
            const uint32_t px = img.Pixel(x, y);
            // The dot must match exactly, so blended edge pixels do not count. The outline is
            // allowed a tolerance of 12 per channel, since its colour comes from blending.
            dotPixels += px == dot;
            accentPixels += Near(px, accent, 12);
        }
    EXPECT_GT(dotPixels, 10);
    EXPECT_GT(accentPixels, 100);
}

}  // namespace
