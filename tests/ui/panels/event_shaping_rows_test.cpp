// The single-event inspector's tools: the bed layer list, curve boxes, draw mode, the pan pad,
// the mix row and the tool column, pure and in the headless harness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "model/busy_work.h"
#include "platform/file_dialog_hooks.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "selected_event_fixture.h"
#include "support/imgui_harness.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/bed_layers_card.h"
#include "ui/panels/curve_boxes.h"
#include "ui/panels/draw_mode_tools.h"
#include "ui/panels/event_mix_row.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/pan_pad.h"
#include "ui/panels/tool_column.h"

namespace {

using zktest::InspectorEvent;

// Checks the inspector's tools at two levels: the plain tests call the layout, parsing and list
// functions on values of their own, and the InspectorTools tests fill the global project, app
// state and mix engine and look at what an edit leaves there. Where the panel itself matters, a
// test selects an event, draws the panel with Show, finds an item by its label and clicks, drags
// or types at its rectangle. Most of these then compare the undo stack, the dirty flag or the
// deferred rebuild as well as the edited field. MakeVoice supplies voices whose two start times
// agree.
MixVoice MakeVoice(int32_t eventIndex, float start)
{
    MixVoice v;
    v.eventIndex = eventIndex;
    v.startTime = start;
    v.rawStartTime = start;
    return v;
}

using zktest::WriteInspectorTone;

// Gives the tests a stopped playhead at 0, no picture analysis and a 25 fps non-drop project, so
// one frame is 0.04 s and the timecode results below come out exact.
class InspectorTools : public zktest::InspectorFixture {
protected:
    void SetUp() override
    {
        // The base runs first, so the values set after it are the ones a test starts with.
        InspectorFixture::SetUp();
        activeProject.fps = 25.0f;
        activeProject.dropFrame = 0;
        activeProject.totalDuration = 60.0f;
        appState.playing = false;
        appState.playhead = 0.0f;
        appState.trace = TraceAnalysis{};
    }
};

// --- Bed layers -------------------------------------------------------------------------------

TEST(BedLayers, MovesAllFourListsAndFillsShortOnesFirst)
{
    Event e = InspectorEvent(ShapeType_Bed);
    // The three side lists are left shorter than the files on purpose: two ids, one loop flag and
    // three weights for four layers.
    e.pinnedFiles = {"/a.wav", "/b.wav", "/c.wav", "/d.wav"};
    e.pinnedFileIds = {"ia", "ib"};
    e.bedLayerLoop = {1};
    e.bedLayerWeight = {0.1f, 0.2f, 0.3f};

    // Row 0 dropped below row 2: insertion index 3, lands at 2.
    ASSERT_TRUE(MoveBedLayer(e, 0, 3));
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{"/b.wav", "/c.wav", "/a.wav", "/d.wav"}));
    // The ids are first filled to ia, ib, empty, empty. Taking out the first and putting it back
    // at 2 gives ib, empty, ia, empty, so an id stays with its file even where its neighbours have
    // none.
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"ib", "", "ia", ""}));
    EXPECT_EQ(e.bedLayerLoop, (std::vector<uint8_t>{0, 0, 1, 0}));  // the loop stays with its file
    // A missing weight is filled with -1, a missing loop flag with 0.
    EXPECT_EQ(e.bedLayerWeight, (std::vector<float>{0.2f, 0.3f, 0.1f, -1.0f}));

    // Its own slot (insertion 2 or 3 for row 2) and a row that does not exist change nothing.
    const Event before = e;
    // Gaps are counted with the dragged row still in the list, so gap 3 becomes index 2 once row 2
    // is taken out. Gaps 2 and 3 therefore both mean "stay" for row 2, while rows 4 and -1 lie
    // outside the four layers.
    for (auto [from, insertion] : {std::pair{2, 2}, {2, 3}, {4, 0}, {-1, 0}}) {
        EXPECT_FALSE(MoveBedLayer(e, from, insertion)) << from << " " << insertion;
        EXPECT_TRUE(e == before);
    }

    // Removing a layer beyond a short list leaves that list alone.
    RemoveBedLayer(e, 3);
    EXPECT_EQ(e.pinnedFiles.size(), 3u);
    Event shortLists = InspectorEvent(ShapeType_Bed);
    shortLists.pinnedFiles = {"/a.wav", "/b.wav", "/c.wav"};
    shortLists.pinnedFileIds = {"ia"};
    // Index 2 exists among the files but not in the one-entry id list, so the removal has to check
    // each list's own length.
    RemoveBedLayer(shortLists, 2);
    EXPECT_EQ(shortLists.pinnedFiles.size(), 2u);
    EXPECT_EQ(shortLists.pinnedFileIds, std::vector<std::string>{"ia"});
}

