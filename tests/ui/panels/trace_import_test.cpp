// Turning traced picture events and markers into events: folders, gains and trace gains, the
// recipe that applies, scenes, the work area and the one undo step; the saved project read back
// by python3's json.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "model/document_fixture.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "picture/video_player.h"
#include "presets/preset_services.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/panel_test_clicks.h"
#include "ui/panels/trace_import.h"
#include "ui/panels/trace_recipe.h"
#include "ui/panels/trace_tab.h"

namespace {

// Feeds hand-made picture events and markers to the trace import and checks the project events,
// scenes, undo depth and status text that come out. The small builders make the input, the fixture
// puts the shared global state into a known condition, and each import test then changes a few
// fields and imports. Results are mostly looked up by folder name, so the numbering of the import
// folders is part of what the tests rely on. The last test presses the real button in a drawn tab
// instead of calling the import directly.
TraceEvent PictureEvent(float time, float duration = 1.0f, float sliceHeight = 1.0f)
{
    TraceEvent e;
    e.time = time;
    e.suggestedDuration = duration;
    e.sliceHeight = sliceHeight;
    // The recipe test expects this 0.6 to be unchanged in an event below the line, so it has to
    // differ from that test's recipe centre of 0.15.
    e.suggestedWeightCenter = 0.6f;
    e.suggestedSpread = 0.2f;
    return e;
}

// Gain, band and include keep their defaults. The tests count on that: an untouched marker is
// expected to import at gain 1 and to have a band of 0.3.
ImportedMarker Marker(float time, const char* recipe = "")
{
    ImportedMarker m;
    m.time = time;
    m.duration = 2.0f;
    std::snprintf(m.recipe, sizeof m.recipe, "%s", recipe);
    return m;
}

// A result with frames every 0.1 s from 0 to 10 s whose composite is given by f(t).
template <typename F>
void FillFrames(TraceAnalysis& t, F f)
{
    // Has to agree with the 0.1 s spacing of the frames made below.
    t.analysisFps = 10.0f;
    t.frames.clear();
    // The end is inclusive, so there are 101 frames and the last one falls on 10 s. Each time
    // comes from the index, not from a running sum, so rounding errors do not add up.
    for (int i = 0; i <= 100; i++) {
        TraceFrame fr;
        fr.time = float(i) * 0.1f;
        fr.composite = f(fr.time);
        t.frames.push_back(fr);
    }
}

EventPreset Recipe(const char* name, int32_t shape, float weightCenter)
{
    EventPreset r;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.shape = shape;
    r.weightCenter = weightCenter;
    // Differs from the 2 s of Marker(), so a test can tell a duration copied from a recipe from
    // the marker's own.
    r.duration = 4.0f;
    return r;
}

// The import works on globals, so whatever one test leaves in the trace, the selections or the
// recipes would change the next one's result.
struct TraceImport : zktest::DocumentTest {
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        AppState& s = appState;
        s.trace = TraceAnalysis();
        s.trace.valid = 1;
        // -1 takes both sources, 0 only picture events and 1 only markers.
        s.traceSourceFilter = -1;
        // Together with the next setting this draws the line for picture events: a sliceHeight of
        // 1.0 or 0.9 passes, 0.2 or 0.1 does not.
        s.opticalDetail = 0.5f;
        s.traceKeepAbove = true;
        // Negative ends mean that no work area limits the import.
        s.workAreaIn = s.workAreaOut = -1.0f;
        s.selectedTraceEvents.clear();
        s.selectedImportedMarkers.clear();
        videoPlayer.startTime = 0.0f;
        RecipeList.clear();
        // A recipe is picked by its index in RecipeList, so the choice is dropped together with
        // the list it pointed into.
        ChooseNoTraceRecipe();
    }
    void TearDown() override
    {
        RecipeList.clear();
        ChooseNoTraceRecipe();
        appState.trace = TraceAnalysis();
        zktest::DocumentTest::TearDown();
    }
    // The pointers lead into activeProject.events. Another import can move that storage, so fetch
    // them again after each one.
    std::vector<const Event*> InFolder(const std::string& folder) const
    {
        std::vector<const Event*> out;
        for (const Event& e : activeProject.events)
            if (folder == e.folder) out.push_back(&e);
        return out;
    }
};

TEST(TraceFolders, MarkerFolderNames)
{
    // Without a path there is no colon either; imports that set no marker path land in this plain
    // folder.
    EXPECT_EQ(MarkerFolderName(""), "Markers");
    // Only the last extension goes, so the dot inside the name survives.
    EXPECT_EQ(MarkerFolderName("/sessions/Reel 3.final.txt"), "Markers: Reel 3.final");
    // Backslashes count as separators on every platform, since a marker list may carry a Windows
    // path.
    EXPECT_EQ(MarkerFolderName("C:\\sessions\\Reel 4.txt"), "Markers: Reel 4");
    EXPECT_EQ(MarkerFolderName("plain"), "Markers: plain");
}

