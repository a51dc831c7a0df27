// The event menu opened by right-clicking an event: labels and enable rules, the rebuild
// requests, deletion with its layer renumbering, the variations settings and name cleaning, and
// the section retry's message.
#include "ui/timeline/event_context_menu.h"

#include "ui/shell/icons.h"
#include "timeline_fixture.h"
#include "ui/timeline/bus_lanes.h"

namespace {

// The icon and the text form one item label, so the two spaces that open most texts are part of
// what is looked up.
std::string L(const char* icon, const char* text) { return std::string(icon) + text; }

// Seven events start at 2, 5, 8 and so on up to 20 s, and event i owns layers 2i and 2i+1. The
// tests rely on that layout when they count layers or index them directly.
class EventMenuTest : public TimelineTest {
protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        activeProject.hasBuiltSound = 0;
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        for (int i = 0; i < 7; ++i) {
            AddTestEvent(2.0f + 3.0f * float(i), ShapeType_Spot, 1.0f);
            Layer l;
            l.eventIdx = i;
            // The path records the original owner, so a layer can still be recognised after a
            // deletion has changed its eventIdx.
            l.filepath = "event" + std::to_string(i);
            activeProject.layers.push_back(l);
            activeProject.layers.push_back(l);
        }
        appState.buildRequest = BuildRequest{};
        appState.statusMessage.clear();
    }
    // appState outlives the test, so a busy flag left set, even by an assertion that ends the test
    // early, would block edits in the next one.
    void TearDown() override { appState.busyWork.busy.store(false); }

    // Aims one pixel right of the event's start, then presses and releases in separate frames so
    // the interface sees both changes. Right-clicking an unselected event also makes it the
    // selection, so a test wanting another selection sets it afterwards.
    void RightClickEvent(int i)
    {
        Frames();
        gui.MoveMouse(ImVec2(X(activeProject.events[size_t(i)].time) + 1, EventLaneY()));
        Frames();
        gui.MouseButton(1, true);
        Frames();
        gui.MouseButton(1, false);
        Frames(2);
    }
    bool Shown(const std::string& label) { return gui.FindItem(label) != nullptr; }
    bool Click(const std::string& label) { return gui.ClickItem(label, body); }
};

TEST_F(EventMenuTest, LabelsFollowTheSelectionAndEmptySelectionOffersUnlockAndRemoveHero)
{
    RightClickEvent(2);
    EXPECT_EQ(appState.selection, (std::set<int32_t>{2}));
    EXPECT_TRUE(Shown(L(ICON_LOCK, "  Lock")));
    EXPECT_TRUE(Shown(L(ICON_HERO, "  Hero")));
    EXPECT_TRUE(Shown("Export Variations"));
    EXPECT_FALSE(Shown(L(ICON_REVERT_SOURCE, "  Revert to Source")));  // not a Clip

    // Not built: Bounce does nothing when clicked; the menu stays open.
    ASSERT_TRUE(Click(L(ICON_BOUNCE, "  Bounce to Clip")));
    EXPECT_EQ(activeProject.events.size(), 7u);

    // The menu is still open, and its labels are worked out from the selection again on the next
    // frame.
    appState.selection.clear();
    Frames();
    ASSERT_TRUE(Shown(L(ICON_UNLOCK, "  Unlock")));
    ASSERT_TRUE(Shown(L(ICON_HERO, "  Remove Hero")));
    ASSERT_TRUE(Click(L(ICON_UNLOCK, "  Unlock")));
    // Even with nothing selected, the click adds an undo step.
    EXPECT_EQ(UndoStackSize(), 1u);
    RightClickEvent(2);
    appState.selection.clear();
    Frames();
    ASSERT_TRUE(Click(L(ICON_HERO, "  Remove Hero")));
    EXPECT_EQ(UndoStackSize(), 2u);
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_RelayoutOnly);
    for (const Event& e : activeProject.events) EXPECT_FALSE(e.hero || e.locked);

    // Locking and deleting wait while busy work reads the events.
    RightClickEvent(2);
    // Busy is raised only once the menu is open, so both items can still be clicked and the
    // refusal has to come from their actions.
    appState.busyWork.busy.store(true);
    Frames();
    ASSERT_TRUE(Click(L(ICON_LOCK, "  Lock")));
    ASSERT_TRUE(Click("Delete"));
    EXPECT_FALSE(activeProject.events[2].locked);
    EXPECT_EQ(activeProject.events.size(), 7u);
}