TEST(BedLayers, ListHelpers)
{
    std::vector<int> list = {0, 1, 2, 3};
    MoveListItem(list, 3, 0);
    EXPECT_EQ(list, (std::vector<int>{3, 0, 1, 2}));
    MoveListItem(list, 0, 99);  // past the end: appended
    EXPECT_EQ(list, (std::vector<int>{0, 1, 2, 3}));
    // A source index past the end leaves the list as it is, unlike a target past the end.
    MoveListItem(list, 7, 0);
    EXPECT_EQ(list, (std::vector<int>{0, 1, 2, 3}));

    EXPECT_EQ(BedInsertionIndex(0, 0, 0, 20, 4), 0);
    // The nearest gap wins: 55 is 2.75 rows of 20 down and gives 3, whereas the scrolled case
    // below, 5 + 40 = 45, is 2.25 rows and gives 2. Positions outside the list clamp to 0 or to
    // the row count.
    EXPECT_EQ(BedInsertionIndex(55, 0, 0, 20, 4), 3);
    EXPECT_EQ(BedInsertionIndex(500, 0, 0, 20, 4), 4);
    EXPECT_EQ(BedInsertionIndex(-40, 0, 0, 20, 4), 0);
    EXPECT_EQ(BedInsertionIndex(5, 0, 40, 20, 4), 2);  // scrolled by two rows

    // Counts without a layout name of their own, such as 3 and 12, share "multi", and 0 gives a
    // question mark.
    for (auto [channels, label] : {std::pair{0, "?"}, {1, "mono"}, {2, "stereo"}, {3, "multi"}, {4, "quad"}, {6, "5.1"}, {8, "7.1"},
                                   {12, "multi"}})
        EXPECT_STREQ(ChannelCountLabel(channels), label);
}

TEST(BedLayers, NamesOfSevenBytesOrFewerAreNeverShortened)
{
    auto bytes = [](const std::string& t) { return float(t.size()) * 10.0f; };
    EXPECT_EQ(ShortenBedLayerName("abc.wav", 0, bytes), "abc.wav");  // 7 bytes, overflowing
    // Even with no room at all, four bytes of the name are kept. With the ellipsis, three bytes in
    // UTF-8, that makes seven, the length below which nothing is cut.
    EXPECT_EQ(ShortenBedLayerName("abcd.wav", 0, bytes), "abcd\xE2\x80\xA6");
    EXPECT_EQ(ShortenBedLayerName("rain_on_roof.wav", 1000, bytes), "rain_on_roof.wav");
    // Width 110 allows 10 bytes (100 <= 110 - 8 is false at 11): cut until it fits.
    const std::string cut = ShortenBedLayerName("rain_on_roof.wav", 110, bytes);
    EXPECT_LE(bytes(cut), 102.0f);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    // A cut never splits a character.
    const std::string accented = ShortenBedLayerName("pluie_\xC3\xA9t\xC3\xA9_\xC3\xA9t\xC3\xA9.wav", 90, bytes);
    // C3 starts a two-byte character and must be followed by a byte of the form 10xxxxxx. Had the
    // cut fallen between the two, the ellipsis' first byte E2 would follow, and E2 & C0 is C0, not
    // 80.
    for (size_t i = 0; i + 1 < accented.size(); i++)
        if (static_cast<unsigned char>(accented[i]) == 0xC3) EXPECT_EQ(static_cast<unsigned char>(accented[i + 1]) & 0xC0, 0x80);
}

TEST_F(InspectorTools, BedRowDragReordersOnceAndItsOwnSlotPushesNoUndo)
{
    std::vector<std::string> paths;
    for (const char* n : {"a.wav", "b.wav", "c.wav", "d.wav"}) paths.push_back(WriteInspectorTone(n, 0.2));
    Event bed = InspectorEvent(ShapeType_Bed, 0, 4);
    bed.pinnedFiles = paths;
    activeProject.events = {bed};
    Select({0}, 0);
    Show();
    std::vector<ImRect> rows;
    // The cards share one label, so the four rows are gathered in the order they were drawn.
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label == "##bedcard") rows.push_back(item.rect);
    ASSERT_EQ(rows.size(), 4u);
    // Measured from top to top, so any space between the cards is included.
    const float pitch = rows[1].Min.y - rows[0].Min.y;

    // Onto its own slot: nothing changes, no undo step.
    Drag(rows[1].GetCenter(), ImVec2(rows[1].GetCenter().x, rows[1].GetCenter().y + 0.2f * pitch));
    // The drop is roughly 1.7 rows down the list, nearest to gap 2, which is the lower edge of row
    // 1 itself.
    EXPECT_EQ(UndoStackSize(), 0u);
    EXPECT_EQ(activeProject.events[0].pinnedFiles, paths);

    // Row 0 below row 2: lands at 2.
    Drag(rows[0].GetCenter(), ImVec2(rows[0].GetCenter().x, rows[2].Max.y + 1.0f));
    // One unit under row 2 is nearest to gap 3, which becomes index 2 once row 0 has been taken
    // out.
    EXPECT_EQ(UndoStackSize(), 1u);
    EXPECT_EQ(activeProject.events[0].pinnedFiles, (std::vector<std::string>{paths[1], paths[2], paths[0], paths[3]}));
    EXPECT_TRUE(appState.dirty);
    // The edit only asks for a rebuild by setting this flag; the test never lets one run.
    EXPECT_EQ(appState.deferredRebuild.load(), 1);
}

TEST_F(InspectorTools, BedEditsAreRefusedWhileWorkRuns)
{
    const std::string path = WriteInspectorTone("busy.wav", 0.2);
    activeProject.events = {InspectorEvent(ShapeType_Bed)};
    Select({0}, 0);
    // The flag alone plays the running job. The refusal must come before the undo step and the
    // file, since neither may be left behind, and the user is told through the status line.
    appState.busyWork.busy.store(true);
    AddBedLayerFile(0, path);
    EXPECT_TRUE(activeProject.events[0].pinnedFiles.empty());
    EXPECT_EQ(UndoStackSize(), 0u);
    EXPECT_EQ(appState.statusMessage, "Wait for the current export or build to finish");
    appState.busyWork.busy.store(false);
    AddBedLayerFile(0, path);
    AddBedLayerFile(0, path);  // never twice
    EXPECT_EQ(activeProject.events[0].pinnedFiles, std::vector<std::string>{path});
    EXPECT_EQ(appState.deferredRebuild.load(), 1);
}

