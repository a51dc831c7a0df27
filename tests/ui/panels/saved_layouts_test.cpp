// Saved layouts (free names, the matching layout, the re-flow notice) and the track-list import.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "presets/bus_template_store.h"
#include "presets/bus_template_writes.h"
#include "layout_fixture.h"
#include "platform/file_dialog_hooks.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/saved_layouts.h"

namespace {

// Runs the saved-layout functions and the track-list importer against the program's global state
// and checks what they leave there. The tests save the project's layout under names, rename its
// busses so that it matches a saved layout or stops matching, and import small generated lists,
// first directly and then through the popup. The project's layout, the saved list and the current
// name outlive each test, so the fixture resets them before each one.
class SavedLayouts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The match test needs the first default bus to be called "FX A": it writes that name back
        // to make the layout equal to A and B again.
        zktest::ResetToDefaultBusses();
        busTemplates.clear();
        defaultLayout.clear();
        currentLayoutName.clear();
    }
    void TearDown() override
    {
        busTemplates.clear();
        defaultLayout.clear();
        currentLayoutName.clear();
        ClearUndoHistory();
    }
    // The stream closes as the function returns, so the file is complete before the caller opens
    // it. Zero busses gives an empty file.
    std::string WriteList(const std::string& name, int busses)
    {
        const std::filesystem::path file = zktest::MakeScratchDir("tracklist") / name;
        std::ofstream out(file);
        // i = 0 writes "Stem Aa" and i = 16 "Stem Qq"; the letters last for 26 lines.
        for (int i = 0; i < busses; ++i) out << "Stem " << char('A' + i) << char('a' + i) << "\n";
        return file.string();
    }
};

TEST_F(SavedLayouts, LowestFreeNameAndReflowNotice)
{
    EXPECT_EQ(NextFreeLayoutName(), "Layout 1");
    SaveLayoutAsTemplate("Layout 2");
    // The gap below "Layout 2" is offered, not the number after the highest one taken.
    EXPECT_EQ(NextFreeLayoutName(), "Layout 1");
    SaveLayoutAsTemplate("Layout 1");
    EXPECT_EQ(NextFreeLayoutName(), "Layout 3");
    SaveLayoutAsTemplate("Layout 1");  // same name: replaced in place
    EXPECT_EQ(busTemplates.size(), 2u);
    // "Layout 1" was saved second, so replacing it must keep index 1.
    EXPECT_EQ(busTemplates[1].name, "Layout 1");
    EXPECT_EQ(currentLayoutName, "Layout 1");

    EXPECT_EQ(ReflowNotice(1), "1 pinned sound re-flowed to Auto (bus name not in this layout) - Undo restores everything");
    EXPECT_EQ(ReflowNotice(3), "3 pinned sounds re-flowed to Auto (bus name not in this layout) - Undo restores everything");
}

TEST_F(SavedLayouts, MatchPrefersTheCurrentNameElseTheFirst)
{
    SaveLayoutAsTemplate("A");
    SaveLayoutAsTemplate("B");
    // C is saved with another first bus; after the name is put back, only A and B match the
    // project.
    std::strcpy(activeProject.trackLayout.busses[0].name, "Other");
    SaveLayoutAsTemplate("C");
    std::strcpy(activeProject.trackLayout.busses[0].name, "FX A");

    currentLayoutName = "B";
    ASSERT_NE(MatchingSavedLayout(), nullptr);
    EXPECT_EQ(MatchingSavedLayout()->name, "B");
    currentLayoutName = "C";  // names a layout that does not match
    // A and B both match, and A was saved first.
    EXPECT_EQ(MatchingSavedLayout()->name, "A");
    std::strcpy(activeProject.trackLayout.busses[1].name, "Nothing like it");
    EXPECT_EQ(MatchingSavedLayout(), nullptr);
}

TEST_F(SavedLayouts, ImportHomesLimitsAndRefusals)
{
    ImportTrackListFile(WriteList("two.txt", 2));
    const TrackLayout& L = activeProject.trackLayout;
    ASSERT_EQ(L.busCount, 2);
    EXPECT_EQ(appState.statusMessage, "Imported 2 busses from the track list - declarations included");
    // An order position is turned into an index of busses, and the homes are compared with the
    // busId found there, not with that index.
    const int32_t first = L.busses[BusAtOrderPosition(L, 0)].busId, second = L.busses[BusAtOrderPosition(L, 1)].busId;
    // With two busses, shapes 0, 4 and 5 go to the first and 1, 2, 3 and 6 to the second.
    const int32_t expected[7] = {first, second, second, second, first, first, second};
    for (int s = 0; s < 7; ++s) EXPECT_EQ(L.shapeHome[s], expected[s]) << s;
    // An imported layout has no saved name and adds nothing to the saved list.
    EXPECT_TRUE(currentLayoutName.empty());
    EXPECT_TRUE(busTemplates.empty());

    ImportTrackListFile(WriteList("sixteen.txt", 16));
    EXPECT_EQ(L.busCount, 16);

    ImportTrackListFile(WriteList("seventeen.txt", 17));
    EXPECT_EQ(appState.statusMessage, "Track list needs 17 busses - the maximum is 16");
    // A refused list leaves the sixteen busses of the import before it.
    EXPECT_EQ(L.busCount, 16);

    ImportTrackListFile(WriteList("empty.txt", 0));
    EXPECT_EQ(appState.statusMessage, "No track names found in that file");
    EXPECT_EQ(L.busCount, 16);
}

// The import item of the layouts popup asks the program's file dialog hook for the list; without
// that hook there is no item.
std::string chosenTrackList;
std::string askedTitle;
// Answers at once with the path the test chose and keeps the title, so the test can check what was
// asked.
std::string PickTrackList(const char* title, const char*)
{
    askedTitle = title;
    return chosenTrackList;
}

TEST_F(SavedLayouts, PopupImportsThroughTheFileDialogHook)
{
    // The hooks are global: this copy is put back once the popup has been used.
    const FileDialogHooks saved = fileDialogHooks;
    auto body = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("side");
        DrawSavedLayoutsButton();
        ImGui::End();
    };
    const std::string importLabel = "Import Pro Tools track list\xE2\x80\xA6";
    // Opens the popup in a fresh GUI and returns whether it offers the import.
    auto openPopup = [&](zktest::ImGuiHarness& h) {
        h.Frame(body);
        EXPECT_TRUE(h.ClickItem("Layouts \xEF\x83\x97", body));
        // The popup's items can be searched only after a frame has drawn them.
        h.Frame(body);
        for (const zktest::DrawnItem& item : h.Items())
            if (item.label == importLabel) return true;
        return false;
    };

    fileDialogHooks.openFile = nullptr;
    {
        zktest::ImGuiHarness h;
        EXPECT_FALSE(openPopup(h));
    }

    chosenTrackList = WriteList("three.txt", 3);
    fileDialogHooks.openFile = PickTrackList;
    {
        zktest::ImGuiHarness h;
        ASSERT_TRUE(openPopup(h));
        ASSERT_TRUE(h.ClickItem(importLabel, body));
        h.Frame(body);
    }
    fileDialogHooks = saved;
    EXPECT_EQ(askedTitle, "Import Pro Tools Track List");
    EXPECT_EQ(activeProject.trackLayout.busCount, 3);
    EXPECT_EQ(appState.statusMessage, "Imported 3 busses from the track list - declarations included");
}

}  // namespace
