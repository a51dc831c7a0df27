// The transport bar and the footer drawn in frames: clicks, typed timecodes, greyed controls and
// what the footer shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "audio/mix_engine.h"
#include "export/delivery_fit.h"
#include "export/delivery_preview.h"
#include "export/export_state.h"
#include "layout_fixture.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/imgui_harness.h"
#include "ui/panels/footer.h"
#include "ui/panels/toolbar.h"
#include "ui/panels/transport_row.h"

namespace {

// The transport row and the footer are drawn in headless ImGui frames, driven by clicks and keys,
// then checked through the shared state they change and the text they draw. BarLayout and
// InMainWindow supply the geometry and a window flush with the display's corner, so positions
// computed from the width are also mouse positions. TransportFrames keeps one harness for a whole
// test, while the footer's Drawn makes a new one for each picture of the footer. Both fixtures
// work on the program's globals, so their teardown puts back what the tests change. After a state
// change a frame is drawn before the new look is checked.
UILayout BarLayout(float W)
{
    UILayout l;
    l.windowWidth = W;
    l.windowHeight = 720;
    l.fontSize = 15;
    l.transportHeight = 40;
    return l;
}

void InMainWindow(float W, float H, const std::function<void()>& draw)
{
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H));
    // ImGui takes the window's padding at Begin, so the zero must be pushed before it. It is
    // popped right after, so that whatever draw opens gets the usual padding.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
    draw();
    ImGui::End();
}

class TransportFrames : public ::testing::Test {
protected:
    // A 60 s timeline leaves room for the 10 s the typed timecode asks for, and 25 fps sets the
    // frame field of the clock's text.
    void SetUp() override
    {
        zktest::ResetToDefaultBusses();
        activeProject.fps = 25.0f;
        activeProject.totalDuration = 60.0f;
        appState.playhead = 0.0f;
        appState.playing = false;
    }
    // These globals outlive the fixture; a trace reading or a library left behind would grey or
    // enable controls in the next test.
    void TearDown() override
    {
        zktest::ResetToDefaultBusses();
        appState.playing = false;
        appState.playhead = 0.0f;
        appState.activeTab = SideTab_Events;
        appState.trace.valid = 0;
        appState.selection.clear();
        appState.selectedEvent = -1;
        libraryManager.libraries.clear();
        liveMixEngine.playing.store(0);
    }
    std::function<void()> body = [this] { InMainWindow(1280, 40, [] { DrawTransportRow(BarLayout(1280)); }); };
    zktest::ImGuiHarness gui{ImVec2(1280, 720), 15.0f};
};

TEST_F(TransportFrames, PlayStopAndATypedTimecode)
{
    gui.Frame(body);
    ASSERT_TRUE(gui.ClickItem("##play", body));
    EXPECT_TRUE(appState.playing);
    // Moved off zero so that the stop button's return to the start can be seen.
    appState.playhead = 7.0f;
    ASSERT_TRUE(gui.ClickItem("##stop", body));
    EXPECT_FALSE(appState.playing);
    EXPECT_EQ(appState.playhead, 0.0f);

    ASSERT_TRUE(gui.ClickItem("##tcLocate", body));
    gui.Frame(body);  // the field takes the keyboard
    gui.Frame(body);
    ASSERT_NE(gui.FindItem("##tcEdit"), nullptr);
    // Typed digits fill the timecode from the right, so 1000 is 00:00:10:00, ten seconds at any
    // rate.
    gui.Chars("1000");
    gui.Frame(body);
    gui.PressKey(ImGuiKey_Enter, body);
    gui.Frame(body);
    EXPECT_FLOAT_EQ(appState.playhead, 10.0f);
    // Enter both moves the playhead and closes the field, after which the clock shows the new
    // position as text.
    EXPECT_EQ(gui.FindItem("##tcEdit"), nullptr);
    EXPECT_NE(gui.DrawnText().find("00:00:10:00"), std::string::npos);
}

