// The library tab's rows: order, counts, click selection, enable over a selection, rename and the
// cached band profile.
#include <gtest/gtest.h>

#include <cstring>

#include "library/library_manager.h"
#include "library/library_summary.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "presets/event_preset.h"
#include "support/imgui_harness.h"
#include "ui/panels/library_rows.h"

namespace {

// Checks the rows of the library tab, from their order and click rules to drawing them in an ImGui
// window. The manager's list is never sorted for display: LibraryDisplayOrder() returns indices
// into it, and LibraryRowsState keeps selection, anchor and rename target as such indices too. A
// rename goes through a text buffer in that state, and CommitLibraryRename() carries the new name
// on into the filters of events and presets. RowsWindow draws the rows and reports the font size,
// from which the GUI tests work out where a row lies.
SoundLibrary Library(const char* name, int files = 0)
{
    SoundLibrary l;
    l.name = name;
    l.folder = std::string("/libs/") + name;
    for (int i = 0; i < files; i++) {
        LibraryFile f;
        f.path = l.folder + "/f" + std::to_string(i) + ".wav";
        l.files.push_back(f);
    }
    return l;
}

// Turns the display order back into names, so that a test can state the expected order without
// knowing indices.
std::vector<std::string> OrderedNames(const LibraryManager& m)
{
    std::vector<std::string> names;
    for (int i : LibraryDisplayOrder(m)) names.push_back(m.libraries[size_t(i)].name);
    return names;
}

TEST(LibraryRows, NamesSortCaseInsensitivelyWithAPrefixFirst)
{
    LibraryManager m;
    for (const char* n : {"Wind FX", "foley", "Birds", "Wind", "ambience", "Foley"}) m.libraries.push_back(Library(n));
    const std::vector<std::string> names = OrderedNames(m);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "ambience");
    EXPECT_EQ(names[1], "Birds");
    // The two names are equal when case is ignored, so either may come first.
    EXPECT_TRUE((names[2] == "Foley" && names[3] == "foley") || (names[2] == "foley" && names[3] == "Foley"));
    EXPECT_EQ(names[4], "Wind");
    EXPECT_EQ(names[5], "Wind FX");
}

