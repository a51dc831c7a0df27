// The events tab in the headless harness: the inspector's three faces, the header's mute, lock,
// rebuild and hero buttons, and the keyword, filter and pin rows.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "ui/shell/icons.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/keyword_rows.h"

namespace {

// The tab is drawn without a window through an ImGui harness, and its buttons are found and
// clicked by label. A test fills the global project, picks a selection, calls Show to draw it,
// then clicks and reads the effect from the project, the app state or the engine's voices. Buttons
// do not build anything themselves here; they leave a build request in the app state, which the
// tests inspect and reset. The last test draws the keyword rows alone and clicks by position,
// because the filter and pin lines are aimed at relative to the keyword field.
Event MakeEvent(int32_t shape)
{
    Event e;
    e.shape = shape;
    return e;
}

Layer MakeLayer(int32_t eventIdx, bool muted)
{
    Layer l;
    l.eventIdx = eventIdx;
    l.muted = muted ? 1 : 0;
    return l;
}

MixVoice MakeVoice(int32_t eventIndex, int32_t layerIndex)
{
    MixVoice v;
    v.eventIndex = eventIndex;
    v.layerIndex = layerIndex;
    return v;
}

// Gives each test a known starting state, as the project, app state, engine and undo history are
// all globals shared by the tests in the process.
class EventsTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        activeProject.events.clear();
        activeProject.layers.clear();
        // Starts from zero so that the mute test can check exact values after each click.
        activeProject.muteGeneration = 0;
        // Rebuild only works once something has been built and nothing is busy, so both conditions
        // are met by default and the blocking test breaks them one at a time.
        activeProject.hasBuiltSound = 1;
        liveMixEngine.voices.clear();
        appState.selection.clear();
        appState.selectedEvent = -1;
        appState.pannerOpen = false;
        appState.dirty = false;
        appState.buildRequest = BuildRequest{};
        appState.busyWork.busy.store(false);
        appState.fonts = UiFonts{};
        ClearUndoHistory();
        layout.fontSize = 15;
        layout.panelHeight = 300;
        layout.inspectorWidth = 320;
        layout.eventListWidth = 320;
    }
    void TearDown() override
    {
        liveMixEngine.voices.clear();
        activeProject.events.clear();
        activeProject.layers.clear();
        appState.selection.clear();
        appState.selectedEvent = -1;
        appState.pannerOpen = false;
    }

    // The selection and the shown index are set separately, so a test can make them disagree or
    // point past the last event.
    void Select(std::initializer_list<int32_t> indices, int32_t shown)
    {
        appState.selection = indices;
        appState.selectedEvent = shown;
    }

    // The callback holds a pointer to the fixture and reads the layout and globals on each frame,
    // so changes made between frames show up in the next one.
    std::function<void()> Body()
    {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(700, 400));
            ImGui::Begin("side");
            DrawEventsTab(ImGui::GetWindowDrawList(), layout);
            ImGui::End();
        };
    }
    // Two frames, so new child windows lay out their items.
    void Show()
    {
        h.Frame(Body());
        h.Frame(Body());
    }
    // Answers from what has been drawn, so after a change Show must run first.
    bool Has(const std::string& label) const { return h.FindItem(label) != nullptr; }
    bool Click(const std::string& label) { return h.ClickItem(label, Body()); }
    // The label carries the shape's icon, so finding it also proves which shape the header shows.
    // The text after ## is not displayed by ImGui.
    static std::string ShapeLabel(int32_t shape) { return std::string(ShapeIcon(shape)) + "##shapemute"; }

    zktest::ImGuiHarness h;
    UILayout layout;
};

TEST_F(EventsTab, FaceFollowsTheSelection)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Fill)};

    Select({1}, 1);
    Show();
    EXPECT_TRUE(Has(ShapeLabel(ShapeType_Fill)));
    EXPECT_TRUE(Has(ICON_UNLOCK "##lock"));
    EXPECT_TRUE(Has(ICON_REBUILD "##revise"));
    EXPECT_TRUE(Has(ICON_HERO "##hero"));
    EXPECT_TRUE(Has("##evkeywords"));

    Select({0, 1}, 7);  // several selected: the batch face, whatever the shown index is
    Show();
    EXPECT_FALSE(Has(ShapeLabel(ShapeType_Spot)));
    EXPECT_NE(h.DrawnText().find("2 events selected"), std::string::npos);

    // Two ways to have nothing to show: an empty selection, and a selected index of 5 when only
    // two events exist.
    for (auto [sel, shown] : {std::pair<std::initializer_list<int32_t>, int32_t>{{}, -1}, {{5}, 5}}) {
        Select(sel, shown);
        Show();
        EXPECT_NE(h.DrawnText().find("No event selected"), std::string::npos);
        EXPECT_FALSE(Has(ShapeLabel(ShapeType_Spot)));
    }
}