// The next answer of the file dialog: a path is the file picked, and a cleared string is a cancel.
std::string scriptedAnswer;
std::string ScriptedOpen(const char*, const char*) { return scriptedAnswer; }

TEST_F(InspectorTools, AddReplaceAndCancelThroughTheFileDialog)
{
    const std::string first = WriteInspectorTone("first.wav", 1.5), second = WriteInspectorTone("second.wav", 0.5);
    // Set before the first click, so the buttons call ScriptedOpen and no dialog waits for a user.
    fileDialogHooks.openFile = ScriptedOpen;
    activeProject.events = {InspectorEvent(ShapeType_Bed), InspectorEvent(ShapeType_Clip, 5.0f, 9.0f)};

    // Bed: cancel adds nothing and leaves no undo step; a path adds a layer.
    Select({0}, 0);
    Show();
    scriptedAnswer.clear();
    ASSERT_NE(ItemEndingWith("##bedaddcol"), nullptr);
    h.Click(ItemEndingWith("##bedaddcol")->rect.GetCenter(), Body());
    EXPECT_TRUE(activeProject.events[0].pinnedFiles.empty());
    // The undo step has to wait for the dialog's answer: pushed before it, a cancel would leave an
    // empty step.
    EXPECT_EQ(UndoStackSize(), 0u);
    scriptedAnswer = first;
    h.Click(ItemEndingWith("##bedaddcol")->rect.GetCenter(), Body());
    EXPECT_EQ(activeProject.events[0].pinnedFiles, std::vector<std::string>{first});
    EXPECT_EQ(UndoStackSize(), 1u);

    // Clip: cancel changes nothing; a path takes the new file's length.
    Select({1}, 1);
    Show();
    scriptedAnswer.clear();
    ASSERT_NE(ItemEndingWith("##clipreplace"), nullptr);
    h.Click(ItemEndingWith("##clipreplace")->rect.GetCenter(), Body());
    EXPECT_EQ(activeProject.events[1].pinnedFile[0], '\0');
    // Still the one step from the bed's added layer.
    EXPECT_EQ(UndoStackSize(), 1u);
    scriptedAnswer = second;
    h.Click(ItemEndingWith("##clipreplace")->rect.GetCenter(), Body());
    EXPECT_STREQ(activeProject.events[1].pinnedFile, second.c_str());
    // The clip shrinks from 9 s to the half second of the new tone. The tolerance leaves room for
    // the file's length in whole samples.
    EXPECT_NEAR(activeProject.events[1].duration, 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(activeProject.events[1].time, 5.0f);
    EXPECT_EQ(UndoStackSize(), 2u);
}

// --- Curves and draw mode ---------------------------------------------------------------------

TEST(CurveBoxes, LayoutAndDragRules)
{
    InspectorMetrics m;
    m.p = 10;
    m.w = 300;
    m.s = 6;
    m.b = 20;
    m.panelHeight = 300;
    // Two button rows stand above the boxes, so the top is 62. What is left of 300 after the
    // margins is 196, which the two boxes share at 98 each.
    const CurveBoxLayout plain = ComputeCurveBoxLayout(m, 0, false);
    EXPECT_FLOAT_EQ(plain.top, 10 + 20 + 6 + 20 + 6);
    EXPECT_FLOAT_EQ(plain.height, (300 - 10 - 20 - 6 - 62 - 6) * 0.5f);
    EXPECT_FLOAT_EQ(plain.width, 300 - 20 - 6);
    // The same sum would give (100 - 104) / 2 = -2 here, so the height falls back to two buttons
    // and a gap, 46. With the last argument true the minimum is a single button, 20.
    m.panelHeight = 100;  // too short: the minimums hold
    EXPECT_FLOAT_EQ(ComputeCurveBoxLayout(m, 0, false).height, 2 * 20 + 6);
    EXPECT_FLOAT_EQ(ComputeCurveBoxLayout(m, 0, true).height, 20);

    // The corner keeps 2 units from the top and right edges and lands on whole pixels: 10.5 + 100
    // - 16 - 2 = 92.5 becomes 92, and 20.7 + 2 = 22.7 becomes 22.
    const ImVec2 corner = TopRightTogglePosition(ImVec2(10.5f, 20.7f), ImVec2(100, 50), 16);
    EXPECT_FLOAT_EQ(corner.x, 92.0f);
    EXPECT_FLOAT_EQ(corner.y, 22.0f);

    // Dragging down by the full box height takes 1 off the weight offset: 0.2 - 50/50 = -0.8. From
    // -0.5 the result would be -1.5, so it stops at -1.
    EXPECT_FLOAT_EQ(DraggedWeightOffset(0.2f, 50, 50), -0.8f);
    EXPECT_FLOAT_EQ(DraggedWeightOffset(-0.5f, 50, 50), -1.0f);
    // The intensity scale moves twice as fast, 2 for the box height: 25 up adds 1, and 10 down
    // takes off 0.4.
    EXPECT_FLOAT_EQ(DraggedIntensityScale(1.0f, -25, 50), 2.0f);
    EXPECT_FLOAT_EQ(DraggedIntensityScale(1.0f, 10, 50), 0.6f);
}

TEST_F(InspectorTools, SyncMarkerDragPinsToTheEdgesAndMovesThePlayheadWhileStopped)
{
    Event e = InspectorEvent(ShapeType_Contour, 4.0f, 2.0f);
    activeProject.events = {e};
    // The position is a fraction of the event's length, so 1.7 clamps to 1 and gives an offset of
    // 2 s.
    DragSyncMarker(activeProject.events[0], 1.7f);
    EXPECT_FLOAT_EQ(activeProject.events[0].syncOffset, 2.0f);
    // An event's time is where its sync point sits, not where it starts, so the stopped playhead
    // goes to 4 s whatever the offset.
    EXPECT_FLOAT_EQ(appState.playhead, 4.0f);
    EXPECT_FLOAT_EQ(activeProject.events[0].intensity[255], 1.0f);  // the peak follows the sync point
    appState.playing = true;
    appState.playhead = 1.0f;
    DragSyncMarker(activeProject.events[0], -3.0f);
    EXPECT_FLOAT_EQ(activeProject.events[0].syncOffset, 0.0f);
    // During playback the drag must not pull the playhead away, so it stays at 1 s while the
    // offset still changes.
    EXPECT_FLOAT_EQ(appState.playhead, 1.0f);
    EXPECT_FLOAT_EQ(activeProject.events[0].intensity[0], 1.0f);
    EXPECT_TRUE(appState.dirty);
}

TEST_F(InspectorTools, DrawModeFramesTheEventAndRestoresTheViewExactly)
{
    // The event to frame, then the view expected for it.
    struct Case {
        float time, duration, viewStart, viewLength;
    };
    // The view adds 5% of the length on both sides: 10 - 0.2 = 9.8 and 4 + 0.4 = 4.4. The short
    // event would get 0.22, so the minimum length of 0.5 applies, still starting at 0.1 - 0.01 =
    // 0.09.
    for (const Case c : {Case{10, 4, 9.8f, 4.4f}, Case{0.1f, 0.2f, 0.09f, 0.5f}}) {
        activeProject.events = {InspectorEvent(ShapeType_Fill, c.time, c.duration)};
        Select({0}, 0);
        appState.viewStart = 3.25f;
        appState.viewLength = 17.5f;
        appState.laneMode = 1;
        ToggleDrawMode(appState, activeProject);
        EXPECT_TRUE(appState.drawMode);
        EXPECT_NEAR(appState.viewStart, c.viewStart, 1e-5);
        EXPECT_NEAR(appState.viewLength, c.viewLength, 1e-5);
        EXPECT_EQ(appState.laneMode, 2);
        ToggleDrawMode(appState, activeProject);
        EXPECT_FALSE(appState.drawMode);
        // Compared for equality, not nearness: leaving draw mode has to put back the stored
        // numbers, not work them out again from the event.
        EXPECT_EQ(appState.viewStart, 3.25f);
        EXPECT_EQ(appState.viewLength, 17.5f);
        EXPECT_EQ(appState.laneMode, 1);
        // The saved view is given up once restored, so a later round does not start with an old
        // one marked as saved.
        EXPECT_FALSE(appState.drawViewSaved);
    }
}

TEST_F(InspectorTools, TraceCurvesFromPicture)
{
    // Locked at first, to show that tracing releases the lock.
    Event e = InspectorEvent(ShapeType_Fill, 0.0f, 2.0f);
    e.locked = 1;
    // Rate 0: the features read 0, so the curves are flat at 0.3 and 0.05.
    appState.trace.valid = 1;
    appState.trace.frames.resize(4);
    appState.trace.analysisFps = 0.0f;
    TraceCurvesFromPicture(e);
    for (int i : {0, 128, 255}) {
        EXPECT_FLOAT_EQ(e.weight[i], 0.3f);
        EXPECT_FLOAT_EQ(e.intensity[i], 0.05f);
    }
    EXPECT_EQ(e.locked, 0);
    EXPECT_TRUE(appState.dirty);

    // Bright frames clamp to 0.95 and 1.0; a NaN feature becomes 0.05 in both curves.
    appState.trace.analysisFps = 1.0f;
    // Three frames at one per second cover the event's two seconds, both ends included.
    appState.trace.frames.assign(3, TraceFrame{});
    for (TraceFrame& f : appState.trace.frames) {
        f.brightness = 2.0f;
        f.composite = 3.0f;
    }
    TraceCurvesFromPicture(e);
    EXPECT_FLOAT_EQ(e.weight[0], 0.95f);
    EXPECT_FLOAT_EQ(e.intensity[0], 1.0f);
    // A NaN must not stay in a curve, as it would spread into whatever is computed from it; the
    // curves' lower limit takes its place.
    for (TraceFrame& f : appState.trace.frames) f.brightness = f.composite = std::nanf("");
    TraceCurvesFromPicture(e);
    EXPECT_FLOAT_EQ(e.weight[100], 0.05f);
    EXPECT_FLOAT_EQ(e.intensity[100], 0.05f);
}

TEST_F(InspectorTools, ToolsFollowTheShapeAndThePanner)
{
    activeProject.events = {InspectorEvent(ShapeType_Clip), InspectorEvent(ShapeType_Fill), InspectorEvent(ShapeType_Bed)};
    // With a scene present for all three events, a missing scene link can only come from the
    // shape: the Clip lacks it and the Fill has it.
    activeProject.scenes.resize(1);
    Select({0}, 0);
    Show();
    EXPECT_EQ(ItemEndingWith("##drawmode"), nullptr);
    EXPECT_EQ(ItemEndingWith("##scenelink"), nullptr);
    EXPECT_NE(ItemEndingWith("##scaletune"), nullptr);
    // A Clip has the offset field where the Fill has pitch.
    EXPECT_NE(Item("##evoffTC"), nullptr);
    EXPECT_EQ(Item("##evpitch"), nullptr);

    Select({1}, 1);
    Show();
    EXPECT_NE(ItemEndingWith("##drawmode"), nullptr);
    EXPECT_NE(ItemEndingWith("##scenelink"), nullptr);
    EXPECT_NE(Item("##layers"), nullptr);
    EXPECT_NE(ItemEndingWith("##sample"), nullptr);
    EXPECT_NE(Item("##evpitch"), nullptr);
    EXPECT_NE(ItemEndingWith("##libfilterpanel"), nullptr);

    Select({2}, 2);
    Show();
    EXPECT_EQ(Item("##layers"), nullptr);
    EXPECT_EQ(Item("##evpitch"), nullptr);
    // A Bed shows neither the layer count nor the pitch, but its gain stays.
    EXPECT_NE(Item("##evgain"), nullptr);

    // An open panner replaces the shape's own tools with the pan pad and its automatic switch,
    // whatever the shape.
    appState.pannerOpen = true;
    for (int32_t i : {0, 1, 2}) {
        Select({i}, i);
        Show();
        EXPECT_NE(ItemEndingWith("##spaceauto"), nullptr);
        EXPECT_EQ(ItemEndingWith("##drawmode"), nullptr);
        EXPECT_EQ(ItemEndingWith("##scaletune"), nullptr);
        EXPECT_NE(Item("##spacepan"), nullptr);
    }
}

TEST(DrawModeTools, SceneToolsFoldWhenTheColumnIsShort)
{
    InspectorMetrics m;
    m.p = 10;
    m.b = 20;
    m.s = 6;
    m.panelHeight = 400;
    // The fixed tools end at slot 5, 10 + 5 * 26 = 140, and the scene tools stack upwards from the
    // panel's bottom. They fit while the top of that stack is not above 140; here it is 370 - 78 =
    // 292.
    EXPECT_TRUE(SceneToolsFit(m, 3));
    m.panelHeight = 240;  // slot 5 at 140 lies below the stack top 210 - 78
    EXPECT_FALSE(SceneToolsFit(m, 3));
    // With two tools the stack starts at 210 - 52 = 158, which clears slot 5 again.
    EXPECT_TRUE(SceneToolsFit(m, 2));
}

// --- Pan pad and placement --------------------------------------------------------------------

TEST(PanPad, SizesAndClampedPoints)
{
    // The margin is 8% of the radius but at least 11, and the half size is the radius less the
    // margin but at least 30. So 30 gives 11 and 30 rather than 19, 100 gives 11 and 89, and 200
    // gives 16 and 184.
    for (auto [radius, pad, half] : {std::tuple{30.0f, 11.0f, 30.0f}, {100.0f, 11.0f, 89.0f}, {200.0f, 16.0f, 184.0f}}) {
        const PanPadSize s = PanPadSizeFor(radius);
        EXPECT_FLOAT_EQ(s.pad, pad) << radius;
        EXPECT_FLOAT_EQ(s.half, half) << radius;
    }
    EXPECT_FLOAT_EQ(PanPadSizeFor(std::nanf("")).pad, 11.0f);
    // The pad's y points up while the screen's points down: (100 + 500) / 50 = 12 clamps to 1, and
    // x = 400 / 50 = 8 does too.
    const ImVec2 p = PanPadPointFromMouse(ImVec2(500, -500), ImVec2(100, 100), 50);
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, 1.0f);
    // A NaN coordinate goes to the lower end, -1, without disturbing the other: (100 - 125) / 50 =
    // -0.5.
    const ImVec2 q = PanPadPointFromMouse(ImVec2(std::nanf(""), 125), ImVec2(100, 100), 50);
    EXPECT_FLOAT_EQ(q.x, -1.0f);
    EXPECT_FLOAT_EQ(q.y, -0.5f);
}

