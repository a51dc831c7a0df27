// Trace mode: the energy scale, stepping through passing markers and the marker menu's import.
#include "timeline_fixture.h"
#include "ui/panels/trace_widgets.h"
#include "ui/timeline/trace_lanes.h"

namespace {

// Makes a 20 s trace with three events, all off, at heights 0.2, 0.5 and 0.9. Events are appended,
// so t must arrive without any for indices 0 to 2 to hold.
void FillTrace(TraceAnalysis& t, float maxComposite)
{
    t.valid = 1;
    t.analysisFps = 10;
    t.durationSec = 20;
    t.maxComposite = maxComposite;
    // Both ends count: 20 s at 10 frames a second is 200 steps and 201 frames.
    t.frames.assign(201, TraceFrame());
    for (size_t i = 0; i < t.frames.size(); ++i) t.frames[i].time = float(i) / 10.0f;
    for (float time : {2.0f, 5.0f, 9.0f}) {
        TraceEvent e;
        e.time = time;
        e.sliceHeight = time / 10.0f;
        e.accepted = 0;
        t.events.push_back(e);
    }
}

TEST(TraceLanes, EnergyScaleAndStepping)
{
    TraceAnalysis t;
    EXPECT_EQ(TraceEnergyScale(t), 1.0f);
    t.maxComposite = 0.0005f;
    // A peak this close to zero gives scale 1, as an empty trace does, while 4.0 below is used as
    // it is.
    EXPECT_EQ(TraceEnergyScale(t), 1.0f);
    t.maxComposite = 4.0f;
    EXPECT_EQ(TraceEnergyScale(t), 4.0f);

    AppState& s = appState;
    s.playing = false;
    s.traceClickKind = s.traceClickIndex = -1;
    s.selectedTraceEvents.clear();
    s.traceKeepAbove = false;
    s.opticalDetail = 0.6f;  // keep below: events 0 and 1 pass (heights 0.2 and 0.5)
    FillTrace(t, 0);
    EXPECT_EQ(PassingTraceEvents(s, t), (std::vector<int32_t>{0, 1}));
    StepTraceEvent(s, t, true, false);
    EXPECT_EQ(s.traceClickIndex, 0);
    // The last argument extends the selection: the event being left and the one reached are both
    // added.
    StepTraceEvent(s, t, true, true);
    EXPECT_EQ(s.traceClickIndex, 1);
    EXPECT_EQ(s.selectedTraceEvents, (std::vector<int32_t>{0, 1}));
    StepTraceEvent(s, t, true, false);  // the last passing one: nothing happens
    EXPECT_EQ(s.traceClickIndex, 1);
    EXPECT_EQ(s.selectedTraceEvents.size(), 2u);
    // Extending backwards shrinks the list instead: event 1, added last, is dropped and event 0
    // becomes the clicked one.
    StepTraceEvent(s, t, false, true);
    EXPECT_EQ(s.traceClickIndex, 0);
    EXPECT_EQ(s.selectedTraceEvents, (std::vector<int32_t>{0}));
    s.traceKeepAbove = true;  // keep above: only event 2 passes
    EXPECT_EQ(PassingTraceEvents(s, t), (std::vector<int32_t>{2}));
}

class TraceMenuTest : public TimelineTest {
protected:
    // Move, press and release get separate frames because ImGui takes in the mouse frame by frame.
    // The extra frame at the end lets the menu's entries be drawn before a test looks for them.
    void RightClick(ImVec2 at)
    {
        gui.MoveMouse(at);
        Frames();
        gui.MouseButton(1, true);
        Frames();
        gui.MouseButton(1, false);
        Frames(2);
    }
};

TEST_F(TraceMenuTest, ImportNeedsAnItemThatIsOn)
{
    AppState& s = appState;
    FillTrace(s.trace, 0.0f);  // zero energy draws at scale 1
    s.activeTab = SideTab_Trace;
    s.opticalDetail = 0.0f;
    Frames(2);
    ASSERT_NE(gui.FindItem("##traceBlock"), nullptr);
    EXPECT_EQ(gui.FindItem("##markerlane"), nullptr);
    EXPECT_EQ(gui.FindItem("##gIn"), nullptr);
    const ImRect block = Item("##traceBlock").rect;
    // Event 1 lies at 5 s, and its marker is hit near the bottom of the block, under the energy
    // area.
    const ImVec2 marker(X(5), block.Max.y - 10);
    RightClick(marker);
    EXPECT_EQ(s.traceContextEvents, (std::vector<int32_t>{1}));
    // ClickItem succeeds on the disabled entry too, so the request flag is what shows that nothing
    // ran.
    ASSERT_TRUE(gui.ClickItem("  Import", body));
    EXPECT_FALSE(s.traceImportRequested);
    // The disabled entry leaves the menu open.
    ASSERT_TRUE(gui.ClickItem("  On", body));
    EXPECT_EQ(s.trace.events[1].accepted, 1);
    RightClick(marker);
    ASSERT_TRUE(gui.ClickItem("  Import", body));
    EXPECT_TRUE(s.traceImportRequested);
}

// The keep line dragged and flipped on the timeline is the line the trace tab counts and imports
// with: one level and one direction.
TEST_F(TraceMenuTest, TheDraggedKeepLineIsTheTraceTabsFilter)
{
    AppState& s = appState;
    FillTrace(s.trace, 0.0f);  // events at heights 0.2, 0.5 and 0.9
    s.activeTab = SideTab_Trace;
    Frames(2);
    const ImRect block = Item("##traceBlock").rect;
    // The energy area is the top 60 percent of the block, with level 1 at its top and 0 at its
    // bottom.
    const float energyTop = block.Min.y, energyH = 0.6f * block.GetHeight();
    const float x = X(12);
    // Takes hold of the line at level 0 and drops it 0.3 of the height below the top, so the level
    // becomes 1 - 0.3 = 0.7.
    Drag(ImVec2(x, energyTop + energyH), ImVec2(x, energyTop + 0.3f * energyH));
    EXPECT_NEAR(s.opticalDetail, 0.7f, 0.03f);
    EXPECT_TRUE(s.traceKeepAbove);
    // Asks the tab's own filter about each event, so the comparisons below show whether both pick
    // the same ones.
    auto tabPasses = [&] {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < int32_t(s.trace.events.size()); i++)
            if (TraceEventPassesThreshold(s.trace.events[i])) out.push_back(i);
        return out;
    };
    EXPECT_EQ(PassingTraceEvents(s, s.trace), (std::vector<int32_t>{2}));
    EXPECT_EQ(tabPasses(), PassingTraceEvents(s, s.trace));
    // The tag at the line's right end flips the direction for both.
    gui.MoveMouse(ImVec2(block.Max.x - 6, energyTop + 0.3f * energyH));
    Frames();
    gui.MouseButton(0, true);
    Frames();
    gui.MouseButton(0, false);
    Frames(2);
    EXPECT_FALSE(s.traceKeepAbove);
    EXPECT_EQ(PassingTraceEvents(s, s.trace), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(tabPasses(), PassingTraceEvents(s, s.trace));
}

}  // namespace

namespace {

TEST_F(TraceMenuTest, ImportedMarkersAloneOpenTraceMode)
{
    AppState& s = appState;
    ImportedMarker m;
    m.time = 6.0f;
    // Starts off, so On has something to change. This test fills no trace, which leaves the marker
    // as the reason the block appears.
    m.include = false;
    s.importedMarkers.markers.push_back(m);
    s.activeTab = SideTab_Trace;
    Frames(2);
    const ImRect block = Item("##traceBlock").rect;
    RightClick(ImVec2(X(6), block.Max.y - 10));
    EXPECT_EQ(s.traceContextMarkers, (std::vector<int32_t>{0}));
    ASSERT_TRUE(gui.ClickItem("  On", body));
    EXPECT_TRUE(s.importedMarkers.markers[0].include);
    RightClick(ImVec2(X(6), block.Max.y - 10));
    ASSERT_TRUE(gui.ClickItem("  Import", body));
    EXPECT_TRUE(s.traceImportRequested);
}

}  // namespace