TEST_F(TraceImport, PictureFoldersCountEveryPictureFolderUserNamesIncluded)
{
    appState.trace.events = {PictureEvent(1.0f)};
    appState.traceSourceFilter = 0;
    ImportTracedItems(appState, activeProject);
    // Importing the same event again is not refused: it gets a second copy in a folder of its own.
    ImportTracedItems(appState, activeProject);
    EXPECT_EQ(InFolder("Picture: Import 1").size(), 1u);
    EXPECT_EQ(InFolder("Picture: Import 2").size(), 1u);
    Event user;
    std::snprintf(user.folder, sizeof user.folder, "Picture: Rain");
    // Pushed straight into the project, so it adds a folder to the count but no undo step. That is
    // why the depth below is three and the folder number is four.
    activeProject.events.push_back(user);
    ImportTracedItems(appState, activeProject);
    EXPECT_EQ(InFolder("Picture: Import 4").size(), 1u);  // three distinct folders before it
    EXPECT_EQ(UndoStackSize(), 3u);                       // one step per import
}

// The button scales gains to the strongest peak: 0.8 / 0.8 = 1, 0.4 / 0.8 = 0.5, and the event
// with no energy is held at the floor of 0.1.
TEST_F(TraceImport, GainsFromThePicturesEnergy)
{
    // Peaks of 0.8 near 2 s and 0.4 near 5 s; nothing near 8.5 s (composite 0 there).
    FillFrames(appState.trace, [](float t) {
        if (std::fabs(t - 2.0f) < 0.2f) return 0.8f;
        if (std::fabs(t - 5.0f) < 0.2f) return 0.4f;
        return 0.0f;
    });
    appState.trace.events = {PictureEvent(2.0f), PictureEvent(5.0f), PictureEvent(8.5f)};
    ImportTracedItems(appState, activeProject);
    const auto button = InFolder("Picture: Import 1");
    ASSERT_EQ(button.size(), 3u);
    EXPECT_FLOAT_EQ(button[0]->gain, 1.0f);
    EXPECT_FLOAT_EQ(button[1]->gain, 0.5f);
    EXPECT_FLOAT_EQ(button[2]->gain, 0.1f);  // no frame in reach
    EXPECT_TRUE(button[0]->hasTraceGain);
    EXPECT_FALSE(button[2]->hasTraceGain);  // a flat zero curve gives none
    // The curve is scaled to its own peak: the composite only reaches 0.8 here, yet the highest
    // point is 1.
    EXPECT_FLOAT_EQ(*std::max_element(button[0]->traceGain, button[0]->traceGain + kCurvePoints), 1.0f);

    // The selection import counts a peak out of reach as full strength: max(0.1, 1 / 0.8).
    appState.selectedTraceEvents = {2, 0, 2, 99};
    appState.traceImportRequested = true;
    ImportSelectedTracedItems(appState, activeProject);
    EXPECT_FALSE(appState.traceImportRequested);
    const auto selected = InFolder("Picture: Import 2");
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_FLOAT_EQ(selected[0]->gain, 0.8f);
    EXPECT_FLOAT_EQ(selected[1]->gain, 1.0f);
}

// Too few frames to form a curve still sets hasTraceGain, with 1 at every point. That differs from
// a full run of zero frames, which gives no trace gain at all.
TEST_F(TraceImport, OneFrameOrNoneGivesAFlatTraceGain)
{
    for (int frames : {0, 1}) {
        // Each pass needs an empty project, or the second would find two events. The frames and
        // events are set after the reset.
        zktest::ResetDocument();
        appState.trace.frames.assign(size_t(frames), TraceFrame{});
        appState.trace.events = {PictureEvent(1.0f)};
        ImportTracedItems(appState, activeProject);
        ASSERT_EQ(activeProject.events.size(), 1u);
        const Event& e = activeProject.events[0];
        EXPECT_TRUE(e.hasTraceGain);
        for (float g : e.traceGain) ASSERT_FLOAT_EQ(g, 1.0f);
    }
}

