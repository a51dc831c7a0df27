// The list pane's event list in the headless harness: grouping by folder and scene, row clicks
// and their modifiers, folder headers (drops, rename, link, ungroup, delete), draw-mode
// re-framing and the scenes row.
#include <gtest/gtest.h>

#include "ui/shell/command_ids.h"
#include "base/text_utils.h"
#include "session/scene_edits.h"
#include "model/selection.h"
#include "ui/panels/event_list.h"
#include "ui/panels/event_list_folders.h"
#include "ui/panels/event_summaries.h"
#include "ui/panels/key_map.h"
#include "ui/panels/list_pane_fixture.h"
#include "ui/panels/list_pane_icons.h"
#include "library/library_manager.h"
#include "ui/panels/scenes_row.h"

namespace {

using zktest::EventSpec;

class EventList : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetListPane();
        // Display order by time: 2, 1, 3, 0, 4.
        zktest::MakeEvents({{3, ""}, {1, "A"}, {0, ""}, {2, "A"}, {4, "B"}});
        layout = zktest::PaneLayout();
        body = zktest::PaneBody(layout);
    }
    void TearDown() override { zktest::ResetListPane(); }

    std::vector<EventListGroup> Groups(bool scene = false)
    {
        appState.eventListOrder = {2, 1, 3, 0, 4};
        return BuildEventListGroups(activeProject.events, appState.eventListOrder, scene, 1.0f, 3.0f);
    }

    UILayout layout;
    std::function<void()> body;
};

