// The list pane in a real window: a folder, a selected row and an expanded event with its layer
// rows, checked by the pixels of the selection outline and the folder's strip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ui/shell/theme.h"
#include "imgui_internal.h"
#include "ui/panels/panel_window_capture.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/list_pane_fixture.h"

namespace {

// Draws the events tab into an image and judges it by the colours at pixel positions measured from
// the list's corner. The test fills the global project and selection first; the draw callback then
// notes where the scrolling list lies, and the checks go down from there: selected row, folder
// strip, layer rows. The last check starts from the strip found by the one before. Rgba puts an
// ImGui colour into the image's channel order for an exact comparison, while Distance serves where
// blending leaves a colour only near the expected one.
uint32_t Rgba(ImU32 c)
{
    return ((c >> IM_COL32_R_SHIFT) & 0xFF) << 24 | ((c >> IM_COL32_G_SHIFT) & 0xFF) << 16 |
           ((c >> IM_COL32_B_SHIFT) & 0xFF) << 8 | 0xFF;
}

// Sum of the red, green and blue differences, from 0 for equal colours to 765 for black against
// white; alpha does not count.
int Distance(uint32_t a, ImU32 b)
{
    return std::abs(zktest::R(a) - int((b >> IM_COL32_R_SHIFT) & 0xFF)) +
           std::abs(zktest::G(a) - int((b >> IM_COL32_G_SHIFT) & 0xFF)) +
           std::abs(zktest::B(a) - int((b >> IM_COL32_B_SHIFT) & 0xFF));
}

TEST(ListPaneWindow, FolderSelectedRowAndExpandedEventDraw)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    zktest::ResetListPane();
    zktest::MakeEvents({{0, ""}, {1, "Hits"}, {2, "Hits"}});
    Project& p = activeProject;
    // Both layers belong to event 1, the expanded one, while event 0 is the selected row and lies
    // in no folder.
    for (int i = 0; i < 2; ++i) {
        Layer l;
        l.eventIdx = 1;
        l.filepath = "/s/layer" + std::to_string(i) + ".wav";
        l.name = "layer" + std::to_string(i);
        p.layers.push_back(l);
    }
    appState.selection = {0};
    appState.selectedEvent = 0;
    appState.expandedEvent = 1;
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 420;
    layout.inspectorWidth = 260;
    layout.eventListWidth = 340;

    layout.sidePanelWidth = 600;
    ImVec2 listPos(0, 0);
    float listWidth = 0;
    zktest::CapturedImage img;
    std::string error;
    ASSERT_TRUE(zktest::RenderSidePanel("listpane", layout, 4,
                                        [&](ImDrawList* drawList, const UILayout& l) {
                                            DrawEventsTab(drawList, l);
                                            // The scroll area is matched by a part of its name,
                                            // since ImGui builds a child window's name from its
                                            // parent's name and an id. Each call overwrites the
                                            // position, so the values of the last drawn frame
                                            // remain.
                                            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                                                if (std::strstr(w->Name, "##evscroll")) {
                                                    listPos = w->Pos;
                                                    listWidth = w->ContentRegionRect.GetWidth();
                                                }
                                        },
                                        img, error))
        << error;
    // The width stays 0 if no such window was found, and the test stops before it computes pixel
    // positions from it.
    ASSERT_GT(listWidth, 100.0f);

    const int x = int(listPos.x), y = int(listPos.y);
    const ImU32 accent = themePalette[Theme::accent];
    const uint32_t outline = img.Pixel(x + 1, y + 16);
    const uint32_t inside = img.Pixel(x + int(listWidth) - 40, y + 3);
    // A relative test: if the inside is 300 away from the accent, the outline must be less than
    // 150 away, so a blended edge need not match exactly.
    EXPECT_LT(Distance(outline, accent) * 2, Distance(inside, accent)) << "the selected row's outline";
    EXPECT_LT(Distance(img.Pixel(x + int(listWidth) / 2, y), accent), Distance(img.Pixel(x + int(listWidth) / 2, y + 45), accent))
        << "the selected row's top edge against the gap below it";

    // The folder header's accent strip below the first row, then the expanded event's layer rows.
    // The strip is the accent at alpha 120 over the pane's background.
    const ImU32 panelBg = themePalette[Theme::panelBg];
    // The shifts 0, 8 and 16 pick red, green and blue in ImGui's default packing.
    const ImU32 stripColor = IM_COL32(zktest::Over(int(accent & 0xFF), int(panelBg & 0xFF), 120),
                                      zktest::Over(int((accent >> 8) & 0xFF), int((panelBg >> 8) & 0xFF), 120),
                                      zktest::Over(int((accent >> 16) & 0xFF), int((panelBg >> 16) & 0xFF), 120), 255);
    int strip = -1;
    // Takes the first row that matches together with the pixel 12 rows below it, so a thin line of
    // a similar colour is not taken for the strip; strip stays -1 if there is none.
    for (int yy = y + 36; yy < y + 120 && strip < 0; ++yy)
        if (Distance(img.Pixel(x + 1, yy), stripColor) <= 9 && Distance(img.Pixel(x + 1, yy + 12), stripColor) <= 9) strip = yy;
    EXPECT_GE(strip, 0) << "folder header strip";
    const uint32_t panel = Rgba(themePalette[Theme::panelBg]);
    int layerRowPixels = 0;
    // Counts the pixels in one column, 12 in from the left, that differ at all from the pane's
    // background.
    for (int yy = strip + 70; yy < y + 260; ++yy)
        if (img.Pixel(x + 12, yy) != panel) ++layerRowPixels;
    EXPECT_GT(layerRowPixels, 20) << "layer rows under the expanded event";
    zktest::ResetListPane();
}

}  // namespace