TEST_F(EventsTab, MuteFlipsTheEventItsGenerationAndItsVoices)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot)};
    activeProject.layers = {MakeLayer(0, false), MakeLayer(0, true), MakeLayer(1, false)};
    // Four cases: an ordinary voice, one on a layer that is muted itself, one of another event,
    // and one whose layer index 9 does not exist.
    liveMixEngine.voices = {MakeVoice(0, 0), MakeVoice(0, 1), MakeVoice(1, 2), MakeVoice(0, 9)};
    // Matches the muted state of layer 1, so the voices agree with the layers before the first
    // click.
    liveMixEngine.voices[1].muted = 1;
    Select({0}, 0);
    Show();

    ASSERT_TRUE(Click(ShapeLabel(ShapeType_Spot)));
    EXPECT_EQ(activeProject.events[0].muted, 1);
    EXPECT_EQ(activeProject.muteGeneration, 1u);
    EXPECT_TRUE(appState.dirty);
    EXPECT_EQ(liveMixEngine.voices[0].muted, 1);
    EXPECT_EQ(liveMixEngine.voices[1].muted, 1);
    EXPECT_EQ(liveMixEngine.voices[2].muted, 0);  // another event
    EXPECT_EQ(liveMixEngine.voices[3].muted, 0);  // no valid layer

    // While muted every later control is inert.
    ASSERT_TRUE(Click(ICON_UNLOCK "##lock"));
    // The button is still drawn and takes the click, but the event stays unlocked.
    EXPECT_EQ(activeProject.events[0].locked, 0);

    ASSERT_TRUE(Click(ShapeLabel(ShapeType_Spot)));
    EXPECT_EQ(activeProject.events[0].muted, 0);
    EXPECT_EQ(activeProject.muteGeneration, 2u);
    EXPECT_EQ(liveMixEngine.voices[0].muted, 0);
    EXPECT_EQ(liveMixEngine.voices[1].muted, 1);  // the layer muted on its own stays muted

    // Cleared because the mute clicks already set it; only the lock click can set it again.
    appState.dirty = false;
    ASSERT_TRUE(Click(ICON_UNLOCK "##lock"));
    EXPECT_EQ(activeProject.events[0].locked, 1);
    EXPECT_TRUE(appState.dirty);
    // Locking is a plain edit and must not ask for a build.
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_None);
}

TEST_F(EventsTab, ClipShowsAClosedLockAndNoRebuild)
{
    activeProject.events = {MakeEvent(ShapeType_Clip)};
    Select({0}, 0);
    Show();
    const zktest::DrawnItem* lock = h.FindItem(ICON_LOCK "##lock");
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(Has(ICON_REBUILD "##revise"));
    EXPECT_TRUE(Has(ICON_HERO "##hero"));
    EXPECT_FALSE(Has("##evkeywords"));
    EXPECT_NE(h.DrawnText().find("No file assigned"), std::string::npos);

    h.MoveMouse(lock->rect.GetCenter());
    for (int i = 0; i < 4; i++) h.Frame(Body());  // the tooltip waits for the hover delay
    // The closed lock of a Clip is only a display: clicking it must leave the event's own locked
    // flag at 0.
    h.Click(lock->rect.GetCenter(), Body());
    EXPECT_EQ(activeProject.events[0].locked, 0);
    bool shown = false;
    // The tooltip's delay is not known in frames, so the test draws until the text appears and
    // gives up after 60.
    for (int i = 0; i < 60 && !shown; i++) {
        h.Frame(Body());
        shown = h.DrawnText().find("Locked") != std::string::npos;
    }
    EXPECT_TRUE(shown);
}

TEST_F(EventsTab, PannerOpenLeavesShapeAndLock)
{
    activeProject.events = {MakeEvent(ShapeType_Bloom)};
    // A pinned file is needed for the pin row to have something to say while the panner is open.
    activeProject.events[0].pinnedFiles = {"/a/b.wav"};
    Select({0}, 0);
    appState.pannerOpen = true;
    Show();
    EXPECT_TRUE(Has(ShapeLabel(ShapeType_Bloom)));
    EXPECT_TRUE(Has(ICON_UNLOCK "##lock"));
    EXPECT_FALSE(Has(ICON_REBUILD "##revise"));
    EXPECT_FALSE(Has(ICON_HERO "##hero"));
    EXPECT_FALSE(Has("##evkeywords"));
    EXPECT_NE(h.DrawnText().find("1 pinned"), std::string::npos);  // the pin row stays
}