TEST_F(EventList, GroupsFollowTimeAndTheChosenScene)
{
    const auto all = Groups();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "");
    EXPECT_EQ(all[0].events, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(all[1].name, "A");
    EXPECT_EQ(all[1].events, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(all[2].name, "B");

    // Scene 1..3 s, both ends included: the folder now starts first.
    const auto scene = Groups(true);
    ASSERT_EQ(scene.size(), 2u);
    EXPECT_EQ(scene[0].name, "A");
    EXPECT_EQ(scene[0].events, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(scene[1].events, (std::vector<int32_t>{0}));
}

// The list kept from frame to frame shows, after every edit, what a new build of it shows: a drag
// step that keeps the order, one that passes another event, a tie with another folder's first
// event, a renamed folder and a chosen scene.
TEST_F(EventList, KeptGroupsMatchANewBuildAfterEveryEdit)
{
    struct Step {
        const char* what;
        int32_t event;
        float time;              // the event's new time
        const char* folder;      // its new folder, or null to keep it
        bool scene;
    };
    const Step steps[] = {
        {"the last event dragged within its place", 4, 3.5f, nullptr, false},
        {"a folder's first event dragged within its place", 1, 0.5f, nullptr, false},
        {"the earliest event dragged past two others", 2, 2.5f, nullptr, false},
        {"a folder's first event dragged onto another's first time", 4, 0.5f, nullptr, false},
        {"the tie dragged on together", 4, 0.75f, nullptr, false},
        {"an event moved into another folder", 0, 3.0f, "B", false},
        {"a scene chosen", 3, 2.0f, nullptr, true},
        {"a drag with the scene chosen", 3, 1.5f, nullptr, true},
        {"the scene let go after a drag", 3, 2.25f, nullptr, false},
    };
    auto build = [&](bool scene) {
        const Project& p = activeProject;
        UpdateEventLayerSummaries(appState, p.events, p.layers, libraryManager, LayerEditCount(p, libraryManager));
        const auto& kept = EventListGroupsFor(appState, p.events, scene, 1.0f, 3.0f);
        return std::make_pair(kept, BuildEventListGroups(p.events, appState.eventListOrder, scene, 1.0f, 3.0f));
    };
    build(false);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Event& e = activeProject.events[size_t(step.event)];
        e.time = step.time;
        if (step.folder) std::strncpy(e.folder, step.folder, sizeof e.folder - 1);
        const auto [kept, fresh] = build(step.scene);
        ASSERT_EQ(kept.size(), fresh.size());
        for (size_t g = 0; g < kept.size(); ++g) {
            EXPECT_EQ(kept[g].name, fresh[g].name);
            EXPECT_EQ(kept[g].events, fresh[g].events);
            EXPECT_EQ(kept[g].firstTime, fresh[g].firstTime);
        }
    }
}

TEST_F(EventList, RowClicksSelectThenExpandAndCollapse)
{
    zktest::ImGuiHarness h;
    h.Frame(body);
    h.Frame(body);
    auto rows = zktest::ItemRects(h, "##row");
    ASSERT_EQ(rows.size(), 5u);  // folder A is open, so every event has a row
    const ImVec2 first = rows[0].GetCenter();  // event 2, the earliest
    h.Click(first, body);
    EXPECT_EQ(appState.selection, (std::set<int32_t>{2}));
    EXPECT_EQ(appState.selectedEvent, 2);
    zktest::Idle(h, body);
    h.Click(first, body);
    EXPECT_EQ(appState.expandedEvent, 2);
    zktest::Idle(h, body);
    h.Click(first, body);
    EXPECT_EQ(appState.expandedEvent, -1);

    appState.selection = {2, 4};
    zktest::Idle(h, body);
    h.Click(first, body);
    EXPECT_EQ(appState.selection, (std::set<int32_t>{2}));
    EXPECT_EQ(appState.expandedEvent, -1);
}

TEST_F(EventList, ModifierClicksRunOverTheDisplayOrderWithASceneChosen)
{
    AppState& s = appState;
    Project& p = activeProject;
    s.eventListOrder = {2, 1, 3, 0, 4};
    // Shift without a primary event selects only the clicked one.
    ClickEventRow(s, p, 3, true, false, false);
    EXPECT_EQ(s.selection, (std::set<int32_t>{3}));
    // With the hidden event 2 (outside a 1..3 s scene) as primary, the range still reaches it.
    SelectEvent(s, 2);
    ClickEventRow(s, p, 3, true, false, false);
    EXPECT_EQ(s.selection, (std::set<int32_t>{2, 1, 3}));
    ClickEventRow(s, p, 1, false, true, false);  // Ctrl toggles
    EXPECT_EQ(s.selection, (std::set<int32_t>{2, 3}));
    ClickEventRow(s, p, 4, false, true, false);
    EXPECT_EQ(s.selection, (std::set<int32_t>{2, 3, 4}));
    EXPECT_EQ(s.selectedEvent, 4);

    // A linked folder: a plain click takes the whole folder, Alt only the event.
    s.linkedGroups = {"A"};
    ClickEventRow(s, p, 3, false, false, false);
    EXPECT_EQ(s.selection, (std::set<int32_t>{1, 3}));
    ClickEventRow(s, p, 0, false, false, false);
    ClickEventRow(s, p, 3, false, false, true);
    EXPECT_EQ(s.selection, (std::set<int32_t>{3}));
}

TEST_F(EventList, DraggedRowsDropIntoAFolderHeaderAndOutOnTheDropZone)
{
    zktest::ImGuiHarness h;
    h.Frame(body);
    h.Frame(body);
    const auto drag = [&](ImVec2 from, ImVec2 to) {
        h.MoveMouse(from);
        h.Frame(body);
        h.MouseButton(0, true);
        h.Frame(body);
        for (int i = 1; i <= 6; ++i) {
            h.MoveMouse(ImVec2(from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6));
            h.Frame(body);
        }
        h.MouseButton(0, false);
        h.Frame(body);
        h.Frame(body);
    };
    // Event 4 (last row, folder B) is also selected; dragging event 2 keeps the selection of both.
    appState.selection = {2, 4};
    appState.selectedEvent = 4;
    const ImVec2 row2 = zktest::ItemRects(h, "##row")[0].GetCenter();
    const ImVec2 headerA = zktest::ItemRects(h, "##fhdr")[0].GetCenter();
    drag(row2, headerA);
    EXPECT_STREQ(activeProject.events[2].folder, "A");
    EXPECT_STREQ(activeProject.events[4].folder, "A");
    EXPECT_EQ(UndoStackSize(), 1u);

    zktest::Idle(h, body);
    const ImRect zone = zktest::ItemRects(h, "##dropzone").at(0);
    const ImVec2 rowAgain = zktest::ItemRects(h, "##row")[0].GetCenter();
    drag(rowAgain, ImVec2(zone.GetCenter().x, zone.Min.y + 10));
    EXPECT_STREQ(activeProject.events[2].folder, "");
    EXPECT_STREQ(activeProject.events[4].folder, "");
    EXPECT_STREQ(activeProject.events[1].folder, "A");  // not selected: stays
}

TEST_F(EventList, HeaderClicksSelectTheFolderThenCollapseIt)
{
    zktest::ImGuiHarness h;
    h.Frame(body);
    h.Frame(body);
    const ImRect header = zktest::ItemRects(h, "##fhdr").at(0);
    const ImVec2 onName(header.Min.x + 30, header.GetCenter().y);
    h.Click(onName, body);
    EXPECT_EQ(appState.selection, (std::set<int32_t>{1, 3}));
    EXPECT_EQ(appState.selectedEvent, 1);
    zktest::Idle(h, body);
    h.Click(onName, body);
    EXPECT_EQ(appState.collapsedFolders, (std::set<std::string>{"A"}));
    EXPECT_EQ(zktest::ItemRects(h, "##row").size(), 3u);
    zktest::Idle(h, body);
    h.Click(onName, body);
    EXPECT_TRUE(appState.collapsedFolders.empty());
}

TEST_F(EventList, ACollapsedFolderOpensForTheRevealedPrimaryEvent)
{
    appState.collapsedFolders = {"A", "B"};
    SelectEvent(appState, 3);  // as the timeline does: raises the reveal
    zktest::ImGuiHarness h;
    h.Frame(body);
    EXPECT_EQ(appState.collapsedFolders, (std::set<std::string>{"B"}));
    EXPECT_FALSE(appState.selectionChanged) << "the list consumed the reveal";
}

TEST_F(EventList, RenameMergesFoldersAndKeepsTheLinkUngroupUnlinks)
{
    AppState& s = appState;
    Project& p = activeProject;
    s.linkedGroups = {"A"};
    s.collapsedFolders = {"A"};
    auto groups = Groups();
    EXPECT_FALSE(RenameFolder(s, p, groups[1], "A"));  // unchanged: nothing
    EXPECT_FALSE(RenameFolder(s, p, groups[1], ""));
    EXPECT_EQ(UndoStackSize(), 0u);
    ASSERT_TRUE(RenameFolder(s, p, groups[1], "B"));  // onto folder B: one folder now
    EXPECT_EQ(s.linkedGroups, (std::set<std::string>{"B"}));
    EXPECT_TRUE(s.collapsedFolders.empty());
    groups = Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].name, "B");
    EXPECT_EQ(groups[1].events, (std::vector<int32_t>{1, 3, 4}));

    // A long name is cut on a character boundary.
    std::string longName(62, 'x');
    longName += "\xC3\xA9";
    ASSERT_TRUE(RenameFolder(s, p, groups[1], longName));
    EXPECT_EQ(std::string(p.events[4].folder), std::string(62, 'x'));

    s.linkedGroups.insert(std::string(62, 'x'));
    UngroupFolder(s, p, Groups()[1]);
    EXPECT_TRUE(s.linkedGroups.empty());
    for (const Event& e : p.events) EXPECT_STREQ(e.folder, "");
    EXPECT_TRUE(s.dirty);
}