TEST_F(EventMenuTest, RebuildPostsOneEventListedEventsOrNothing)
{
    activeProject.hasBuiltSound = 1;
    activeProject.events[4].shape = ShapeType_Clip;  // no file: its rebuild changes nothing
    // The set sorts its indices, so {5, 1} is posted as 1, 5. In {4, 6} the Clip drops out, yet
    // the request stays a list because two events were selected.
    struct Case {
        std::set<int32_t> selection;
        int32_t kind;
        std::vector<int32_t> events;
    } cases[] = {
        {{3}, BuildRequest_OneEvent, {}},
        {{5, 1}, BuildRequest_ListedEvents, {1, 5}},
        {{4}, BuildRequest_None, {}},
        {{4, 6}, BuildRequest_ListedEvents, {6}},
    };
    for (const Case& c : cases) {
        // Without this reset, the {4} case would find the request left by {5, 1} instead of none.
        appState.buildRequest = BuildRequest{};
        RightClickEvent(*c.selection.begin());
        appState.selection = c.selection;
        // Locks the highest selected index, so the loop at the end can prove that Rebuild unlocks
        // what it builds. The Clip is exempt there.
        activeProject.events[size_t(*c.selection.rbegin())].locked = 1;
        Frames();
        ASSERT_TRUE(Click(L(ICON_REBUILD, "  Rebuild")));
        EXPECT_EQ(appState.buildRequest.kind, c.kind) << *c.selection.begin();
        if (c.kind == BuildRequest_OneEvent) EXPECT_EQ(appState.buildRequest.eventIndex, *c.selection.begin());
        if (c.kind == BuildRequest_ListedEvents) EXPECT_EQ(appState.buildRequest.events, c.events);
        for (int32_t i : c.selection)
            if (activeProject.events[size_t(i)].shape != ShapeType_Clip) EXPECT_FALSE(activeProject.events[size_t(i)].locked);
    }
}

TEST_F(EventMenuTest, DeleteRemovesTwoOfSevenWithTheirLayers)
{
    RightClickEvent(2);
    appState.selection = {2, 5};
    Frames();
    ASSERT_TRUE(Click("Delete"));
    Project& p = activeProject;
    ASSERT_EQ(p.events.size(), 5u);
    ASSERT_EQ(p.layers.size(), 10u);
    // Survivors 0, 1, 3, 4 and 6 become 0 to 4. A layer of old event 3 must now carry index 2;
    // left at 3, it would be compared with "event4" and fail.
    const char* owners[] = {"event0", "event1", "event3", "event4", "event6"};
    for (const Layer& l : p.layers) EXPECT_EQ(l.filepath, owners[l.eventIdx]);
    EXPECT_TRUE(appState.selection.empty());
    EXPECT_EQ(UndoStackSize(), 1u);

    RightClickEvent(0);
    appState.selection = {0, 1, 2, 3, 4};
    Frames();
    ASSERT_TRUE(Click("Delete"));
    EXPECT_TRUE(p.events.empty());
    EXPECT_EQ(appState.selectedEvent, -1);
}

