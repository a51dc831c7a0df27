/*
 * Checks how busses are found, added, ordered and replaced by templates, and the labels and
 * delivery counts derived from them. A bus has an index, its slot in busses, and a busId, which
 * events and shapeHome store; the two agree in a new layout and drift apart once a template is
 * applied. The first groups of tests use a local TrackLayout. Those based on TrackLayoutEdit
 * change the project, live mixer, template list and delivery fit, which the tested functions read
 * or write as globals.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/mix_engine.h"
#include "export/delivery_fit.h"
#include "model/document_fixture.h"
#include "model/track_layout.h"
#include "presets/bus_template_store.h"

namespace {

struct TrackLayoutEdit : zktest::DocumentTest {};

// Ids 0 to 2 are taken by the default busses, so nextBusId begins at 3.
TEST(TrackLayoutDefaults, ThreeBussesAndShapeRouting)
{
    TrackLayout layout;
    EXPECT_EQ(layout.busCount, 3);
    EXPECT_EQ(layout.nextBusId, 3);
    const char* names[] = {"FX A", "FX B", "FX C"};
    const float targets[] = {-16.0f, -25.0f, -48.0f};
    const int32_t colors[] = {1, 2, 0};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(layout.busses[i].name, names[i]);
        EXPECT_EQ(layout.busses[i].busId, i);
        EXPECT_FLOAT_EQ(layout.busses[i].targetLUFS, targets[i]);
        EXPECT_EQ(layout.busses[i].colorIdx, colors[i]);
        EXPECT_EQ(layout.busses[i].trackGroupCount, 0);
    }
    // Spot, Bloom, Contour, Fill, Scatter, Clip, Bed.
    const int32_t home[] = {0, 1, 1, 2, 0, 0, 2};
    // These events have no group override, so the answer comes from the shape's home bus.
    for (int32_t s = 0; s < 7; s++) {
        Event e;
        e.shape = s;
        EXPECT_EQ(BusIndexForEvent(layout, e), home[s]) << ShapeTypeNames[s];
    }
}

// Lookups by id report a miss as -1, while the routing functions settle on a usable bus.
TEST(TrackLayoutLookups, IdsIndexesAndFallbacks)
{
    TrackLayout layout;
    EXPECT_EQ(FindBusById(layout, -1), -1);
    EXPECT_EQ(FindBusById(layout, 7), -1);
    EXPECT_EQ(FindBusById(layout, 2), 2);

    // Shape 9 is outside the table and goes to the first bus in the order. With the order changed
    // to 2, 0, 1 below, the same call gives 2.
    EXPECT_EQ(HomeBusForShape(layout, 9), layout.busOrder[0]);
    layout.busOrder[0] = 2;
    layout.busOrder[1] = 0;
    layout.busOrder[2] = 1;
    layout.shapeHome[ShapeType_Bed] = 42;  // no bus has it: the last bus in the order
    EXPECT_EQ(HomeBusForShape(layout, ShapeType_Bed), 1);
    EXPECT_EQ(HomeBusForShape(layout, 9), 2);

    EXPECT_EQ(BusAtOrderPosition(layout, 5), 0);
    EXPECT_EQ(BusAtOrderPosition(layout, -1), 0);
    // Position 1 now names a bus that does not exist, so the position itself is returned as the
    // index. Position 0 is unaffected and still gives 2.
    layout.busOrder[1] = 9;
    EXPECT_EQ(BusAtOrderPosition(layout, 1), 1);
    EXPECT_EQ(BusAtOrderPosition(layout, 0), 2);

    Event e;
    e.shape = ShapeType_Spot;
    e.groupOverride = 1;
    EXPECT_EQ(BusIndexForEvent(layout, e), 1);
    e.groupOverride = 77;  // gone: the shape's home
    EXPECT_EQ(BusIndexForEvent(layout, e), HomeBusForShape(layout, ShapeType_Spot));
}

TEST(TrackLayoutBusses, FindOrAddByName)
{
    TrackLayout layout;
    std::vector<std::string> added;
    const std::string longName(40, 'x');
    // The second number of each pair becomes the group's n. The 40-character name is cut to 31
    // bytes plus terminator, the bus goes to the end of the order, and added receives the name as
    // stored, not as requested.
    const int32_t id = FindOrAddBusByName(layout, longName, {{0, 1}, {1, 2}}, -20.0f, added);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(layout.busCount, 4);
    EXPECT_EQ(strlen(layout.busses[3].name), 31u);
    EXPECT_EQ(layout.busses[3].trackGroupCount, 2);
    EXPECT_EQ(layout.busses[3].trackGroups[1].n, 2);
    EXPECT_EQ(layout.busses[3].colorIdx, 3);
    EXPECT_EQ(layout.busOrder[3], 3);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], std::string(31, 'x'));

    // The same name (before or after the cut) finds the bus again.
    EXPECT_EQ(FindOrAddBusByName(layout, longName, {}, -20.0f, added), 3);
    EXPECT_EQ(FindOrAddBusByName(layout, std::string(31, 'x'), {}, -20.0f, added), 3);
    EXPECT_EQ(layout.busCount, 4);
    EXPECT_EQ(FindOrAddBusByName(layout, "fx a", {}, -20.0f, added), 4);  // case-sensitive

    // A name is never cut inside a character.
    const std::string accented = std::string(30, 'a') + "\xC3\xA9";  // 32 bytes
    // The name field takes 31 bytes, which would split the two-byte last character. The whole
    // character is dropped instead, leaving 30.
    FindOrAddBusByName(layout, accented, {}, -20.0f, added);
    EXPECT_EQ(std::string(layout.busses[layout.busCount - 1].name), std::string(30, 'a'));

    // The loop ends because each call creates a bus: the count is part of the name, so no name
    // repeats.
    while (layout.busCount < kMaxBusses)
        FindOrAddBusByName(layout, "bus" + std::to_string(layout.busCount), {}, -24.0f, added);
    const size_t before = added.size();
    // A full layout answers -1 and leaves both the busses and the added list as they were.
    EXPECT_EQ(FindOrAddBusByName(layout, "one too many", {}, -24.0f, added), -1);
    EXPECT_EQ(layout.busCount, kMaxBusses);
    EXPECT_EQ(added.size(), before);

    std::vector<std::pair<int32_t, int32_t>> tenGroups(10, {1, 2});
    TrackLayout fresh;
    // Ten groups are asked for, and those beyond kMaxBusTrackGroups are dropped.
    FindOrAddBusByName(fresh, "wide", tenGroups, -24.0f, added);
    EXPECT_EQ(fresh.busses[3].trackGroupCount, kMaxBusTrackGroups);
}

TEST(TrackLayoutBusses, RemoveFromBusOrder)
{
    TrackLayout layout;
    layout.busOrder[0] = 2;
    layout.busOrder[1] = 1;
    layout.busOrder[2] = 0;
    // Taking 1 out of the order 2, 1, 0 leaves 2, 0. The index above the removed one then drops by
    // one, giving 1, 0. busCount goes down in the same call, so a caller must not lower it again.
    RemoveFromBusOrder(layout, 1);
    EXPECT_EQ(layout.busCount, 2);
    EXPECT_EQ(layout.busOrder[0], 1);
    EXPECT_EQ(layout.busOrder[1], 0);
}

TEST(TrackLayoutBusses, TrackOffsetCountsLanesOrDeclaredTracks)
{
    TrackLayout layout;
    layout.busses[0].laneCount = 3;
    layout.busses[0].trackGroupCount = 2;
    layout.busses[0].trackGroups[0].n = 2;
    layout.busses[0].trackGroups[1].n = 4;
    EXPECT_EQ(BusTrackOffset(layout, 0), 0);
    EXPECT_EQ(BusTrackOffset(layout, 1), 6);  // max(3 lanes, 6 declared)
    layout.busses[0].laneCount = 0;
    EXPECT_EQ(BusTrackOffset(layout, 1), 0);  // a bus without lanes takes no tracks
    layout.busses[0].laneCount = 8;
    layout.busses[1].laneCount = 2;
    // Bus 0 now takes max(8 lanes, 6 declared) = 8 tracks and bus 1 takes 2, so bus 2 starts at
    // 10.
    EXPECT_EQ(BusTrackOffset(layout, 2), 10);
    EXPECT_EQ(BusTrackOffset(layout, 9), 10);  // not in the order: all of them
}

TEST_F(TrackLayoutEdit, ApplyBusTemplateMatchesOverridesByName)
{
    Project& p = activeProject;
    p.events.push_back(zktest::MakeEvent(0, 1));
    p.events[0].groupOverride = 1;  // "FX B"
    p.events.push_back(zktest::MakeEvent(1, 1));
    p.events[1].groupOverride = 2;  // "FX C", not in the template
    p.events.push_back(zktest::MakeEvent(2, 1));

    // shapeHome in a template holds a bus index, while in the layout it holds an id. Applying the
    // template translates one to the other: Bed's index 1 becomes id 4.
    BusTemplate t;
    t.name = "Two";
    t.busCount = 2;
    std::strcpy(t.busses[0].name, "Dialog");
    std::strcpy(t.busses[1].name, "FX B");
    t.busses[1].targetLUFS = -30.0f;
    t.busses[1].trackGroupCount = 1;
    t.shapeHome[ShapeType_Bed] = 1;
    t.shapeHome[ShapeType_Fill] = 7;  // beyond the template's busses: its last bus

    // Mixer slots and lane visibility go by bus index. After the template a slot belongs to
    // another bus, so these settings must return to their defaults instead of carrying over.
    liveMixEngine.busGain[1] = 0.3f;
    liveMixEngine.busMute[0] = 1;
    liveMixEngine.reverbSettings.sends[1] = 0.9f;
    appState.busLanesShown[1] = false;

    const int32_t cleared = ApplyBusTemplate(t);
    // Counts overrides that had to be dropped: the one on "FX C". The third event had no override
    // and is not counted.
    EXPECT_EQ(cleared, 1);
    // A reference into the project, so it also shows the result of the second template at the end.
    const TrackLayout& layout = p.trackLayout;
    EXPECT_EQ(layout.busCount, 2);
    // New ids continue from nextBusId instead of reusing 0 and 1. An old id left in an event
    // therefore cannot point to an unrelated bus.
    EXPECT_EQ(layout.busses[0].busId, 3);
    EXPECT_EQ(layout.busses[1].busId, 4);
    EXPECT_EQ(layout.nextBusId, 5);
    EXPECT_EQ(p.events[0].groupOverride, 4);  // kept on "FX B" under its new id
    EXPECT_EQ(p.events[1].groupOverride, -1);
    EXPECT_EQ(p.events[2].groupOverride, -1);
    EXPECT_EQ(layout.shapeHome[ShapeType_Bed], 4);
    EXPECT_EQ(layout.shapeHome[ShapeType_Fill], 4);
    EXPECT_EQ(layout.shapeHome[ShapeType_Spot], 3);
    EXPECT_FLOAT_EQ(layout.busses[1].targetLUFS, -30.0f);
    EXPECT_EQ(layout.busses[1].trackGroupCount, 1);

    EXPECT_EQ(liveMixEngine.busId[1].load(), 4);
    EXPECT_FLOAT_EQ(liveMixEngine.busGain[1], 1.0f);
    EXPECT_EQ(liveMixEngine.busMute[0].load(), 0);
    EXPECT_FLOAT_EQ(liveMixEngine.reverbSettings.sends[1], 0.2f);
    EXPECT_TRUE(appState.busLanesShown[1]);
    EXPECT_TRUE(appState.dirty);

    BusTemplate wide;
    wide.busCount = 40;
    // A bus count of 40 is reduced to kMaxBusses.
    ApplyBusTemplate(wide);
    EXPECT_EQ(layout.busCount, kMaxBusses);
}

TEST_F(TrackLayoutEdit, ResetTrackLayoutAppliesTheDefaultTemplateAndStaysClean)
{
    activeProject.trackLayout.busCount = 1;
    // No stored default template applies yet, so the built-in three busses return, and the mixer's
    // bus ids are updated with them.
    ResetTrackLayout();
    EXPECT_EQ(activeProject.trackLayout.busCount, 3);
    EXPECT_EQ(liveMixEngine.busId[2].load(), 2);

    BusTemplate t;
    t.name = "Mine";
    t.busCount = 1;
    std::strcpy(t.busses[0].name, "Only");
    busTemplates.push_back(t);
    defaultLayout = "Mine";
    // Cleared so that the check below sees what the reset itself does. ApplyBusTemplate marks the
    // document dirty; resetting to the default layout does not.
    appState.dirty = false;
    ResetTrackLayout();
    EXPECT_EQ(activeProject.trackLayout.busCount, 1);
    EXPECT_STREQ(activeProject.trackLayout.busses[0].name, "Only");
    EXPECT_EQ(currentLayoutName, "Mine");
    EXPECT_FALSE(appState.dirty);

    defaultLayout = "Min";  // names match exactly or not at all
    // "Min" matches no template, so the built-in layout is used again.
    ResetTrackLayout();
    EXPECT_EQ(activeProject.trackLayout.busCount, 3);
}

TEST_F(TrackLayoutEdit, EventDisplayNameLabels)
{
    Project& p = activeProject;
    Event e;
    e.shape = ShapeType_Fill;
    std::strcpy(e.keywords, "+metal, door slam, -wood creak");
    // The + and - signs each drop just the word they are attached to: "metal" and "wood" go, while
    // "creak" stays.
    EXPECT_STREQ(EventDisplayName(p, e), "Door Slam Creak");
    std::strcpy(e.keywords, "one two three four");
    // A label takes at most three words.
    EXPECT_STREQ(EventDisplayName(p, e), "One Two Three");
    std::strcpy(e.keywords, "+only -excluded");
    // With no plain word left, the label falls back to the shape name, or to the user shape's name
    // once one is set below.
    EXPECT_STREQ(EventDisplayName(p, e), "Fill");
    e.keywords[0] = 0;
    EXPECT_STREQ(EventDisplayName(p, e), "Fill");
    p.userShapes.emplace_back();
    std::strcpy(p.userShapes[0].name, "Whoosh");
    e.userShapeIdx = 0;
    EXPECT_STREQ(EventDisplayName(p, e), "Whoosh");

    std::string longWords = std::string(40, 'a') + " " + std::string(40, 'b');
    std::strcpy(e.keywords, longWords.c_str());
    // The two words and the space come to 81 bytes, and the label is cut to 62.
    EXPECT_EQ(strlen(EventDisplayName(p, e)), 62u);

    // A label stays valid until four further labels have been made.
    std::strcpy(e.keywords, "first");
    // The pointer refers to storage that later calls reuse, so a caller that needs the label for
    // longer has to copy it.
    const char* first = EventDisplayName(p, e);
    std::strcpy(e.keywords, "other");
    for (int i = 0; i < 3; i++)
        EventDisplayName(p, e);
    EXPECT_STREQ(first, "First");
}

TEST_F(TrackLayoutEdit, BusDeliverySummaryCountsTheFit)
{
    TrackLayout& layout = activeProject.trackLayout;
    EXPECT_FALSE(BusDeliverySummary(0).hasDeclaredTracks);  // no declared groups
    layout.busses[0].trackGroupCount = 1;
    layout.busses[0].trackGroups[0].n = 4;
    DeliveryPreviewValid = false;
    BusDeliveryInfo info = BusDeliverySummary(0);
    EXPECT_TRUE(info.hasDeclaredTracks);
    // Without a valid preview the declared tracks are merely flagged as present. The count stays 0
    // although the group asks for 4.
    EXPECT_EQ(info.declaredTracks, 0);

    DeliveryFit& fit = liveDeliveryFit;
    fit = DeliveryFit();
    auto copy = [](int32_t group, int32_t lane, uint8_t role, bool muted = false, const char* path = "/a.wav") {
        Layer l;
        l.group = group;
        l.groupTrack = lane;
        l.foldRole = role;
        l.muted = muted;
        l.filepath = path;
        return l;
    };
    fit.layers = {copy(0, 0, 0), copy(0, 0, 0), copy(0, 1, 0, true), copy(0, 2, 0, false, ""),
                       copy(1, 5, 0), copy(0, 3, 1), copy(0, 4, 3), copy(0, 6, 2), copy(0, 7, 0)};
    // Within the session, the two layers on lane 0 share one lane. The muted layer, the one
    // without a file, the one in group 1 and those with roles 1 and 3 use none. Of the fit's own
    // layers, the role 2 composite adds lane 6 and the last one is ignored.
    fit.sessionLayerCount = 7;  // the last two are the fit's own; only the composite counts
    // The first entry is the composite that counts. The second has no sources, and the third names
    // layer 4, which is in group 1.
    fit.foldComps = {{{0, 1}, 7}, {{}, 7}, {{2}, 4}};
    DeliveryPreviewValid = true;
    info = BusDeliverySummary(0);
    EXPECT_EQ(info.declaredTracks, 4);
    EXPECT_EQ(info.usedLanes, 2);  // lanes 0 and 6
    EXPECT_EQ(info.compositeCount, 1);
    EXPECT_EQ(info.role3Count, 1);
    // Switches the shared preview off again, so the last check does not run against the layers
    // made above.
    DeliveryPreviewValid = false;
    fit = DeliveryFit();

    EXPECT_FALSE(BusDeliverySummary(5).hasDeclaredTracks);  // not in use
}

}  // namespace