TEST_F(EventList, DeleteGroupOfTheLastEventsLeavesNoPrimaryEvent)
{
    AppState& s = appState;
    Project& p = activeProject;
    for (Event& e : p.events) std::strcpy(e.folder, "All");
    Layer l;
    l.eventIdx = 3;
    p.layers = {l};
    SelectEvent(s, 4);
    const auto groups = Groups();
    ASSERT_EQ(groups.size(), 1u);

    s.busyWork.busy.store(true);
    EXPECT_FALSE(DeleteFolderEvents(s, p, groups[0]));
    EXPECT_EQ(p.events.size(), 5u);
    s.busyWork.busy.store(false);

    ASSERT_TRUE(DeleteFolderEvents(s, p, groups[0]));
    EXPECT_TRUE(p.events.empty());
    EXPECT_TRUE(p.layers.empty());
    EXPECT_EQ(s.selectedEvent, -1);
    EXPECT_TRUE(s.selection.empty());
    Undo();
    EXPECT_EQ(p.events.size(), 5u);
}

TEST_F(EventList, DrawModeReframesTheViewOnARowClick)
{
    AppState& s = appState;
    Project& p = activeProject;
    p.totalDuration = 10.0f;
    struct Case { int32_t shape; float time, duration; bool ends; float start, length; };
    const Case cases[] = {
        {ShapeType_Spot, 2, 1, true, 7, 9},          // restores the saved view
        {ShapeType_Clip, 2, 1, true, 7, 9},
        {ShapeType_Fill, 2, 4, false, 1.8f, 4.4f},   // 5 % margin
        {ShapeType_Fill, 0.1f, 0.2f, false, 0.09f, 0.5f},  // never shorter than 0.5 s
        {ShapeType_Fill, 0, 20, false, 0, 10},       // never before 0, never past the project
    };
    for (const Case& c : cases) {
        p.events[0].shape = c.shape;
        p.events[0].time = c.time;
        p.events[0].duration = c.duration;
        p.events[0].syncOffset = 0;
        s.drawMode = s.drawViewSaved = true;
        s.drawSavedStart = 7;
        s.drawSavedSpan = 9;
        s.eventListOrder = {2, 1, 3, 0, 4};
        ClickEventRow(s, p, 0, false, false, true);
        EXPECT_EQ(s.drawMode, !c.ends) << c.shape << " " << c.duration;
        EXPECT_NEAR(s.viewStart, c.start, 1e-4) << c.shape << " " << c.duration;
        EXPECT_NEAR(s.viewLength, c.length, 1e-4) << c.shape << " " << c.duration;
    }
}