TEST(PanPad, PlacementTogglesBetweenFrontCentreAndTheKeptPosition)
{
    Event e;
    // Pan values on an event that was never placed are not a user's choice, so the first toggle
    // overwrites them.
    e.panX = 0.4f;
    e.panY = -0.2f;
    TogglePlacement(e);  // never placed: front centre
    EXPECT_TRUE(e.panManual);
    EXPECT_FLOAT_EQ(e.panX, 0.0f);
    EXPECT_FLOAT_EQ(e.panY, 1.0f);
    e.panX = -0.7f;
    e.panY = 0.3f;
    TogglePlacement(e);
    EXPECT_FALSE(e.panManual);
    // This flag is what tells the next toggle to bring back -0.7 and 0.3 instead of going to front
    // centre.
    EXPECT_TRUE(e.panWasManual);
    TogglePlacement(e);
    EXPECT_FLOAT_EQ(e.panX, -0.7f);
    EXPECT_FLOAT_EQ(e.panY, 0.3f);
}

TEST_F(InspectorTools, PadDragClampsAndRightClickOnAutomaticPushesNothing)
{
    activeProject.events = {InspectorEvent(ShapeType_Spot), InspectorEvent(ShapeType_Spot)};
    appState.pannerOpen = true;
    Select({0}, 0);
    Show();
    const zktest::DrawnItem* pad = Item("##spacepan");
    ASSERT_NE(pad, nullptr);

    // The event is already automatic, so a reset would change nothing and must not cost an undo
    // step.
    RightClick(pad->rect.GetCenter());
    EXPECT_EQ(UndoStackSize(), 0u);
    EXPECT_FALSE(activeProject.events[0].panManual);

    // The drag ends 80 units beyond the top right corner, so both axes reach their limit of 1.
    Drag(pad->rect.GetCenter(), ImVec2(pad->rect.Max.x + 80, pad->rect.Min.y - 80));
    EXPECT_EQ(UndoStackSize(), 1u);
    EXPECT_TRUE(activeProject.events[0].panManual);
    EXPECT_FLOAT_EQ(activeProject.events[0].panX, 1.0f);
    EXPECT_FLOAT_EQ(activeProject.events[0].panY, 1.0f);

    // The batch pad: a right click always leaves one undo step.
    activeProject.events[0].panManual = 0;
    // Both events are automatic now, the case in which the single pad pushed nothing.
    Select({0, 1}, 0);
    Show();
    const zktest::DrawnItem* batchPad = Item("##batchspacepan");
    ASSERT_NE(batchPad, nullptr);
    RightClick(batchPad->rect.GetCenter());
    EXPECT_EQ(UndoStackSize(), 2u);
}

