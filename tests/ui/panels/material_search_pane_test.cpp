// The material face of the list pane: keys on the result list, leaving the face, the context
// event, the empty-list hints, and applying or placing a result.
#include <gtest/gtest.h>

#include "library/material_search.h"
#include "ui/panels/list_pane_fixture.h"
#include "ui/panels/material_search_pane.h"

namespace {

// Runs the material face in ImGui harness frames: a test sets the global state, sends keys or
// clicks through the shared body function and reads back the globals or the drawn text. The
// results are put in by hand, so no library or search is needed. The pane and search state are
// global and outlive a test, which is why both are reset before and after each one. The layout is
// made before the body, which is built from it.
class MaterialPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetListPane();
        materialSearch = MaterialSearchState{};
        appState.materialFace = true;
        appState.materialContextEvent = -1;  // no search on the first frame
        layout = zktest::PaneLayout();
        body = zktest::PaneBody(layout);
    }
    void TearDown() override
    {
        zktest::ResetListPane();
        materialSearch = MaterialSearchState{};
    }

    // Fills the result list directly; no sound files are written for these paths.
    static void ThreeHits()
    {
        for (const char* name : {"one", "two", "three"}) {
            MaterialHit hit;
            hit.name = name;
            hit.path = std::string("/m/") + name + ".wav";
            hit.duration = 1.5f;
            materialSearch.results.push_back(hit);
        }
    }

    UILayout layout;
    std::function<void()> body;
};

TEST_F(MaterialPane, UpAndDownStopAtTheEnds)
{
    ThreeHits();
    zktest::ImGuiHarness h;
    h.Frame(body);
    // The first row is chosen at the start, so the first two Downs reach row 2, the last of three,
    // and the other two must stay there instead of wrapping round.
    const int32_t expected[] = {1, 2, 2, 2};
    for (int32_t e : expected) {
        h.PressKey(ImGuiKey_DownArrow, body);
        EXPECT_EQ(materialSearch.selectedResult, e);
    }
    for (int32_t e : {1, 0, 0}) {
        h.PressKey(ImGuiKey_UpArrow, body);
        EXPECT_EQ(materialSearch.selectedResult, e);
    }
    EXPECT_TRUE(appState.materialFace);
}

TEST_F(MaterialPane, EscapeLeavesTheFaceAlsoFromTheQueryField)
{
    appState.materialFocusRequest = true;
    appState.materialPanelFocused = true;
    zktest::ImGuiHarness h;
    h.Frame(body);
    // ImGui gives a widget the requested keyboard focus a frame after the request, hence a second
    // frame before the field is checked.
    h.Frame(body);
    const zktest::DrawnItem* field = h.FindItem("##findq");
    ASSERT_TRUE(field);
    ASSERT_EQ(ImGui::GetActiveID(), field->id) << "the query field has the keyboard";
    h.PressKey(ImGuiKey_Escape, body);
    EXPECT_FALSE(appState.materialFace);
    EXPECT_FALSE(appState.materialPanelFocused);
    // A length of 0 means that no audition plays once the face is left.
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 0);
}

TEST_F(MaterialPane, ClicksInsideThePanelGiveItTheKeyboard)
{
    zktest::ImGuiHarness h;
    h.Frame(body);
    // The two clicks differ only in x, so the pane's edge alone decides who has the keyboard.
    h.Click(ImVec2(200, 300), body);
    EXPECT_TRUE(appState.materialPanelFocused);
    h.Click(ImVec2(450, 300), body);  // beside the pane
    EXPECT_FALSE(appState.materialPanelFocused);
}

TEST_F(MaterialPane, ClipAndBedAreNoContextEvent)
{
    zktest::MakeEvents({{0, "", ShapeType_Fill}, {1, "", ShapeType_Clip}, {2, "", ShapeType_Bed}});
    struct Case { int32_t selected; int32_t context; };
    // Index -1 stands for no selection and 7 lies past the three events; both must give -1 without
    // reading the list there.
    for (const Case& c : {Case{0, 0}, Case{1, -1}, Case{2, -1}, Case{-1, -1}, Case{7, -1}}) {
        appState.selectedEvent = c.selected;
        EXPECT_EQ(MaterialContextEvent(), c.context) << c.selected;
    }
}

TEST_F(MaterialPane, EmptyListHints)
{
    zktest::MakeEvents({{0, "", ShapeType_Fill}});
    struct Case { const char* query; int32_t selected; const char* hint; };
    // With neither a query nor a context event there is nothing to search for, so the hint invites
    // a search. Either of them turns the same empty list into a search without matches.
    for (const Case& c : {Case{"", -1, "Search your library"}, Case{"zzz", -1, "No matches"}, Case{"", 0, "No matches"}}) {
        std::strcpy(materialSearch.query, c.query);
        appState.selectedEvent = c.selected;
        appState.selection.clear();
        if (c.selected >= 0) appState.selection.insert(c.selected);
        appState.materialContextEvent = MaterialContextEvent();
        // A new harness for each case, so no field text or focus carries over from the last one.
        zktest::ImGuiHarness h;
        h.Frame(body);
        EXPECT_NE(h.DrawnText().find(c.hint), std::string::npos) << c.query << " " << c.selected;
        EXPECT_TRUE(h.FindItem("##matpin")) << "the buttons stay, disabled";
        EXPECT_FALSE(h.FindItem("##matwave"));
    }
}

TEST_F(MaterialPane, ApplyAndPlaceWithNoEventSelectedMakeClipsAtThePlayhead)
{
    ThreeHits();
    appState.playhead = 4.0f;
    // Applying with no event selected adds a clip at the playhead and selects it, which changes
    // the hint from pinning to replacing.
    ASSERT_TRUE(ApplyMaterialHit(materialSearch.results[0]));
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Clip);
    EXPECT_FLOAT_EQ(activeProject.events[0].time, 4.0f);
    EXPECT_STREQ(MaterialApplyHint(), "Replace Clip file") << "the new clip is selected";

    // The clip made above is selected, so the selection is emptied again to bring back the case
    // without an event.
    appState.selectedEvent = -1;
    appState.selection.clear();
    EXPECT_STREQ(MaterialApplyHint(), "Pin to event");
    ASSERT_TRUE(PlaceMaterialHit(materialSearch.results[1]));
    EXPECT_EQ(activeProject.events.size(), 2u);

    // While a job is busy both calls must refuse and add nothing, so the count stays at 2. The
    // flag is global and is cleared again straight after.
    appState.busyWork.busy.store(true);
    EXPECT_FALSE(ApplyMaterialHit(materialSearch.results[2]));
    EXPECT_FALSE(PlaceMaterialHit(materialSearch.results[2]));
    appState.busyWork.busy.store(false);
    EXPECT_EQ(activeProject.events.size(), 2u);
}

TEST_F(MaterialPane, EnterInTheQueryAppliesTheCurrentResult)
{
    ThreeHits();
    appState.materialFocusRequest = true;
    appState.playhead = 2.0f;
    zktest::ImGuiHarness h;
    h.Frame(body);
    h.Frame(body);
    // No row has been chosen, so Enter takes the first result, and the new clip lands at the
    // playhead, 2 s.
    h.PressKey(ImGuiKey_Enter, body);
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_FLOAT_EQ(activeProject.events[0].time, 2.0f);
}

}  // namespace