TEST_F(EventList, SceneTooltipTruncatesSeconds)
{
    Scene scene;
    scene.inTime = 75.9f;
    scene.outTime = 130.2f;
    char buf[64];
    FormatSceneSpan(scene, buf, sizeof buf);
    EXPECT_STREQ(buf, "1:15 \xE2\x80\x93 2:10");
}

// The add button's tooltip names the key that saves the work area as a scene: pressing that key
// reads as the save-scene command of the main key map.
TEST_F(EventList, SceneAddTooltipNamesTheSaveSceneKey)
{
    zktest::ImGuiHarness h;
    h.Frame(body);
    const zktest::DrawnItem* add = nullptr;
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label == LP_ICON_PLUS "##scadd") add = &item;
    ASSERT_NE(add, nullptr);
    h.MoveMouse(add->rect.GetCenter());
    zktest::Idle(h, body, 3);
    const std::string text = h.DrawnText();
    const std::string lead = "Save work area as scene (";
    const size_t at = text.find(lead);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string key = text.substr(at + lead.size(), text.find(')', at) - at - lead.size());
    ASSERT_EQ(key.size(), 1u) << key;
    ASSERT_TRUE(key[0] >= 'A' && key[0] <= 'Z') << key;
    int32_t command = 0;
    h.PressKey(ImGuiKey(ImGuiKey_A + (key[0] - 'A')), [&] {
        if (!command) command = ReadKeyCommand(false);
        body();
    });
    EXPECT_EQ(command, int32_t(CommandId::SaveScene)) << key;
}

TEST_F(EventList, ScenesRowAddsBeforeOlderScenesAndDeletesWithItsFills)
{
    Project& p = activeProject;
    Scene older;
    std::strcpy(older.name, "Late");
    older.inTime = 3.0f;
    older.outTime = 4.0f;
    p.scenes = {older};
    p.events[0].sceneLink = 0;
    appState.workAreaIn = 0.5f;
    appState.workAreaOut = 1.5f;
    zktest::ImGuiHarness h;
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem(LP_ICON_PLUS "##scadd", body));
    ASSERT_EQ(p.scenes.size(), 2u);
    EXPECT_STREQ(p.scenes[0].name, "Scene 2");
    EXPECT_EQ(p.events[0].sceneLink, 1) << "the link follows its scene";
    EXPECT_EQ(appState.selectedScene, 0);
    EXPECT_TRUE(appState.sceneNameEdit.open);

    // The new scene's fill goes with it; the undo step brings both back.
    p.events[2].sceneLink = 0;
    p.events[2].sceneFill = 1;
    zktest::Idle(h, body, 2);
    ASSERT_TRUE(h.ClickItem("\xEF\x80\x8D##scdel", body));
    EXPECT_EQ(p.scenes.size(), 1u);
    EXPECT_EQ(p.events.size(), 4u);
    EXPECT_EQ(appState.selectedScene, -1);
    Undo();
    EXPECT_EQ(p.scenes.size(), 2u);
    EXPECT_EQ(p.events.size(), 5u);
}

}  // namespace