TEST_F(TransportFrames, TheToolbarIsGreyedOnTheTraceTabWithAReading)
{
    // A button is found by its whole label, icon bytes included. ImGui draws only what stands
    // before the ##.
    const std::string spot = "\xEF\x94\xA5  Spot##shp0";
    appState.activeTab = SideTab_Trace;
    appState.trace.valid = 1;
    gui.Frame(body);
    // A greyed button is still drawn and found, so the click itself succeeds; the proof is that no
    // event appears.
    ASSERT_TRUE(gui.ClickItem(spot, body));
    EXPECT_TRUE(activeProject.events.empty());
    // The reading stays valid here: it greys the toolbar only together with the trace tab.
    appState.activeTab = SideTab_Events;
    gui.Frame(body);
    ASSERT_TRUE(gui.ClickItem(spot, body));
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Spot);
}

// A build or an export reads the event list on its own thread: neither the toolbar nor the shape
// key may add an event meanwhile (a new event can move the whole list under the reader).
TEST_F(TransportFrames, NothingIsPlacedWhileABuildOrAnExportRuns)
{
    const std::string spot = "\xEF\x94\xA5  Spot##shp0";
    struct Work {
        const char* name;
        // A reference, so that raising the flag raises the program's own one and the toolbar sees
        // it.
        std::atomic<bool>& flag;
    };
    for (const Work& w : {Work{"build", appState.busyWork.busy}, Work{"export", exportState.exporting}}) {
        SCOPED_TRACE(w.name);
        // The first pass leaves its one event behind, and the count below must start from zero in
        // each pass.
        activeProject.events.clear();
        w.flag.store(true);
        gui.Frame(body);
        ASSERT_TRUE(gui.ClickItem(spot, body));
        // The direct call refuses by returning -1 in place of an index, so the guard does not rest
        // on the greyed button alone.
        EXPECT_EQ(PlaceShapeAtPlayhead(ShapeType_Spot), -1);
        EXPECT_TRUE(activeProject.events.empty());
        w.flag.store(false);
        gui.Frame(body);
        ASSERT_TRUE(gui.ClickItem(spot, body));
        EXPECT_EQ(activeProject.events.size(), 1u);
    }
    // The fixture's teardown leaves the status message alone, so it is cleared here before a
    // footer test could draw it.
    appState.statusMessage.clear();
    appState.statusMessageTime = 0.0f;
}

TEST_F(TransportFrames, BuildNeedsALibraryAndPostsTheUnlockedEvents)
{
    // Three events with the first locked leave indexes 1 and 2 for the build.
    activeProject.events.resize(3);
    activeProject.events[0].locked = 1;
    gui.Frame(body);
    ASSERT_TRUE(gui.ClickItem("Add Sounds", body));
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_None);  // disabled without a library

    // One library, even an empty one, enables the button and changes its label from Add Sounds to
    // Build.
    libraryManager.libraries.emplace_back();
    gui.Frame(body);
    ASSERT_TRUE(gui.ClickItem("Build", body));
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_ListedEvents);
    EXPECT_EQ(appState.buildRequest.events, (std::vector<int32_t>{1, 2}));
    // Nothing in this test takes the request, so it is dropped by hand before it reaches later
    // tests.
    appState.buildRequest = BuildRequest();

    // One locked event among three is enough for a click to unlock them all. The icon is part of
    // the label, so the button has to be looked up under another label afterwards.
    ASSERT_TRUE(gui.ClickItem("\xEF\x80\xA3##tblock", body));  // unlock all
    EXPECT_EQ(activeProject.events[0].locked, 0);
    gui.Frame(body);
    EXPECT_NE(gui.FindItem("\xEF\x82\x9C##tblock"), nullptr);  // the open lock now
}

// (The harness reads a run of blanks as one.)
class FooterFrames : public ::testing::Test {
protected:
    void TearDown() override
    {
        BusyWorkState& bw = appState.busyWork;
        bw.busy.store(false);
        bw.buildRunning = false;
        bw.cancellable = false;
        bw.label[0] = '\0';
        bw.eventsDone = 0;
        bw.eventsTotal = 0;
        exportState.exporting.store(false);
        deliveryPreview = DeliveryPreviewState();
        liveDeliveryFit.declarationsApplied = false;
        appState.statusMessage.clear();
        appState.statusMessageTime = 0;
        liveMixEngine.renderedLayerCount = 0;
    }
    // The footer sits in the bottom 24 pixels of a 300-high window. A new harness for each call
    // keeps ImGui's state from carrying over between widths and states.
    static std::string Drawn(float W)
    {
        zktest::ImGuiHarness gui{ImVec2(W, 300), 15.0f};
        gui.Frame([&] { InMainWindow(W, 300, [&] { DrawFooter(W, 276, 24); }); });
        return gui.DrawnText();
    }
};