TEST(LibraryRows, FileCountsCarryThousandsSeparators)
{
    const std::pair<int, const char*> cases[] = {
        {0, "0 files"}, {999, "999 files"}, {1000, "1,000 files"}, {1234567, "1,234,567 files"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(LibraryFileCountText(count), text) << count;
}

TEST(LibraryRows, ClicksSelectToggleAndExtendInDisplayOrder)
{
    // Display order 2, 0, 3, 1 (indices into the library list).
    const std::vector<int> order{2, 0, 3, 1};
    // Before, clicked and after hold library indices, not positions on screen, and after is
    // compared including its order.
    struct Case {
        const char* what;
        std::vector<int32_t> before;
        int anchor, clicked;
        bool shift, super, ctrl;
        std::vector<int32_t> after;
        int anchorAfter;
    } cases[] = {
        {"plain click", {0, 3}, 0, 1, false, false, false, {1}, 1},
        {"ctrl click selects only", {0, 3}, 0, 1, false, false, true, {1}, 1},
        {"super adds", {0}, 0, 3, false, true, false, {0, 3}, 3},
        {"super removes", {0, 3}, 0, 3, false, true, false, {0}, 3},
        {"shift extends in display order", {2}, 2, 3, true, false, false, {2, 0, 3}, 2},
        {"shift backwards", {}, 1, 0, true, false, false, {0, 3, 1}, 1},
        {"shift without anchor", {3}, -1, 0, true, false, false, {0}, 0},
        {"shift with an anchor gone", {3}, 7, 0, true, false, false, {0}, 0},
    };
    for (const Case& c : cases) {
        LibraryRowsState s;
        s.selectedLibraries = c.before;
        s.libraryAnchor = c.anchor;
        // With shift, the range runs between positions in the display order. Anchor 2 is at
        // position 0 and a click on 3 is position 2, which gives {2, 0, 3}. Anchor 1 at position 3
        // and a click on 0 at position 1 give {0, 3, 1}. The anchor stays put, so a second shift
        // click would measure from the same row. An anchor of -1 or 7 is not in the order, and the
        // click then counts as a plain one.
        ApplyLibraryRowClick(s, c.clicked, order, c.shift, c.super, c.ctrl);
        EXPECT_EQ(s.selectedLibraries, c.after) << c.what;
        EXPECT_EQ(s.libraryAnchor, c.anchorAfter) << c.what;
    }
}

TEST(LibraryRows, EnableAppliesToTheWholeSelectionOnlyFromInsideIt)
{
    LibraryManager m;
    for (const char* n : {"A", "B", "C", "D"}) m.libraries.push_back(Library(n));
    LibraryRowsState s;
    // Index 42 is past the four libraries, as could be left over after removals, and must not be
    // followed.
    s.selectedLibraries = {0, 1, 2, 42};  // a stale index is skipped
    SetLibraryEnabledFromRow(m, s, 1, false);
    EXPECT_FALSE(m.libraries[0].enabled);
    EXPECT_FALSE(m.libraries[1].enabled);
    EXPECT_FALSE(m.libraries[2].enabled);
    EXPECT_TRUE(m.libraries[3].enabled);
    SetLibraryEnabledFromRow(m, s, 3, false);  // outside the selection: only itself
    EXPECT_FALSE(m.libraries[3].enabled);
    // Library 0 is in the selection, so 1 and 2 come on with it, while D stays off as it was set
    // by itself.
    SetLibraryEnabledFromRow(m, s, 0, true);
    EXPECT_TRUE(m.libraries[2].enabled);
    EXPECT_FALSE(m.libraries[3].enabled);
}

// Two libraries, an event that filters on both and a preset that filters on the first, which is
// the one the tests rename.
struct RenameFixture : ::testing::Test {
    LibraryManager m;
    LibraryRowsState s;
    AppState app;
    Project project;
    std::vector<EventPreset> recipes;
    void SetUp() override
    {
        m.libraries.push_back(Library("Foley"));
        m.libraries.push_back(Library("Hits"));
        project.events.resize(1);
        std::strcpy(project.events[0].libFilter, "Hits, Foley");
        recipes.resize(1);
        std::strcpy(recipes[0].libFilter, "Foley");
    }
    // Stands in for typing into the rename field of library 0 and confirming it. The copy is
    // unchecked, so text must fit the buffer.
    void Commit(const char* text)
    {
        s.renamingLibrary = 0;
        std::strcpy(s.libraryRenameBuffer, text);
        CommitLibraryRename(m, s, app, project, recipes);
    }
};

TEST_F(RenameFixture, ARenameCarriesOverToEventAndRecipeFilters)
{
    Commit("Foley 2");
    EXPECT_EQ(m.libraries[0].name, "Foley 2");
    // The filter is a comma-separated list, and rewriting it drops the space after the comma. Just
    // the matching entry changes; Hits stays.
    EXPECT_STREQ(project.events[0].libFilter, "Hits,Foley 2");
    EXPECT_STREQ(recipes[0].libFilter, "Foley 2");
    EXPECT_EQ(s.renamingLibrary, -1);
}

TEST_F(RenameFixture, EmptyOrUnchangedTextKeepsTheName)
{
    for (const char* text : {"", "Foley"}) {
        Commit(text);
        EXPECT_EQ(m.libraries[0].name, "Foley") << text;
        EXPECT_STREQ(recipes[0].libFilter, "Foley") << text;
        // The field closes even when there is nothing to rename.
        EXPECT_EQ(s.renamingLibrary, -1);
    }
}

TEST_F(RenameFixture, ATakenNameIsMadeUniqueAndTheFiltersFollowTheStoredName)
{
    Commit("Hits");
    // Hits belongs to the second library, and filters find libraries by name, so two equal names
    // could not be told apart.
    EXPECT_NE(m.libraries[0].name, "Hits");
    // Had the typed text been written here, this preset would now filter on the other library.
    EXPECT_STREQ(recipes[0].libFilter, m.libraries[0].name.c_str());
    EXPECT_FALSE(app.statusMessage.empty());
    EXPECT_FLOAT_EQ(app.statusMessageTime, 6.0f);
}

TEST(LibraryRows, BandProfileIsScaledToItsPeakAndFollowsFileChanges)
{
    // Profiles are cached outside the library object, so one left by another test could otherwise
    // be returned.
    ClearLibraryBandProfiles();
    SoundLibrary l = Library("Profile", 2);
    // The files add up to {0.4, 0.4, 0, 0, 0.1}. Divided by the peak of 0.4, this gives 1, 1, 0, 0
    // and 0.25.
    l.files[0].bands = {0.2f, 0.4f, 0.0f, 0.0f, 0.0f};
    l.files[1].bands = {0.2f, 0.0f, 0.0f, 0.0f, 0.1f};
    std::array<float, 5> p = LibraryBandProfile(l);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[1], 1.0f);
    EXPECT_FLOAT_EQ(p[4], 0.25f);
    l.files.push_back(LibraryFile{});  // a changed file list is measured again
    l.files.back().bands = {0.0f, 0.0f, 0.0f, 0.0f, 1.2f};
    p = LibraryBandProfile(l);
    // The last band is now 0.1 + 1.2 = 1.3 and takes over as the peak, so the first falls from 1
    // to about 0.31.
    EXPECT_FLOAT_EQ(p[4], 1.0f);
    EXPECT_FLOAT_EQ(p[0], 0.4f / 1.3f);
    const SoundLibrary empty = Library("Empty");
    // Without files the peak is zero, and the result has to be plain zeros and not the outcome of
    // a division by it.
    for (float v : LibraryBandProfile(empty)) EXPECT_EQ(v, 0.0f);
}

TEST(LibraryRows, BarColoursFollowThePositionOnTheWeightColours)
{
    AppState app;
    // The five bars are spread evenly from 0 to 1, so bars 0, 2 and 4 hit the low, mid and high
    // colours exactly. The last argument passes through as alpha.
    EXPECT_EQ(LibraryBarColor(app, 0, 180), IM_COL32(68, 1, 84, 180));
    EXPECT_EQ(LibraryBarColor(app, 2, 80), IM_COL32(33, 145, 140, 80));
    EXPECT_EQ(LibraryBarColor(app, 4, 180), IM_COL32(253, 231, 37, 180));
    // Bar 1 sits at t = 0.25: 0.375 of the way from low to mid, truncated.
    EXPECT_EQ(LibraryBarColor(app, 1, 255), IM_COL32(54, 55, 105, 255));
}

// The rows in a window, drawn by the harness.
struct RowsWindow {
    LibraryManager& m;
    LibraryRowsState& s;
    // Where to store the font size, if the test wants it. It is read inside the window, because
    // that is the size the rows are laid out with.
    float* fontSize = nullptr;
    void operator()() const
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 600));
        ImGui::Begin("##libscroll", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        if (fontSize) *fontSize = ImGui::GetFontSize();
        DrawLibraryRows(m, s, 400, ImGui::GetFontSize());
        ImGui::End();
    }
};