// --- Mix row ----------------------------------------------------------------------------------

TEST(MixRow, GainMapping)
{
    EXPECT_FLOAT_EQ(GainToShownDb(0.0f), -24.0f);
    EXPECT_FLOAT_EQ(GainToShownDb(1.0f), 0.0f);
    // -24 dB is 10^(-24/20) = 0.0631. A gain of 0 is shown as -24 dB too, so the round trip does
    // not return to 0.
    EXPECT_NEAR(DbToGain(-24.0f), 0.0631f, 1e-4);
    EXPECT_GT(DbToGain(-24.0f), 0.063f);
    // Anything above 0 dB is held at a gain of 1.
    EXPECT_FLOAT_EQ(DbToGain(6.0f), 1.0f);
    EXPECT_NEAR(DbToGain(std::nanf("")), 0.0631f, 1e-4);
}

TEST_F(InspectorTools, GainDragOfASilentEventStoresTheFloorAndReachesItsVoices)
{
    activeProject.events = {InspectorEvent(ShapeType_Spot), InspectorEvent(ShapeType_Spot)};
    activeProject.events[0].gain = 0.0f;
    // One voice for each event, to see that the drag reaches the voice of event 0 and leaves the
    // other at its default gain.
    liveMixEngine.voices = {MakeVoice(0, 0), MakeVoice(1, 0)};
    Select({0}, 0);
    Show();
    const zktest::DrawnItem* gain = Item("##evgain");
    ASSERT_NE(gain, nullptr);
    EXPECT_NE(h.DrawnText().find("-24.0 dB"), std::string::npos);
    Drag(gain->rect.GetCenter(), ImVec2(gain->rect.GetCenter().x + 10, gain->rect.GetCenter().y));
    // The drag starts from the shown -24 dB, not from the stored 0, so even a small move lands on
    // or above that floor.
    EXPECT_GE(activeProject.events[0].gain, 0.0631f);
    EXPECT_FLOAT_EQ(liveMixEngine.voices[0].eventGain, activeProject.events[0].gain);
    EXPECT_FLOAT_EQ(liveMixEngine.voices[1].eventGain, 1.0f);
    EXPECT_EQ(UndoStackSize(), 1u);
    EXPECT_TRUE(appState.dirty);
}

