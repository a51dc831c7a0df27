// The inspector's recipe popup in a real window: two saved recipes, the event's own one shown
// selected, under the tool column's recipe button.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/paths.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "panel_window_capture.h"
#include "presets/preset_services.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/recipe_panel.h"

namespace {

// Saves two recipes to disk, reloads them into RecipeList and opens the panel for a single event
// whose preset name matches the second one. RenderSidePanel then draws the events tab into an
// image, and the test judges it by counting pixels of the expected colours. Project, selection and
// recipe list are globals, so they are set before the capture and emptied after it.
TEST(RecipePanelWindow, PopupListsRecipesWithTheEventsOwnSelected)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    std::filesystem::remove_all(RecipesFolder());
    for (const char* name : {"Door Slam", "Rain Bed"}) {
        EventPreset r;
        CopyUtf8ToFixed(r.name, name);
        ASSERT_TRUE(SaveRecipe(r));
    }
    // Joining a thread that is not joinable throws, hence the test first. Waiting here keeps an
    // earlier preview thread from still running while the list is rebuilt.
    if (recipePreviewThread.joinable()) recipePreviewThread.join();
    ReloadRecipes();
    ASSERT_EQ(RecipeList.size(), 2u);

    activeProject.events.clear();
    activeProject.layers.clear();
    activeProject.trackLayout = TrackLayout();
    InitDefaultBuses(activeProject.trackLayout);
    Event e;
    e.shape = ShapeType_Spot;
    CopyUtf8ToFixed(e.presetName, "Rain Bed");
    activeProject.events = {e};
    appState.selection = {0};
    appState.selectedEvent = 0;
    appState.pannerOpen = false;
    appState.fonts = UiFonts{};
    OpenRecipePanel(activeProject.events[0], 0);

    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 400;
    layout.inspectorWidth = 320;
    layout.eventListWidth = 300;
    layout.sidePanelWidth = 620;
    ImU32 header = 0;
    auto draw = [&](ImDrawList* list, const UILayout& l) {
        DrawEventsTab(list, l);
        // Read while drawing, because GetColorU32 needs the live ImGui context and its current
        // style.
        header = ImGui::GetColorU32(ImGuiCol_Header);
    };
    zktest::CapturedImage img;
    std::string error;
    const bool ok = zktest::RenderSidePanel("recipepanel", layout, 6, draw, img, error);
    // Cleanup comes before the check of ok: a failed ASSERT returns at once and would leave the
    // event and the recipes to later tests.
    activeProject.events.clear();
    appState.selection.clear();
    appState.selectedEvent = -1;
    std::filesystem::remove_all(RecipesFolder());
    RecipeList.clear();
    ASSERT_TRUE(ok) << error;

    // The popup's face over the inspector card, and the selected row's highlight on the popup.
    const ImU32 card = themePalette[Theme::cardBg];
    const ImU32 popup = themePalette[Theme::popupBg];
    const int popupAlpha = int((popup >> IM_COL32_A_SHIFT) & 0xFF);
    EXPECT_GT(zktest::CountOver(img, popup, popupAlpha, card, 2), 200 * 40);
    // The highlight is translucent over a popup that is itself translucent over the card, so the
    // popup is blended to one opaque colour first and then serves as the highlight's background.
    const ImU32 popupOnCard = IM_COL32(zktest::Over(int(popup & 0xFF), int(card & 0xFF), popupAlpha),
                                       zktest::Over(int((popup >> 8) & 0xFF), int((card >> 8) & 0xFF), popupAlpha),
                                       zktest::Over(int((popup >> 16) & 0xFF), int((card >> 16) & 0xFF), popupAlpha), 255);
    const int headerAlpha = int((header >> IM_COL32_A_SHIFT) & 0xFF);
    const int selectedPixels = zktest::CountOver(img, header, headerAlpha, popupOnCard, 2);
    EXPECT_GT(selectedPixels, 150 * 10);
    EXPECT_LT(selectedPixels, 300 * 30);  // one row, not both
}

}  // namespace