TEST(LibraryRowsGui, CheckboxClicksLeaveTheSelectionAndRowClicksSet)
{
    zktest::ImGuiHarness h;
    LibraryManager m;
    for (const char* n : {"Alpha", "Beta", "Gamma"}) m.libraries.push_back(Library(n, 1));
    m.libraries[2].folderMissing = true;
    LibraryRowsState s;
    // Alpha and Beta are selected so that a single checkbox click shows whether the switch reaches
    // both.
    s.selectedLibraries = {0, 1};
    float F = 0;
    RowsWindow body{m, s, &F};
    h.Frame(body);
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("##en", body));  // the first row's checkbox (Alpha)
    EXPECT_FALSE(m.libraries[0].enabled);
    EXPECT_FALSE(m.libraries[1].enabled);  // selected with it
    // A checkbox lies on top of its row, so its click must not also count as a click on the row,
    // which would leave Alpha alone selected.
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{0, 1}));
    const std::string text = h.DrawnText();
    EXPECT_NE(text.find("Gamma"), std::string::npos);
    EXPECT_NE(text.find("!"), std::string::npos);  // the offline marker in place of a checkbox

    // A click on the third row's background (the offline one) selects only it.
    const float rowPitch = 2.6f * F + 0.25f * F;
    const ImVec2 rowStart = ImGui::GetStyle().WindowPadding;
    // Two pitches of 2.85 plus 0.5 put the pointer 6.2 font heights below the padding, inside the
    // third row, which spans 5.7 to 8.3.
    const ImVec2 background(rowStart.x + 200, rowStart.y + 2.0f * rowPitch + 0.5f * F);
    h.MoveMouse(background);  // the pointer rests on the row before the click, as a hand does
    h.Frame(body);
    h.Click(background, body);
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{2}));
    EXPECT_EQ(s.libraryAnchor, 2);
}