// Each drag of a field is an undo step of its own, pushed as the drag starts: undo takes back
// the last drag alone, never the edit made before it, also in a project without history.
TEST_F(InspectorTools, EveryFieldDragIsOneUndoStepOfItsOwn)
{
    activeProject.events = {InspectorEvent(ShapeType_Spot, 1.0f)};
    activeProject.events[0].gain = DbToGain(-12.0f);
    Select({0}, 0);
    Show();
    // Fields are dragged sideways, the curve boxes up and down.
    auto dragBy = [&](const char* id, ImVec2 by) {
        const zktest::DrawnItem* field = Item(id);
        ASSERT_NE(field, nullptr) << id;
        const ImVec2 c = field->rect.GetCenter();
        Drag(c, ImVec2(c.x + by.x, c.y + by.y));
        // A press too soon after the last one would count as a double click, which turns a drag
        // field into a text box instead of dragging it.
        for (int i = 0; i < 30; i++) h.Frame(Body());  // past the double-click time
    };
    auto dragRight = [&](const char* id) { dragBy(id, ImVec2(12, 0)); };
    dragRight("##evgain");
    const float firstGain = activeProject.events[0].gain;
    EXPECT_GT(firstGain, DbToGain(-12.0f));
    EXPECT_EQ(UndoStackSize(), 1u);
    // This empties the stack again, so the later count of five starts from nothing.
    Undo();
    EXPECT_FLOAT_EQ(activeProject.events[0].gain, DbToGain(-12.0f));

    // A move, then two drags of the gain, one of the pitch and one of the weight box: five steps.
    PushUndo();
    // PushUndo stores the state before the change, which is why the last Undo below returns to 1
    // s.
    activeProject.events[0].time = 5.0f;
    dragRight("##evgain");
    const float movedGain = activeProject.events[0].gain;
    dragRight("##evgain");
    dragRight("##evpitch");
    EXPECT_GT(activeProject.events[0].pitchVariation, 0.0f);
    dragBy("##cW", ImVec2(0, -12));
    EXPECT_NE(activeProject.events[0].weightOffset, 0.0f);
    EXPECT_EQ(UndoStackSize(), 5u);
    Undo();
    EXPECT_FLOAT_EQ(activeProject.events[0].weightOffset, 0.0f);
    EXPECT_GT(activeProject.events[0].pitchVariation, 0.0f);
    Undo();
    EXPECT_FLOAT_EQ(activeProject.events[0].pitchVariation, 0.0f);
    // Only the pitch drag is gone: the gain still stands above its value after the first of the
    // two drags.
    EXPECT_GT(activeProject.events[0].gain, movedGain);
    Undo();
    EXPECT_FLOAT_EQ(activeProject.events[0].gain, movedGain);
    Undo();
    EXPECT_FLOAT_EQ(activeProject.events[0].gain, DbToGain(-12.0f));
    EXPECT_FLOAT_EQ(activeProject.events[0].time, 5.0f);
    Undo();
    EXPECT_FLOAT_EQ(activeProject.events[0].time, 1.0f);
}