TEST_F(EventsTab, RebuildPostsOneEventAndHeroARelayout)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Contour)};
    // Starts locked so that the test can see rebuild remove the lock.
    activeProject.events[1].locked = 1;
    Select({1}, 1);
    Show();

    ASSERT_TRUE(Click(ICON_REBUILD "##revise"));
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_OneEvent);
    EXPECT_EQ(appState.buildRequest.eventIndex, 1);
    // Asking for a rebuild of an event also unlocks it.
    EXPECT_EQ(activeProject.events[1].locked, 0);
    EXPECT_TRUE(appState.dirty);

    // Locked again after rebuild cleared it, to show that the hero button leaves the lock alone.
    activeProject.events[1].locked = 1;
    appState.buildRequest = BuildRequest{};
    ASSERT_TRUE(Click(ICON_HERO "##hero"));
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_RelayoutOnly);
    EXPECT_EQ(activeProject.events[1].hero, 1);
    EXPECT_EQ(activeProject.events[1].locked, 1);

    // Nothing built yet, or busy: rebuild cannot be pressed.
    for (int blocked = 0; blocked < 2; blocked++) {
        // Pass 0 has nothing built while idle, pass 1 has a build but is busy. The button is still
        // found and clicked in both, so the missing request is what shows that it is disabled.
        appState.buildRequest = BuildRequest{};
        activeProject.hasBuiltSound = blocked == 0 ? 0 : 1;
        appState.busyWork.busy.store(blocked == 1);
        ASSERT_TRUE(Click(ICON_REBUILD "##revise"));
        EXPECT_EQ(appState.buildRequest.kind, BuildRequest_None) << blocked;
    }
    // The flag is global, so it is cleared here and not left set for whatever runs next.
    appState.busyWork.busy.store(false);
}

TEST_F(EventsTab, FilterAndPinLinesClearWhatTheySay)
{
    activeProject.events = {MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot), MakeEvent(ShapeType_Spot)};
    // All three events get the same filter, because one click on the filter line has to clear it
    // for the whole selection and not just for the event shown.
    for (Event& e : activeProject.events) std::snprintf(e.libFilter, sizeof e.libFilter, "%s", "Foley, Doors");
    Event& shown = activeProject.events[0];
    shown.pinnedFiles = {"/lib/a/DOORWood_Slam.wav", "plain.wav"};
    shown.pinnedFileIds = {"id1", "id2"};
    shown.hasPinnedFile = 1;
    // The tooltip lists bare file names: the folders before the last slash are cut, and a name
    // without a slash stays as it is.
    EXPECT_EQ(PinnedFilesTooltip(shown), "Unpin all\n  DOORWood_Slam.wav\n  plain.wav\n");

    // Index 9 has no event, so clearing across the selection must skip it.
    appState.selection = {0, 1, 2, 9};
    InspectorMetrics m{10, 300, 6, 22, 300};
    // Draws the rows for event 0 directly, with the same metrics that the click positions below
    // are worked out from.
    auto rows = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("rows");
        DrawKeywordRows(activeProject.events[0], m);
        ImGui::End();
    };
    h.Frame(rows);
    h.Frame(rows);
    const std::string text = h.DrawnText();
    EXPECT_NE(text.find("Foley, Doors"), std::string::npos);
    EXPECT_NE(text.find("2 pinned"), std::string::npos);

    const zktest::DrawnItem* field = h.FindItem("##evkeywords");
    ASSERT_NE(field, nullptr);
    // The filter line is the row under the keyword field, the pin line the one under it.
    const ImVec2 filterAt(field->rect.Min.x + 20, field->rect.Max.y + m.s + 6);
    h.Click(filterAt, rows);
    for (const Event& e : activeProject.events) EXPECT_STREQ(e.libFilter, "");
    EXPECT_TRUE(appState.dirty);

    // Without the filter line the pin line moves up into its place.
    h.Frame(rows);
    // This is the same point that hit the filter line before. One more frame had to be drawn
    // first, so that the pin line has moved up under it.
    const ImVec2 pinAt(field->rect.Min.x + 20, field->rect.Max.y + m.s + 6);
    h.Click(pinAt, rows);
    // The files, their ids and the flag describe the same pins, so one click has to clear all
    // three together.
    EXPECT_TRUE(activeProject.events[0].pinnedFiles.empty());
    EXPECT_TRUE(activeProject.events[0].pinnedFileIds.empty());
    EXPECT_EQ(activeProject.events[0].hasPinnedFile, 0);

    // "~none~" reads as a warning; Clip and Bed events show no rows.
    std::snprintf(activeProject.events[0].libFilter, 512, "%s", "~none~");
    h.Frame(rows);
    EXPECT_NE(h.DrawnText().find("No libraries assigned"), std::string::npos);
    // The filter still holds "~none~", so the warning can only vanish because of the shape.
    activeProject.events[0].shape = ShapeType_Bed;
    h.Frame(rows);
    EXPECT_EQ(h.DrawnText().find("No libraries assigned"), std::string::npos);
    EXPECT_EQ(h.FindItem("##evkeywords"), nullptr);
}

}  // namespace