TEST(LibraryRowsGui, TypingANameAndEnterRenames)
{
    zktest::ImGuiHarness h;
    LibraryManager m;
    m.libraries.push_back(Library("Old"));
    LibraryRowsState s;
    // These three fields are the state that starting a rename leaves behind, here set without
    // going through the menu.
    s.renamingLibrary = 0;
    s.libraryRenaming = true;
    std::strcpy(s.libraryRenameBuffer, "Old");
    RowsWindow body{m, s};
    h.Frame(body);
    h.Frame(body);
    EXPECT_FALSE(s.libraryRenaming);  // the field took the focus
    h.Chars("New");                   // replaces the selected text
    // The typed characters need a frame to reach the field before Enter commits its content.
    h.Frame(body);
    h.PressKey(ImGuiKey_Enter, body);
    EXPECT_EQ(m.libraries[0].name, "New");
    EXPECT_EQ(s.renamingLibrary, -1);
}

TEST(LibraryRowsGui, TheNameShowsTheWholeSummaryWhenHovered)
{
    zktest::ImGuiHarness h;
    LibraryManager m;
    SoundLibrary hits = Library("Hits", 3);
    for (LibraryFile& f : hits.files) {
        f.bands = {1.0f, 0.2f, 0.1f, 0.1f, 0.8f};
        f.duration = 0.2f;
    }
    // The list gets a copy of hits further down, so the summary has to be made before that.
    SummarizeLibrary(hits);  // as a scan or the start-up load leaves it
    const std::string character = "sub-heavy and airy, mostly transient";
    // If the wording of the summary changes, the test stops here and does not look like a failure
    // of the hover text.
    ASSERT_NE(hits.summary.find(character), std::string::npos) << hits.summary;
    m.libraries.push_back(hits);
    LibraryRowsState s;
    float F = 0;
    RowsWindow body{m, s, &F};
    h.Frame(body);
    EXPECT_EQ(h.DrawnText().find(character), std::string::npos);  // only while the pointer is on the name

    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    // Half a font height below the padding is in the upper part of the first row, where the name
    // is.
    h.MoveMouse(ImVec2(padding.x + 150, padding.y + 0.5f * F));
    h.Frame(body);
    // The text appears in a window of its own, which needs one frame to be sized before it is
    // drawn.
    h.Frame(body);
    EXPECT_NE(h.DrawnText().find(character), std::string::npos) << h.DrawnText();
}

}  // namespace