TEST_F(InspectorTools, ClipOffsetMovesLayersAndVoices)
{
    activeProject.events = {InspectorEvent(ShapeType_Clip, 10.0f, 3.0f)};
    activeProject.events[0].syncOffset = 0.2f;
    Layer layer;
    layer.eventIdx = 0;
    // A clip starts at its time less its offset: 10 - 0.2 = 9.8, and the voice is given the same
    // start.
    layer.startTime = 9.8f;
    activeProject.layers = {layer};
    liveMixEngine.voices = {MakeVoice(0, 9.8f)};
    const TimecodeBase base = OffsetTimecodeBase();
    EXPECT_EQ(base.fps, 25);

    // One second of offset puts the start at 10 - 1 = 9. The layer and both start times of the
    // voice have to follow at once, or what is heard would no longer match the project, while the
    // event's own time stays at 10.
    ApplyClipOffset(0, float(ParseOffsetTimecode(base, "00:00:01:00")));
    EXPECT_FLOAT_EQ(activeProject.events[0].syncOffset, 1.0f);
    EXPECT_NEAR(activeProject.layers[0].startTime, 9.0f, 1e-5);
    EXPECT_NEAR(liveMixEngine.voices[0].startTime.load(), 9.0f, 1e-5);
    EXPECT_NEAR(liveMixEngine.voices[0].rawStartTime.load(), 9.0f, 1e-5);
    EXPECT_FLOAT_EQ(activeProject.events[0].time, 10.0f);
    EXPECT_EQ(FormatOffsetTimecode(base, 1.0f), "00:00:01:00");
    EXPECT_EQ(FormatOffsetTimecode(base, -3.0f), "00:00:00:00");
    // Text that is no timecode gives -1, which cannot be mistaken for an offset, since those start
    // at 0.
    EXPECT_EQ(ParseOffsetTimecode(base, ""), -1.0);
    EXPECT_EQ(ParseOffsetTimecode(base, "abc"), -1.0);

    // A 20 px drag to the right is 10 frames earlier.
    float acc = 0;
    EXPECT_EQ(OffsetDragFrames(acc, 20.0f), -10);
    EXPECT_EQ(OffsetDragFrames(acc, 1.0f), 0);  // half a frame waits
    // The half frame kept in acc and this one make a whole, so a slow drag adds up to as much as a
    // fast one.
    EXPECT_EQ(OffsetDragFrames(acc, 1.0f), -1);
}

TEST_F(InspectorTools, OffsetFieldTypingAndDragging)
{
    activeProject.events = {InspectorEvent(ShapeType_Clip, 10.0f, 3.0f)};
    activeProject.events[0].syncOffset = 0.2f;
    Select({0}, 0);
    Show();
    const zktest::DrawnItem* field = Item("##evoffTC");
    ASSERT_NE(field, nullptr);
    // Copied, because the item list is drawn anew in the frames that follow.
    const ImVec2 at = field->rect.GetCenter();

    // A double click opens the field for typing, Ctrl+A and Backspace empty it, and Enter commits
    // the text. Presses and releases get frames of their own, so that the panel sees them as
    // separate events.
    auto typeInto = [&](const char* text) {
        h.MoveMouse(at);
        for (int i = 0; i < 30; i++) h.Frame(Body());  // past the double-click time of earlier clicks
        for (int i = 0; i < 2; i++) {
            h.MouseButton(0, true);
            h.Frame(Body());
            h.MouseButton(0, false);
            h.Frame(Body());
        }
        h.Frame(Body());
        h.Key(ImGuiKey_A, true);
        h.Key(ImGuiMod_Ctrl, true);
        h.Frame(Body());
        h.Key(ImGuiKey_A, false);
        h.Key(ImGuiMod_Ctrl, false);
        h.Key(ImGuiKey_Backspace, true);
        h.Frame(Body());
        h.Key(ImGuiKey_Backspace, false);
        h.Frame(Body());
        h.Chars(text);
        h.Frame(Body());
        h.PressKey(ImGuiKey_Enter, Body());
        h.Frame(Body());
    };
    typeInto("00:00:01:00");
    EXPECT_NEAR(activeProject.events[0].syncOffset, 1.0f, 1e-5);
    // The field is emptied and committed with nothing in it. The offset stays and no undo step is
    // made, so the count at the end is four, not five.
    typeInto("");  // does not parse: unchanged
    EXPECT_NEAR(activeProject.events[0].syncOffset, 1.0f, 1e-5);
    typeInto("00:00:09:00");  // beyond the clip: its length
    EXPECT_NEAR(activeProject.events[0].syncOffset, 3.0f, 1e-5);

    // Dragging right lowers the offset, never below 0.
    Show();
    // 20 pixels are 10 frames, 0.4 s at 25 fps: 3.0 - 0.4 = 2.6. The next drag asks for 200
    // frames, 8 s, and stops at 0.
    Drag(at, ImVec2(at.x + 20, at.y));
    EXPECT_NEAR(activeProject.events[0].syncOffset, 2.6f, 1e-4);
    Drag(at, ImVec2(at.x + 400, at.y));
    EXPECT_FLOAT_EQ(activeProject.events[0].syncOffset, 0.0f);
    EXPECT_EQ(UndoStackSize(), 4u);  // two typed offsets and two drags, a step each
}

