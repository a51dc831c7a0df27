/*
 * Exercises the event selection and the queries that the interface asks about events, layers, work
 * area and unsaved changes, then two text and timecode helpers. The fixture tests set up the
 * globals appState and activeProject directly, call one function at a time and read the same
 * globals back. Events are known by their index in the project, so deletions and display order
 * both matter to the selection. The candidate summary test also depends on call order, because it
 * passes in a clock that moves forward.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "build/candidate_ranking.h"
#include "model/document_fixture.h"
#include "model/selection.h"

namespace {

using zktest::MakeEvent;
using zktest::MakeLayer;

// The tests count on starting from document defaults, such as the total duration of 30 that the
// growth test expects to find in the saved view.
struct Selection : zktest::DocumentTest {};

TEST_F(Selection, SelectAndToggle)
{
    AppState& s = appState;
    s.activeTab = SideTab_Mixer;
    // A plain select replaces the set, moves the focus, brings up the Events tab and raises
    // selectionChanged.
    SelectEvent(s, 3);
    EXPECT_EQ(s.selection, std::set<int32_t>{3});
    EXPECT_EQ(s.selectedEvent, 3);
    EXPECT_EQ(s.activeTab, SideTab_Events);
    EXPECT_TRUE(s.selectionChanged);

    // Ctrl-clicking the only selected event removes it but leaves it focused.
    SelectionAdd(s, 3);
    EXPECT_TRUE(s.selection.empty());
    EXPECT_EQ(s.selectedEvent, 3);
    // Adding to an empty set does not bring back event 3, although it still has the focus.
    SelectionAdd(s, 5);
    SelectionAdd(s, 1);
    EXPECT_EQ(s.selection, (std::set<int32_t>{1, 5}));
    EXPECT_TRUE(SelectionContains(s, 5));
    EXPECT_FALSE(SelectionContains(s, 3));

    // An index of -1 clears the selection; it is not stored as a member.
    SelectEvent(s, -1);
    EXPECT_TRUE(s.selection.empty());
    EXPECT_EQ(s.selectedEvent, -1);
}

TEST_F(Selection, ShiftClickSelectsTheRangeInDisplayOrder)
{
    AppState& s = appState;
    const std::vector<int32_t> order = {4, 2, 7, 1, 9};
    SelectEvent(s, 2);
    // Flag and tab are set to other values first, to show that a range select touches neither.
    s.selectionChanged = false;
    s.activeTab = SideTab_Library;
    // The range runs by position in order, not by index: from event 2 at position 1 to event 1 at
    // position 3, which takes in event 7. The focus stays on 2, so the next Shift-click extends
    // from the same place.
    SelectEventRange(s, 1, order);
    EXPECT_EQ(s.selection, (std::set<int32_t>{2, 7, 1}));
    EXPECT_EQ(s.selectedEvent, 2);
    EXPECT_FALSE(s.selectionChanged);
    EXPECT_EQ(s.activeTab, SideTab_Library);

    // The focused event is not in the order: just the clicked one.
    SelectEvent(s, 8);
    SelectEventRange(s, 9, order);
    EXPECT_EQ(s.selection, std::set<int32_t>{9});
    EXPECT_EQ(s.selectedEvent, 9);

    // With no focused event there is no start for a range either, so the clicked event alone is
    // selected.
    SelectEvent(s, -1);
    SelectEventRange(s, 4, order);
    EXPECT_EQ(s.selection, std::set<int32_t>{4});
}

TEST_F(Selection, DeletingShiftsTheSelection)
{
    AppState& s = appState;
    s.selection = {1, 3, 6};
    s.selectedEvent = 3;
    s.expandedEvent = 6;
    // Removing 3 keeps 1, drops 3 and moves 6 down to 5. The focus was on the deleted event and
    // becomes -1, while the expanded event follows its event to 5.
    ShiftSelectionAfterDelete(s, 3);
    EXPECT_EQ(s.selection, (std::set<int32_t>{1, 5}));
    EXPECT_EQ(s.selectedEvent, -1);
    EXPECT_EQ(s.expandedEvent, 5);
    s.selectedEvent = 5;
    // Removing index 0 lowers each remaining index by one: 1 and 5 become 0 and 4.
    ShiftSelectionAfterDelete(s, 0);
    EXPECT_EQ(s.selection, (std::set<int32_t>{0, 4}));
    EXPECT_EQ(s.selectedEvent, 4);
}

TEST_F(Selection, LinkedGroupSelectsAllAndFocusesTheEarliest)
{
    std::vector<Event> events;
    // Event 3 has the earliest time but another folder, so among the Door events the focus goes to
    // event 1 at 1.0.
    const float times[] = {5.0f, 1.0f, 3.0f, 0.5f};
    for (float t : times)
        events.push_back(MakeEvent(t, 1));
    std::strcpy(events[0].folder, "Door");
    std::strcpy(events[1].folder, "Door");
    std::strcpy(events[2].folder, "Door");
    std::strcpy(events[3].folder, "Other");
    AppState& s = appState;

    SelectEventEx(s, 0, events, false);  // not linked yet
    EXPECT_EQ(s.selection, std::set<int32_t>{0});

    s.linkedGroups.insert("Door");
    // Group names match by exact case. The empty name is not a group, otherwise events without a
    // folder would be selected together.
    EXPECT_TRUE(IsLinkedGroup(s, "Door"));
    EXPECT_FALSE(IsLinkedGroup(s, "door"));
    EXPECT_FALSE(IsLinkedGroup(s, ""));
    SelectEventEx(s, 0, events, false);
    EXPECT_EQ(s.selection, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(s.selectedEvent, 1);
    SelectEventEx(s, 0, events, true);  // Alt: no expansion
    EXPECT_EQ(s.selection, std::set<int32_t>{0});
    EXPECT_EQ(s.selectedEvent, 0);

    events[2].time = 5.0f;  // a tie with the clicked event: the clicked event wins
    // Moves the previous earliest member behind the other two, leaving events 0 and 2 tied at 5.0.
    events[1].time = 6.0f;
    SelectEventEx(s, 0, events, false);
    EXPECT_EQ(s.selectedEvent, 0);
}

TEST_F(Selection, GrowTotalDurationRemembersTheViewOnce)
{
    TraceAnalysis trace;
    trace.events.resize(1);
    trace.events[0].time = 40.0f;
    trace.events[0].suggestedDuration = 2.0f;
    appState.viewStart = 4.0f;
    appState.viewLength = 10.0f;
    GrowTotalDurationToContent(trace);
    // The event ends at 40 + 2 = 42 and one second is added. The view grows to the same length,
    // and the old start and total duration are kept in savedView.
    EXPECT_FLOAT_EQ(activeProject.totalDuration, 43.0f);
    EXPECT_FLOAT_EQ(appState.viewLength, 43.0f);
    EXPECT_FLOAT_EQ(appState.savedView[0], 4.0f);
    EXPECT_FLOAT_EQ(appState.savedView[2], 30.0f);

    appState.importedMarkers.markers.resize(1);
    appState.importedMarkers.markers[0].time = 50.0f;
    appState.importedMarkers.markers[0].duration = 5.0f;
    GrowTotalDurationToContent(trace);
    // The marker now reaches furthest: 50 + 5 + 1 = 56.
    EXPECT_FLOAT_EQ(activeProject.totalDuration, 56.0f);
    EXPECT_FLOAT_EQ(appState.savedView[2], 30.0f);  // the first saved view stays
    // An empty trace changes nothing here, as the marker still calls for 56.
    GrowTotalDurationToContent(TraceAnalysis());
    EXPECT_FLOAT_EQ(activeProject.totalDuration, 56.0f);
}

TEST_F(Selection, WorkAreaAndUnsavedContent)
{
    AppState& s = appState;
    struct Case { float in, out; bool has; };
    // A work area needs a start of at least 0 and an end after it. Equal, reversed and unset
    // bounds do not count.
    const Case cases[] = {{-1, -1, false}, {0, 0, false}, {2, 1, false}, {0, 1, true}, {-1, 3, false}};
    for (const Case& c : cases) {
        s.workAreaIn = c.in;
        s.workAreaOut = c.out;
        EXPECT_EQ(HasWorkArea(s), c.has) << c.in << ".." << c.out;
    }
    s.dirty = true;
    EXPECT_FALSE(ProjectHasUnsavedContent());  // dirty, untitled and empty: nothing to lose
    s.projectPath = "/p/a.zkproj";
    EXPECT_TRUE(ProjectHasUnsavedContent());
    s.projectPath.clear();
    activeProject.events.push_back(MakeEvent(0, 1));
    EXPECT_TRUE(ProjectHasUnsavedContent());
    // Without the dirty flag there is nothing unsaved, even though the project has an event.
    s.dirty = false;
    EXPECT_FALSE(ProjectHasUnsavedContent());
}

TEST_F(Selection, EventAndLayerPredicates)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1, ShapeType_Bloom), MakeEvent(0, 1, ShapeType_Clip)};
    appState.selectedEvent = 0;
    EXPECT_TRUE(IsSoundEventSelected());
    EXPECT_EQ(SelectedSoundEventIndex(), 0);
    appState.selectedEvent = 1;
    // A clip is not counted as a sound event, so index 1 gives -1. Index 7 lies beyond the list
    // and is refused in the same way.
    EXPECT_EQ(SelectedSoundEventIndex(), -1);
    appState.selectedEvent = 7;
    EXPECT_FALSE(IsSoundEventSelected());

    struct Case { int32_t shape; bool weightAny; int32_t mode; bool muted; bool shows; };
    // With weightAny set, the answer depends on the shape: Bloom hides its curves, Contour shows
    // them in mode 2 but not in mode 0, and Fill still shows them in mode 0. Muting hides a Bloom
    // that would otherwise show.
    const Case cases[] = {
        {ShapeType_Spot, false, 2, false, false}, {ShapeType_Clip, false, 2, false, false},
        {ShapeType_Bloom, false, 0, true, false}, {ShapeType_Bloom, false, 0, false, true},
        {ShapeType_Bloom, true, 2, false, false}, {ShapeType_Contour, true, 2, false, true},
        {ShapeType_Contour, true, 0, false, false}, {ShapeType_Bed, false, 0, false, true},
        {ShapeType_Fill, true, 0, false, true},
    };
    for (const Case& c : cases) {
        Event e = MakeEvent(0, 1, c.shape);
        e.weightAny = c.weightAny;
        e.intensityMode = c.mode;
        e.muted = c.muted;
        EXPECT_EQ(EventShowsCurves(e), c.shows) << ShapeTypeNames[c.shape] << " any=" << c.weightAny << " mode=" << c.mode;
    }

    p.userShapes.emplace_back();
    std::strcpy(p.userShapes[0].name, "Swell");
    Event e = MakeEvent(0, 1, ShapeType_Fill);
    EXPECT_STREQ(EventSoundName(p, e), "Fill");
    e.userShapeIdx = 0;
    EXPECT_STREQ(EventSoundName(p, e), "Swell");
    // An index past the end of userShapes falls back to the name of the basic shape.
    e.userShapeIdx = 3;
    EXPECT_STREQ(EventSoundName(p, e), "Fill");

    p.events[0].hero = 1;
    std::vector<Layer> layers = {MakeLayer(0, 0, 0.5f), MakeLayer(1, 0, 0.5f), MakeLayer(0, 0, 2.0f),
                                 MakeLayer(0, 0, 2.0f), MakeLayer(5, 0, 0.5f), MakeLayer(0, 0, 2.0f)};
    layers[3].procMode = 1;
    layers[5].transient = 1;
    // Has to run before the next layer is appended, because that one must keep weight 0.
    for (Layer& layer : layers)
        layer.weight = 0.5f;  // mid-band: not a low-band layer
    layers.push_back(MakeLayer(0, 0, 0.5f));  // weight 0 and no analysed bands: low-band dominant
    layers.back().procMode = 1;
    // Short layers give 0 for the hero event and 1 for event 1. The long ones give 2, with either
    // procMode, unless marked transient, which gives 0. Layer 4 names event 5, which does not
    // exist, and is treated as not hero. The low-band layer gives 3.
    const int32_t status[] = {0, 1, 2, 2, 1, 0, 3};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(LayerStatus(layers, p.events, i), status[i]) << i;
    EXPECT_TRUE(LayerEventIsHero(p.events, layers[0]));
    EXPECT_FALSE(LayerEventIsHero(p.events, layers[4]));
}

TEST_F(Selection, CandidateSummaryWaitsForTypingToPause)
{
    Event e = MakeEvent(0, 1, ShapeType_Bloom);
    std::strcpy(e.keywords, "d");
    eventCandidateSummary = CandidateSummary();
    eventCandidateSummary.matchCount = 3;  // a valid record for other keywords
    eventCandidateSummary.hasMatches = true;
    eventCandidateSummary.keywords = "old";

    EXPECT_NE(EventCandidateSummary(e, 10.0), nullptr);  // stale but still shown
    std::strcpy(e.keywords, "do");
    EventCandidateSummary(e, 10.1);
    std::strcpy(e.keywords, "door");
    EventCandidateSummary(e, 10.2);
    EventCandidateSummary(e, 10.4);  // 0.2 s after the last change: not yet
    EXPECT_EQ(eventCandidateSummary.keywords, "old");
    // The wait restarts with each change of keywords. The last change was seen at 10.2, so 10.4 is
    // 0.2 s later and too early, while 10.46 is 0.26 s later and past the limit.
    EventCandidateSummary(e, 10.46);  // still for 0.25 s: recomputed
    EXPECT_EQ(eventCandidateSummary.keywords, "door");

    // A clip has no candidate summary, whatever the stored record holds.
    Event clip = MakeEvent(0, 1, ShapeType_Clip);
    EXPECT_EQ(EventCandidateSummary(clip, 20.0), nullptr);
}

TEST(KeywordTokens, RunsOfLettersAndDigits)
{
    std::vector<std::string> words;
    // Words are lower-cased and a single character such as "a" is dropped, while "2x" is long
    // enough.
    SplitKeywordTokens(words, "Door-Slam, a 2x");
    EXPECT_EQ(words, (std::vector<std::string>{"door", "slam", "2x"}));
    // New words are appended to the list and "slam" is not added twice. The two bytes of the
    // accented letter act as a separator, which gives "metal" and "tal".
    SplitKeywordTokens(words, "SLAM metal\xC3\xA9tal");
    EXPECT_EQ(words, (std::vector<std::string>{"door", "slam", "2x", "metal", "tal"}));
}

TEST(TimecodeSecondsToFrames, RoundsToTheLabel)
{
    TimecodeBase base;
    base.fps = 24;
    // 9.99 * 24 = 239.76, which rounds to 240; cutting it off would give 239.
    EXPECT_EQ(TimecodeSecondsToFrames(9.99, 24.0, base), 240);
    EXPECT_EQ(TimecodeSecondsToFrames(0.0, 24.0, base), 0);
    EXPECT_EQ(TimecodeSecondsToFrames(-3.0, 24.0, base), 0);
    EXPECT_EQ(TimecodeSecondsToFrames(std::numeric_limits<double>::infinity(), 24.0, base), 0);
    // A rate of 0 falls back to base.fps: 3600.5 s at 24 is 86400 + 12 frames.
    EXPECT_EQ(TimecodeSecondsToFrames(3600.5, 0.0, base), (3600 * 24) + 12);  // the base's rate
    EXPECT_EQ(TimecodeSecondsToFrames(86400.0 + 2.0, 24.0, base), 48);          // 24-hour wrap
}

}  // namespace