TEST_F(TraceImport, WorkAreaLineAndFilterDecideWhatTheButtonImports)
{
    AppState& s = appState;
    // The event at 4 s has a sliceHeight of 0.2, below the line at 0.5, so it is not even
    // collected.
    s.trace.events = {PictureEvent(2.0f), PictureEvent(4.0f, 1.0f, 0.2f), PictureEvent(6.0f), PictureEvent(7.0f)};
    // A rejected event, like the marker with include off below, is still collected but not counted
    // as importable: 6 items less these 2 leaves 4.
    s.trace.events[3].accepted = 0;
    s.importedMarkers.markers = {Marker(2.0f), Marker(6.0f), Marker(6.5f)};
    s.importedMarkers.markers[2].include = false;
    s.workAreaIn = 2.0f;
    s.workAreaOut = 6.0f;
    const std::vector<TracedItem> items = CollectTracedItems(s);
    EXPECT_EQ(items.size(), 6u);           // 3 picture events above the line, every marker
    EXPECT_EQ(CountImportable(s, items), 4);  // the count ignores the work area
    s.traceSourceFilter = 1;
    EXPECT_EQ(CollectTracedItems(s).size(), 3u);
    s.traceSourceFilter = -1;
    // Any non-negative view will do; the import has to drop it, which shows as a negative first
    // value.
    s.savedView[0] = 1.0f, s.savedView[1] = 2.0f, s.savedView[2] = 3.0f;
    ImportTracedItems(s, activeProject);
    EXPECT_EQ(InFolder("Picture: Import 1").size(), 2u);  // 2 s and 6 s: both ends included
    EXPECT_EQ(InFolder("Markers").size(), 2u);
    EXPECT_LT(s.savedView[0], 0.0f);
}

TEST_F(TraceImport, MarkersScenesAndRecipes)
{
    AppState& s = appState;
    RecipeList = {Recipe("Chosen", 1, 0.7f), Recipe("Named", 0, 0.2f)};
    // Picked before the markers are put in place, so the pick cannot alter them; the weight
    // centres checked below come from the import itself.
    PickTraceRecipe(0);
    ImportedMarker gainless = Marker(1.0f);
    ImportedMarker named = Marker(3.0f, "Named");
    named.gain = 0.4f;
    named.spread = 0.9f;
    named.syncFraction = 0.25f;
    std::snprintf(named.keywords, sizeof named.keywords, "door");
    s.importedMarkers.markers = {gainless, named};
    s.importedMarkers.importedMarkersPath = "/x/Reel 3.final.txt";
    ImportedScene late, early;
    late.time = 12.0f;
    std::snprintf(late.name, sizeof late.name, "Late");
    early.time = 4.0f;
    std::snprintf(early.name, sizeof early.name, "Early");
    // Handed over latest first to show that the import sorts by time. Each scene ends where the
    // next begins and the last at the project's end: 4 to 12, then 12 to 40.
    s.importedMarkers.importedScenes = {late, early};
    activeProject.totalDuration = 40.0f;
    ImportTracedItems(s, activeProject);

    const auto events = InFolder("Markers: Reel 3.final");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FLOAT_EQ(events[0]->gain, 1.0f);
    EXPECT_EQ(events[0]->shape, ShapeType_Bloom);  // the chosen recipe is not Spot
    EXPECT_FLOAT_EQ(events[0]->duration, 4.0f);    // the chosen recipe was copied in
    EXPECT_FLOAT_EQ(events[0]->weightCenter, 0.7f);
    EXPECT_FLOAT_EQ(events[1]->weightCenter, 0.2f);  // the item's own recipe wins
    EXPECT_FLOAT_EQ(events[1]->time, 3.0f);          // the time survives the copy
    ASSERT_EQ(activeProject.scenes.size(), 2u);
    EXPECT_STREQ(activeProject.scenes[0].name, "Early");
    EXPECT_FLOAT_EQ(activeProject.scenes[0].inTime, 4.0f);
    EXPECT_FLOAT_EQ(activeProject.scenes[0].outTime, 12.0f);
    EXPECT_FLOAT_EQ(activeProject.scenes[1].outTime, 40.0f);
    // The scenes are used up by the import, unlike the traced items, which stay.
    EXPECT_TRUE(s.importedMarkers.importedScenes.empty());
}

TEST_F(TraceImport, PickingARecipeMovesTheWeightCentreOfItemsOnTheRightSideOfTheLine)
{
    AppState& s = appState;
    s.trace.events = {PictureEvent(1.0f, 1.0f, 0.9f), PictureEvent(2.0f, 1.0f, 0.1f)};
    s.importedMarkers.markers = {Marker(1.0f), Marker(2.0f)};
    // An excluded marker is left alone by the pick, just like the picture event below the line.
    s.importedMarkers.markers[1].include = false;
    RecipeList = {Recipe("Low", 1, 0.15f)};
    PickTraceRecipe(0);
    EXPECT_FLOAT_EQ(s.trace.events[0].suggestedWeightCenter, 0.15f);
    EXPECT_FLOAT_EQ(s.trace.events[1].suggestedWeightCenter, 0.6f);
    EXPECT_FLOAT_EQ(s.importedMarkers.markers[0].band, 0.15f);
    EXPECT_FLOAT_EQ(s.importedMarkers.markers[1].band, 0.3f);
    // "(none)" after a Bloom recipe: Spot with energy gains again.
    ChooseNoTraceRecipe();
    // Picture events only; of the two, the one with sliceHeight 0.1 is below the line, so one
    // event is imported.
    s.traceSourceFilter = 0;
    ImportTracedItems(s, activeProject);
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Spot);
    EXPECT_TRUE(activeProject.events[0].hasTraceGain);
}