TEST_F(FooterFrames, BuildsExportsAndStatusTakeTheLeftInTurn)
{
    appState.statusMessage = "Saved";
    appState.statusMessageTime = 3.0f;
    EXPECT_NE(Drawn(1280).find("Saved"), std::string::npos);

    BusyWorkState& bw = appState.busyWork;
    std::strcpy(bw.label, "Building");
    bw.busy.store(true);
    bw.buildRunning = true;
    bw.cancellable = true;
    bw.eventsDone = 1;
    bw.eventsTotal = 3;
    liveMixEngine.renderedLayerCount = 2;
    std::string text = Drawn(1280);
    EXPECT_NE(text.find("Building event 1 / 3, 2 clips"), std::string::npos);
    EXPECT_NE(text.find("Esc to stop"), std::string::npos);
    EXPECT_EQ(text.find("Saved"), std::string::npos);  // the build hides the message
    // Without a total the event count drops out of the text, but the clip count stays. A finished
    // build also loses its stop hint although it is still marked cancellable.
    bw.eventsTotal = 0;
    bw.finished.store(true);
    text = Drawn(1280);
    EXPECT_NE(text.find("Building 2 clips"), std::string::npos);
    EXPECT_EQ(text.find("Esc to stop"), std::string::npos);
    // The teardown does not cover this flag, so the test lowers it itself.
    bw.finished.store(false);

    // The build's busy flag is still up at this point, so the export's text has to show even then.
    exportState.exporting.store(true);
    exportState.exportStatusText.Set("Writing stems");
    EXPECT_NE(Drawn(1280).find("Writing stems"), std::string::npos);
}

TEST_F(FooterFrames, TheFitSummaryHidesNearTheLeftAndAClickHearsIt)
{
    deliveryPreview.previewSignature = 7;
    deliveryPreview.counts = {12, 10, 2, 0};
    liveDeliveryFit.declarationsApplied = true;
    const std::string arrow = "12 \xE2\x86\x92 10, 2 folds";
    EXPECT_NE(Drawn(1280).find(arrow), std::string::npos);
    // At 400 pixels there is no room beside the left-hand text, and the summary is left out.
    EXPECT_EQ(Drawn(400).find(arrow), std::string::npos);

    // A harness that lasts across frames, because a click needs ImGui to remember the mouse from
    // one frame to the next.
    zktest::ImGuiHarness gui{ImVec2(1280, 300), 15.0f};
    ImVec2 at;
    auto body = [&] {
        InMainWindow(1280, 300, [&] { DrawFooter(1280, 276, 24); });
        // Text can be measured only with the frame's font, so the click point is computed while
        // drawing. It follows the footer's layout from the right: margin 14, the counts rounded up
        // to whole pixels, gap 22, then half the summary. Height 288 is the middle of the bar, 276
        // + 12. A change to that layout has to be repeated here.
        const float counts = std::ceil(ImGui::CalcTextSize(FooterCountsText(int(activeProject.events.size()),
                                                                            appState.projectSampleRate, activeProject.fps)
                                                               .c_str())
                                           .x);
        const float summary = ImGui::CalcTextSize(arrow.c_str()).x;
        at = ImVec2(1280 - 14 - counts - 22 - summary / 2, 288);
    };
    // The first frame fills in the point that the click then uses.
    gui.Frame(body);
    gui.Click(at, body);
    EXPECT_TRUE(deliveryPreview.monitorDelivery);
    gui.Frame(body);
    EXPECT_NE(gui.DrawnText().find(arrow + ", Esc"), std::string::npos);
    // The summary has grown by its Esc hint, but it grows to the left, so the point measured from
    // the right edge still hits it. The second click switches the listening off.
    gui.Click(at, body);
    EXPECT_FALSE(deliveryPreview.monitorDelivery);
}

}  // namespace