TEST_F(EventMenuTest, VariationSettingsClampAndShowKnownRates)
{
    activeProject.hasBuiltSound = 1;
    // 88200 is not among the offered rates, so opening the submenu is enough to replace it with
    // 48000.
    appState.varSampleRate = 88200;
    appState.varCount = 8;
    UserShape shape;
    // The proposed name comes from the event's user shape: the slash and colon are dropped and the
    // trailing space is trimmed, giving "doorslam big".
    std::snprintf(shape.name, sizeof shape.name, "%s", "door/slam: big ");
    activeProject.userShapes = {shape};
    activeProject.events[2].userShapeIdx = 0;
    RightClickEvent(2);
    ASSERT_TRUE(Click("Export Variations"));
    Frames();
    EXPECT_NE(gui.DrawnText().find("48 kHz"), std::string::npos);
    EXPECT_EQ(appState.varSampleRate, 48000);
    EXPECT_STREQ(appState.varName, "doorslam big");

    for (const auto& [typed, stored] : {std::pair<const char*, int>{"5000", 999}, {"0", 1}}) {
        ASSERT_TRUE(Click("##varCount"));
        // Selecting everything first makes the typed digits replace the old count rather than
        // extend it. 5000 is then held to 999, and 0 is raised to 1.
        gui.PressKey(ImGuiMod_Ctrl | ImGuiKey_A, body);
        gui.Chars(typed);
        Frames();
        gui.PressKey(ImGuiKey_Enter, body);
        EXPECT_EQ(appState.varCount, stored) << typed;
    }
    // The count is already 1, so stepping down leaves it there.
    ASSERT_TRUE(Click("-##varDec"));
    EXPECT_EQ(appState.varCount, 1);
    // The button's label is the current rate, so each click must name the value set by the
    // previous one. The order runs 48, 96, then back round to 44.1 kHz.
    ASSERT_TRUE(Click("48 kHz##varRate"));
    EXPECT_EQ(appState.varSampleRate, 96000);
    Frames();
    ASSERT_TRUE(Click("96 kHz##varRate"));
    EXPECT_EQ(appState.varSampleRate, 44100);
}

TEST(VariationName, CleanedLikeAFileNameAndNeverADotFolder)
{
    // Forbidden characters vanish without a substitute, so "a/b : c " keeps both spaces around the
    // colon and loses only the last one. A name with nothing left becomes "variation".
    const std::pair<const char*, const char*> cases[] = {
        {"a/b : c ", "ab  c"}, {"/:*?\"<>| ", "variation"}, {"", "variation"}, {"../x", "..x"}, {"rain\\drops|", "raindrops"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CleanVariationName(in), out) << in;
    // As folder names, these two would mean the parent and the current folder; "..x" is an
    // ordinary name.
    EXPECT_FALSE(VariationNameUsable(".."));
    EXPECT_FALSE(VariationNameUsable("."));
    EXPECT_TRUE(VariationNameUsable("..x"));
    const char* labels[] = {"Mono", nullptr, "Stereo"};
    // With a count of zero the labels add nothing, whatever the array holds, and 16 remains.
    EXPECT_EQ(OptionButtonWidth(labels, 0), 16.0f);
}

TEST_F(EventMenuTest, ASectionWithNoOtherFitSaysSoAndChangesNothing)
{
    activeProject.hasBuiltSound = 1;
    Layer& l = activeProject.layers[4];  // event 2
    l.procMode = 1;
    l.filepath = "/missing/sound.wav";
    l.startTime = activeProject.events[2].time;
    l.duration = 2.0f;
    // Two sections, the second starting at 800, which is the value expected among the tried starts
    // below.
    l.fillChunks = {{0, 1000, 0}, {800, 1000, 100}};
    Frames(2);
    ImRect r;
    ASSERT_TRUE(LastBlockRect(4, r.Min.x, r.Min.y, r.Max.x, r.Max.y));
    // Three quarters across the block falls in the second section: index 1 in the code, but "2 of
    // 2" in the label, which counts from one.
    gui.MoveMouse(ImVec2(r.Min.x + 0.75f * r.GetWidth(), r.GetCenter().y));  // the second section
    Frames();
    gui.MouseButton(1, true);
    Frames();
    gui.MouseButton(1, false);
    Frames(2);
    EXPECT_EQ(appState.contextSectionIndex, 1);
    const std::string label = L(ICON_SHUFFLE, "  Try another section here (2 of 2)");
    // A copy, so the comparison after the click is with the sections as they were.
    const std::vector<FillChunk> before = l.fillChunks;
    ASSERT_TRUE(Click(label));
    EXPECT_EQ(appState.statusMessage, "No other part of this sound fits this section");
    EXPECT_EQ(activeProject.layers[4].fillChunks, before);
    EXPECT_EQ(UndoStackSize(), 0u);
    // The section's own start is remembered as tried even though the search found no replacement.
    EXPECT_EQ(SectionRetry().triedStarts, (std::vector<uint32_t>{800}));
}

}  // namespace