TEST(MixRow, SceneLabelCutKeepsEightBytesAndWholeCharacters)
{
    // One unit a byte, so a width here is a number of bytes.
    auto bytes = [](const std::string& t) { return float(t.size()); };
    EXPECT_EQ(CutSceneLabel("abcdefghijkl", 100, bytes), "abcdefghijkl");
    EXPECT_EQ(CutSceneLabel("abcdefghijkl", 10, bytes), "abcdefghij");
    // Eight bytes are kept even when the width allows two.
    EXPECT_EQ(CutSceneLabel("abcdefghijkl", 2, bytes), "abcdefgh");
    EXPECT_EQ(CutSceneLabel("abcdefg\xC3\xA9xyz", 9, bytes), "abcdefg\xC3\xA9");
    // The accented letter takes bytes 8 and 9. Eight bytes would split it, so its second byte is
    // kept although the label is then one unit too wide.
    EXPECT_EQ(CutSceneLabel("abcdefg\xC3\xA9xyz", 8, bytes), "abcdefg\xC3\xA9");  // no half character
}

TEST_F(InspectorTools, BusPickMakesAnExplicitOverride)
{
    activeProject.events = {InspectorEvent(ShapeType_Spot)};
    activeProject.events[0].locked = 1;
    // The bus a Spot goes to without an override, so picking it does not change where the event
    // plays.
    const int32_t home = HomeBusForShape(activeProject.trackLayout, ShapeType_Spot);
    SetEventBusOverride(0, activeProject.trackLayout.busses[home].busId);
    // The pick is stored all the same, which keeps the event on this bus as a stated choice, and
    // it also releases the lock.
    EXPECT_EQ(activeProject.events[0].groupOverride, activeProject.trackLayout.busses[home].busId);
    EXPECT_EQ(activeProject.events[0].locked, 0);
    EXPECT_EQ(UndoStackSize(), 1u);
}

// --- Tool column ------------------------------------------------------------------------------

TEST_F(InspectorTools, ScaleTuningAndFilterCopyActOnTheSelection)
{
    // State 2 is tuning switched off. Both 0 and 1 lead there, while 2 and the out-of-range -1
    // lead back to 0.
    EXPECT_EQ(ToggledScaleTune(0), 2);
    EXPECT_EQ(ToggledScaleTune(1), 2);
    EXPECT_EQ(ToggledScaleTune(2), 0);
    EXPECT_EQ(ToggledScaleTune(-1), 0);

    activeProject.events = {InspectorEvent(ShapeType_Spot), InspectorEvent(ShapeType_Clip), InspectorEvent(ShapeType_Bed),
                            InspectorEvent(ShapeType_Scatter)};
    // Already at 2 before the toggle. The new state is worked out once from event 0 and given to
    // the whole selection; toggling event by event would send this one back to 0.
    activeProject.events[1].scaleTuneOverride = 2;
    Select({0, 1, 2, 3}, 0);
    ToggleScaleTuning(0);  // no layers: the setting changes, no re-render
    for (const Event& e : activeProject.events) EXPECT_EQ(e.scaleTuneOverride, 2);
    EXPECT_FALSE(appState.busyWork.busy.load());

    std::snprintf(activeProject.events[0].libFilter, 512, "%s", "Foley,Ambiences");
    CopyPaletteFilterToSelection(0);
    // The Clip is passed over although it is selected, while the Bed and the Scatter take the
    // filter.
    EXPECT_STREQ(activeProject.events[1].libFilter, "");
    EXPECT_STREQ(activeProject.events[2].libFilter, "Foley,Ambiences");
    EXPECT_STREQ(activeProject.events[3].libFilter, "Foley,Ambiences");
    EXPECT_TRUE(appState.dirty);
}

TEST_F(InspectorTools, RetuneWaitsForRunningWork)
{
    activeProject.events = {InspectorEvent(ShapeType_Spot)};
    activeProject.layers.resize(1);
    Select({0}, 0);
    // Unlike an added bed layer, the toggle is not refused during a job: the setting changes at
    // once, and the sound is left to the deferred rebuild.
    appState.busyWork.busy.store(true);
    ToggleScaleTuning(0);
    EXPECT_EQ(activeProject.events[0].scaleTuneOverride, 2);
    EXPECT_EQ(appState.deferredRebuild.load(), 1);
}

}  // namespace
