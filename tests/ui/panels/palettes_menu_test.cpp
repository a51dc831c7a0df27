// The palettes filter: which boxes are checked, how a toggle rebuilds the filter, the labels,
// a rebuilt filter too long for its buffer, the popup itself and the library range selection.
#include <gtest/gtest.h>

#include <cstring>

#include "ui/shell/icons.h"
#include "library/library_manager.h"
#include "support/imgui_harness.h"
#include "ui/panels/library_rows.h"
#include "ui/panels/palettes_menu.h"

namespace {

const std::vector<std::string> kListed = {"Doors", "Rain", "Wind"};

TEST(PalettesMenu, CheckedBoxesAndToggles)
{
    struct Case {
        const char* filter;
        size_t toggled;
        bool nowChecked;
        const char* after;
    } cases[] = {
        {"~none~", 1, true, "Rain"},          // nothing checked: one box makes exactly that name
        {"", 1, false, "Doors,Wind"},         // all checked: unchecking one keeps the others in order
        {"Rain", 1, false, ""},               // the last checked box: nothing included = every library
        {"Doors,Wind", 1, true, ""},          // the last unchecked box: every library = empty
        {" Doors , Rain", 2, false, "Doors,Rain"},  // spaces around items still match
        {"Doors,Gone,Rain", 0, false, "Rain"},      // names no longer listed are dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToggledPaletteFilter(c.filter, kListed, c.toggled, c.nowChecked), c.after) << c.filter;
    EXPECT_TRUE(PaletteChecked("", "Rain"));
    EXPECT_FALSE(PaletteChecked("~none~", "Rain"));
    EXPECT_TRUE(PaletteChecked("Doors, Rain ", "Rain"));
    EXPECT_FALSE(PaletteChecked("Rainfall", "Rain"));
}

TEST(PalettesMenu, LabelsAndListedLibraries)
{
    EXPECT_EQ(PaletteCheckboxLabel("Rain", 999), "Rain  (999)");
    EXPECT_EQ(PaletteCheckboxLabel("Rain", 1500), "Rain  (1.5k)");
    SoundLibrary lib;
    EXPECT_TRUE(PaletteListed(lib));
    lib.folderMissing = true;  // offline
    EXPECT_FALSE(PaletteListed(lib));
    lib.folderMissing = false;
    lib.enabled = false;
    EXPECT_FALSE(PaletteListed(lib));
}

TEST(PalettesMenu, ALongFilterKeepsWholeNamesOnly)
{
    char buffer[12];
    StorePaletteFilter(buffer, sizeof buffer, "Doors,Rainfall,Wind");
    EXPECT_STREQ(buffer, "Doors");  // "Doors,Rainf" would be cut inside a name
    StorePaletteFilter(buffer, sizeof buffer, "Doors,Rain,Wind");
    EXPECT_STREQ(buffer, "Doors,Rain");
    StorePaletteFilter(buffer, sizeof buffer, "Doors,Rain");
    EXPECT_STREQ(buffer, "Doors,Rain");
    StorePaletteFilter(buffer, sizeof buffer, "Thunderstorms");
    EXPECT_STREQ(buffer, "");
}

TEST(PalettesMenu, PopupTogglesAndAllNone)
{
    zktest::ImGuiHarness h;
    LibraryManager manager;
    for (const char* name : {"Doors", "Rain", "Wind"}) {
        SoundLibrary lib;
        lib.name = name;
        lib.files.resize(3);
        manager.libraries.push_back(lib);
    }
    manager.libraries[2].folderMissing = true;
    char filter[512] = "";
    int changes = 0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("panel");
        changes += DrawPalettesMenu("##libfilterpanel", filter, sizeof filter, manager, 0.0f, 8000) ? 1 : 0;
        ImGui::End();
    };
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem(ICON_PALETTE "##libfilterpanel", body));
    h.Frame(body);
    const std::string text = h.DrawnText();
    EXPECT_NE(text.find("Doors (3)"), std::string::npos);  // the drawn text shows one blank per gap
    EXPECT_EQ(text.find("Wind"), std::string::npos);  // offline
    ASSERT_TRUE(h.ClickItem("Rain  (3)", body));
    EXPECT_STREQ(filter, "Doors");  // two listed, one left checked
    ASSERT_TRUE(h.ClickItem("None", body));
    EXPECT_STREQ(filter, "~none~");
    ASSERT_TRUE(h.ClickItem("All", body));
    EXPECT_STREQ(filter, "");
    EXPECT_EQ(changes, 3);
}

TEST(LibrarySelection, RangeFromTheAnchorInDisplayOrder)
{
    LibraryRowsState s;
    SelectLibraryRange(s, 4, {0, 1, 2, 3, 4, 5});  // no anchor: only the row, which anchors
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{4}));
    EXPECT_EQ(s.libraryAnchor, 4);
    const std::vector<int> order = {7, 3, 9, 1, 4, 6};
    s.libraryAnchor = 9;  // display position 2
    SelectLibraryRange(s, 6, order);  // position 5
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{9, 1, 4, 6}));
    EXPECT_EQ(s.libraryAnchor, 9);
    SelectLibraryRange(s, 3, {7, 3, 9, 1, 3});  // a repeated value counts at its last position
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{9, 1, 3}));
    SelectLibraryRange(s, 8, order);  // not shown: single
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{8}));
    SelectSingleLibrary(s, -1);
    EXPECT_TRUE(s.selectedLibraries.empty());
    EXPECT_EQ(s.libraryAnchor, -1);
}

}  // namespace