TEST_F(TraceImport, SavedProjectHoldsTheImportedEvents)
{
    if (std::system("python3 -c 0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    // Stays between 0.1 and 0.9, so the curve is never flat zero and both events get a trace gain.
    FillFrames(appState.trace, [](float t) { return 0.5f + 0.4f * std::sin(t); });
    appState.trace.events = {PictureEvent(2.0f), PictureEvent(5.0f)};
    ImportTracedItems(appState, activeProject);
    const std::string path = (zktest::MakeScratchDir("traceimport") / "imported.zkproj").string();
    ASSERT_TRUE(SaveProject(path));
    const std::string saved = appState.projectPath;  // saved into a folder of its own
    // The script is passed inside double quotes on a shell command line, so it must contain no
    // double quotes, dollar signs or backticks. The utf-8-sig codec reads the file with or without
    // a byte order mark.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8-sig'))\n"
        "ev=[e for e in d['events'] if e.get('folder')=='Picture: Import 1']\n"
        "print(len(ev), all(0.1<=e['gain']<=1.0 for e in ev), all(len(e['traceGain'])==256 for e in ev),"
        " float(max(max(e['traceGain']) for e in ev)))\n";
    const std::string command = "python3 -c \"" + script + "\" '" + saved + "' 2>&1";
    // Closes the pipe even when an assertion leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char out[256] = {};
    const size_t n = fread(out, 1, sizeof out - 1, pipe.get());
    EXPECT_EQ(std::string(out, n), "2 True True 1.0\n");
}

}  // namespace

// The traced items stay after an import, so the button can be pressed again: every press says
// what it did, and a repeat says so and how to take it back.
TEST_F(TraceImport, EveryPressOfTheButtonSaysWhatItImported)
{
    AppState& s = appState;
    s.trace.events = {PictureEvent(2.0f), PictureEvent(4.0f)};
    zktest::ImGuiHarness h;
    UILayout layout;
    layout.sidePanelWidth = 380;
    layout.panelHeight = 640;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 700));
        ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawTraceTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    };
    // The event counts are running totals, 2, then 2 + 2, then 4 + 3, so the rows only work in
    // this order.
    const struct { const char* button; const char* status; size_t events; } presses[] = {
        {"Import  2  Events", "Imported 2 events", 2},
        {"Import  2  Events", "Imported the same 2 events again - Undo takes them out", 4},
        {"Import  3  Events", "Imported 3 events, 2 of them again - Undo takes those out", 7},
    };
    for (const auto& press : presses) {
        // The total of 7 marks the third row: the new event must exist before the frame is drawn,
        // because the button's label shows the count.
        if (press.events == 7) s.trace.events.push_back(PictureEvent(6.0f));
        // Keeps a message left by the previous press from passing for this one.
        s.statusMessage.clear();
        h.Frame(body);
        const std::string label = std::string(ICON_ARROW_DOWN "   ") + press.button;
        EXPECT_TRUE(zktest::ItemDrawnWith(h, label, themePalette[Theme::primaryButton]) ||
                    zktest::ItemDrawnWith(h, label, themePalette[Theme::primaryButtonHovered]))
            << "the soft button (under the pointer after a press)";
        ASSERT_TRUE(zktest::ClickItemEndingWith(h, press.button, body)) << press.button;
        EXPECT_EQ(s.statusMessage, press.status);
        EXPECT_EQ(activeProject.events.size(), press.events);
    }
    Undo();
    EXPECT_EQ(activeProject.events.size(), 4u) << "one undo step per press";

    // All three events, at 2, 4 and 6 s, lie outside this area. The button still offers 3, because
    // its count ignores the work area.
    s.workAreaIn = 8.0f;
    s.workAreaOut = 9.0f;
    h.Frame(body);
    ASSERT_TRUE(zktest::ClickItemEndingWith(h, "Import  3  Events", body));
    EXPECT_EQ(s.statusMessage, "No traced events inside the work area");
    EXPECT_EQ(activeProject.events.size(), 4u);

    // The timeline's selection import says the same.
    s.selectedTraceEvents = {1, 0};
    ImportSelectedTracedItems(s, activeProject);
    EXPECT_EQ(s.statusMessage, "Imported the same 2 events again - Undo takes them out");
}
