/*
 * Checks how layers that overlap in time are spread over the lanes of a bus, and how those lanes
 * become project-wide track numbers. PackBusLanes writes a lane into groupTrack, while
 * RepackAllTracks and RelayoutAfterEdit go further on the shared activeProject and also fill in
 * track. ReportLaneOverlaps is judged by the text it prints, so its tests capture stdout. The last
 * test compares PackBusLanes with ReferencePack, a slow second implementation, on random busses,
 * so a change to the packing rules has to be made in both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

#include "model/document_fixture.h"
#include "model/track_packing.h"
#include "model/undo.h"

namespace {

// Tests that work on the global activeProject use this fixture; those that build their own vectors
// or layout use plain TEST.
struct TrackPacking : zktest::DocumentTest {};
using zktest::MakeEvent;
using zktest::MakeLayer;

// Returns only what the repack itself prints. gtest allows one stdout capture at a time, so this
// must not be called while another is open.
std::string CaptureRepack(Project& project)
{
    testing::internal::CaptureStdout();
    RepackAllTracks(project);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Counts occurrences, overlapping ones included, because the search resumes one character after
// each hit. The result equals a number of lines only while the needle appears once per line.
int CountLines(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

TEST(PackBusLanes, OverlapsSplitAndAOneMillisecondTouchDoesNot)
{
    std::vector<Event> events = {MakeEvent(0, 3), MakeEvent(2, 2)};
    // Layer 1 runs at 1-3 s and collides with layer 0 at 0-2 s, so it opens lane 1. Layer 2 starts
    // half a millisecond after layer 0 ends and goes back to lane 0.
    std::vector<Layer> layers = {MakeLayer(0, 0.0f, 2.0f), MakeLayer(0, 1.0f, 2.0f), MakeLayer(1, 2.0005f, 2.0f)};
    EXPECT_EQ(PackBusLanes(events, layers, 0), 2);
    EXPECT_EQ(layers[0].groupTrack, 0);
    EXPECT_EQ(layers[1].groupTrack, 1);
    EXPECT_EQ(layers[2].groupTrack, 0);
    // Packing a single bus sets groupTrack only; track stays unassigned until a repack of the
    // whole project.
    for (const Layer& l : layers)
        EXPECT_EQ(l.track, -1);
    EXPECT_EQ(PackBusLanes(events, layers, 1), 0);  // no layers on that bus
}

TEST(PackBusLanes, EventOrder)
{
    struct Case {
        const char* what;
        bool heroB;          // event 1 is a hero
        int layersA;         // layers of event 0, all at startA
        float startA, startB;
        int expectFirst;     // the event whose first layer gets lane 0
    };
    // In the first three cases the keys of lower rank favour the other event, so a pass proves the
    // rank of the key under test. In the second, event 0 starts later (1.0 against 0.0) but wins
    // with three layers to one.
    const Case cases[] = {
        {"hero before more layers", true, 3, 0.0f, 1.0f, 1},
        {"more layers first", false, 3, 1.0f, 0.0f, 0},
        {"earlier first", false, 1, 1.0f, 0.5f, 1},
        {"smaller index on a tie", false, 1, 1.0f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        std::vector<Event> events = {MakeEvent(0, 5), MakeEvent(0, 5)};
        events[1].hero = c.heroB;
        std::vector<Layer> layers;
        for (int i = 0; i < c.layersA; i++)
            layers.push_back(MakeLayer(0, c.startA, 3.0f));
        layers.push_back(MakeLayer(1, c.startB, 3.0f));
        PackBusLanes(events, layers, 0);
        // Event 1's only layer was pushed last. All layers of a case overlap, so no two share a
        // lane and lane 0 shows which event was packed first.
        const int32_t laneB = layers.back().groupTrack;
        EXPECT_EQ(c.expectFirst == 1, laneB == 0) << c.what;
    }
}

TEST(PackBusLanes, LouderLayerOfAnEventTakesTheLowerLane)
{
    std::vector<Event> events = {MakeEvent(0, 2)};
    std::vector<Layer> layers = {MakeLayer(0, 0.0f, 2.0f), MakeLayer(0, 0.0f, 2.0f)};
    // Both layers start together, so without the gain the smaller index would put layer 0 on lane
    // 0.
    layers[1].layerGain = 2.0f;
    PackBusLanes(events, layers, 0);
    EXPECT_EQ(layers[1].groupTrack, 0);
    EXPECT_EQ(layers[0].groupTrack, 1);
}

TEST(PackBusLanes, PinnedRowsKeepLanesOfTheirOwn)
{
    std::vector<Event> events = {MakeEvent(0, 4)};
    std::vector<Layer> layers = {MakeLayer(0, 0.0f, 1.0f), MakeLayer(0, 2.0f, 1.0f), MakeLayer(0, 5.0f, 1.0f),
                                 MakeLayer(0, 0.0f, 1.0f)};
    layers[0].packRow = 1;
    layers[1].packRow = 1;
    layers[2].packRow = 2;  // never joins row 1's lane, although that lane is free at 5-6
    // layers[3] is free: row 1's lane is busy at 0-1, row 2's lane is not.
    PackBusLanes(events, layers, 0);
    EXPECT_EQ(layers[0].groupTrack, 0);
    EXPECT_EQ(layers[1].groupTrack, 0);
    EXPECT_EQ(layers[2].groupTrack, 1);
    EXPECT_EQ(layers[3].groupTrack, 1);

    std::vector<Layer> free = {MakeLayer(0, 0.0f, 1.0f), MakeLayer(0, 2.0f, 1.0f)};
    free[0].packRow = 1;  // lane 0 at 0-1; the free layer at 2-3 may share it
    PackBusLanes(events, free, 0);
    EXPECT_EQ(free[1].groupTrack, 0);
}

TEST(PackBusLanes, RowWhoseLaneIsBusyMovesButKeepsItsFirstLane)
{
    std::vector<Event> events = {MakeEvent(0, 10), MakeEvent(0, 10)};
    std::vector<Layer> layers = {
        MakeLayer(0, 0.0f, 1.0f), MakeLayer(0, 0.5f, 1.0f), MakeLayer(0, 4.0f, 1.0f),  // row 3
        MakeLayer(0, 0.0f, 9.0f),                                                    // row 5
    };
    layers[0].packRow = 3;
    layers[1].packRow = 3;
    layers[2].packRow = 3;
    layers[3].packRow = 5;
    PackBusLanes(events, layers, 0);
    EXPECT_EQ(layers[0].groupTrack, 0);
    EXPECT_EQ(layers[1].groupTrack, 1);  // first lane that no row took and that fits: a new one
    EXPECT_EQ(layers[2].groupTrack, 0);  // the row still maps to lane 0
    EXPECT_EQ(layers[3].groupTrack, 2);  // lanes 0 and 1 are taken by row 3
}

TEST_F(TrackPacking, RepackNumbersTracksAndKeepsOrphansOnTheirBus)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 2, ShapeType_Spot), MakeEvent(0, 2, ShapeType_Bloom)};
    // The last layer names event 9, which does not exist. With no event to derive a bus from, it
    // must keep bus 5, get no track and not be logged as re-routed.
    p.layers = {MakeLayer(0, 0, 2, 0), MakeLayer(0, 1, 2, 0), MakeLayer(1, 0, 2, 1), MakeLayer(9, 0, 1, 5)};
    const std::string log = CaptureRepack(p);
    EXPECT_EQ(p.trackLayout.busses[0].laneCount, 2);
    EXPECT_EQ(p.trackLayout.busses[1].laneCount, 1);
    EXPECT_EQ(p.trackLayout.busses[2].laneCount, 0);
    // Track numbers run on from bus to bus: bus 0's two lanes become tracks 0 and 1, so the first
    // lane of bus 1 is track 2.
    EXPECT_EQ(p.layers[0].track, 0);
    EXPECT_EQ(p.layers[1].track, 1);
    EXPECT_EQ(p.layers[2].track, 2);
    EXPECT_EQ(p.layers[3].group, 5);
    EXPECT_EQ(p.layers[3].track, -1);
    EXPECT_EQ(log.find("re-routed"), std::string::npos);
}

TEST_F(TrackPacking, RepackReroutesLayersOfARemovedBus)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 2, ShapeType_Spot)};
    // While bus 2 exists the override holds the layers there, although a Spot event's layers
    // otherwise belong on bus 0.
    p.events[0].groupOverride = 2;
    p.layers = {MakeLayer(0, 0, 2, 2), MakeLayer(0, 0, 2, 2)};
    CaptureRepack(p);
    EXPECT_EQ(p.layers[0].group, 2);

    // Remove bus 2 ("FX C"): the override goes stale and the shape's home takes the layers.
    p.trackLayout.busses[2] = Bus();
    RemoveFromBusOrder(p.trackLayout, 2);
    const std::string log = CaptureRepack(p);
    EXPECT_EQ(p.layers[0].group, 0);
    EXPECT_EQ(p.layers[1].group, 0);
    EXPECT_NE(log.find("[Layout] re-routed 2 block(s) whose bus had gone stale\n"), std::string::npos);
}

// The third key of the event order is the earliest start among the event's layers on the bus:
// neither the event's own time nor the start of its first layer in the list.
TEST_F(TrackPacking, RelayoutPacksEventsByTheirEarliestLayer)
{
    Project& p = activeProject;
    // Neither event is a hero and both have two layers, so the start time decides. Event times (0
    // against 5) and first listed layers (3.0 against 6.0) would both put event 0 first; only the
    // earliest layers (3.0 against 1.0) favour event 1.
    p.events = {MakeEvent(0.0f, 8.0f), MakeEvent(5.0f, 3.0f)};
    p.layers = {MakeLayer(0, 3.0f, 4.0f), MakeLayer(0, 3.0f, 4.0f),  // event 0: earliest 3.0
                MakeLayer(1, 6.0f, 1.0f), MakeLayer(1, 1.0f, 4.0f)}; // event 1: first 6.0, earliest 1.0
    testing::internal::CaptureStdout();
    RelayoutAfterEdit();
    testing::internal::GetCapturedStdout();
    // Event 1 is packed first: both its layers share lane 0 (1-5 s, 6-7 s).
    EXPECT_EQ(p.layers[3].groupTrack, 0);
    EXPECT_EQ(p.layers[2].groupTrack, 0);
    // Event 0's layers both run at 3-7 s, which collides with 1-5 s on lane 0 and with each other,
    // so each opens a new lane.
    EXPECT_EQ(p.layers[0].groupTrack, 1);
    EXPECT_EQ(p.layers[1].groupTrack, 2);
    EXPECT_EQ(p.trackLayout.busses[0].laneCount, 3);
    for (const Layer& l : p.layers) EXPECT_EQ(l.track, l.groupTrack);
}

TEST_F(TrackPacking, UnchangedRepackKeepsTheGeneration)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 2), MakeEvent(3, 2)};
    p.layers = {MakeLayer(0, 0, 2), MakeLayer(1, 3, 2)};
    CaptureRepack(p);
    const uint32_t generation = p.layoutGeneration;
    EXPECT_EQ(generation, 1u);
    CaptureRepack(p);
    EXPECT_EQ(p.layoutGeneration, generation);
    // Both layers still fit on lane 0 after this 10 ms move, so the generation has to follow start
    // times as well as lane numbers.
    p.layers[1].startTime += 0.010f;
    CaptureRepack(p);
    EXPECT_EQ(p.layoutGeneration, generation + 1);
}

TEST_F(TrackPacking, OverlapLogShowsEightPairsAndCountsTheRest)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 30)};
    for (int i = 0; i < 11; i++) {  // eleven layers on one track, each overlapping the next
        Layer l = MakeLayer(0, (float)i, 1.5f);
        l.name = "L" + std::to_string(i);
        // The track is set by hand, since a repack would move the overlapping layers to separate
        // lanes and leave nothing to report.
        l.track = 0;
        p.layers.push_back(l);
    }
    testing::internal::CaptureStdout();
    ReportLaneOverlaps(p, "Test");
    std::fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    // Eleven layers make ten overlapping neighbour pairs: eight are printed and the other two
    // appear only in the closing count.
    EXPECT_EQ(CountLines(log, "[Layout] OVERLAP on track 0 (Test): "), 8);
    EXPECT_NE(log.find("\"L0\" (event 0, bus 0) runs to 1.500s but \"L1\" (event 0, bus 0) starts at 1.000s - 0.500s of overlap\n"),
              std::string::npos);
    // The literal is split because a hex escape swallows every hex digit after it, and the first
    // letter of "and" is one.
    EXPECT_NE(log.find("[Layout] \xE2\x80\xA6" "and 2 more overlapping pair(s)\n"), std::string::npos);
}

TEST_F(TrackPacking, OverlapCheckComparesNeighboursOnlyAndSkipsSilentLayers)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 30)};
    auto onTrack = [](float start, float duration, int32_t track) {
        Layer l = MakeLayer(0, start, duration);
        l.track = track;
        return l;
    };
    // A (0-5) runs over B (1-2) and C (3-4); only the neighbour pair A-B is compared.
    p.layers = {onTrack(0, 5, 0), onTrack(1, 1, 0), onTrack(3, 1, 0)};
    // 20 ms of overlap is tolerated; a muted layer, a zero-length layer and one without a track
    // are left out.
    p.layers.push_back(onTrack(10.0f, 1.0f, 1));
    p.layers.push_back(onTrack(10.98f, 1.0f, 1));
    Layer muted = onTrack(0, 20, 1);
    muted.muted = 1;
    p.layers.push_back(muted);
    p.layers.push_back(onTrack(10.5f, 0.0f, 1));
    p.layers.push_back(onTrack(0, 20, -1));
    // The effective start includes the decon offset: D (at 20 + 5) does not meet E (21-22).
    Layer d = onTrack(20, 1, 2);
    // D now plays at 25-26 s. The sort needs the shifted start too: with D still placed before E,
    // its end at 26 would seem to run past E's start at 21.
    d.deconOffset = 5.0f;
    p.layers.push_back(d);
    p.layers.push_back(onTrack(21, 1, 2));

    testing::internal::CaptureStdout();
    ReportLaneOverlaps(p, "T");
    std::fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountLines(log, "OVERLAP"), 1);
    EXPECT_NE(log.find("OVERLAP on track 0 (T)"), std::string::npos);
}

TEST(CountBusLanes, HighestLanePlusOneIgnoringForeignBusses)
{
    TrackLayout layout;
    std::vector<Layer> layers = {MakeLayer(0, 0, 1, 0), MakeLayer(0, 0, 1, 0), MakeLayer(0, 0, 1, 7)};
    // Lanes 0 and 4 are in use on bus 0, and the count is the highest lane plus one, so the empty
    // lanes 1-3 are included: 5.
    layers[1].groupTrack = 4;
    // A leftover count on a bus without layers must be reset to 0, not kept.
    layout.busses[2].laneCount = 9;
    CountBusLanes(layout, layers);
    EXPECT_EQ(layout.busses[0].laneCount, 5);
    EXPECT_EQ(layout.busses[1].laneCount, 0);
    EXPECT_EQ(layout.busses[2].laneCount, 0);
}

}  // namespace

namespace {

// The packing rules written out plainly (linear scans over every interval), to check the fast
// packing against on random buses.
std::vector<int32_t> ReferencePack(const std::vector<Event>& events, const std::vector<Layer>& layers)
{
    // Groups every layer by event whatever its bus, so the caller must pass the layers of one bus
    // only. Orphans form groups too, under their out-of-range index.
    std::map<int32_t, std::vector<int32_t>> byEvent;
    for (int32_t i = 0; i < (int32_t)layers.size(); i++)
        byEvent[layers[i].eventIdx].push_back(i);
    std::vector<int32_t> order;
    for (auto& [e, ids] : byEvent)
        order.push_back(e);
    // The range check keeps orphan indices such as -1 from reading outside events; they count as
    // non-heroes.
    auto hero = [&](int32_t e) { return e >= 0 && e < (int32_t)events.size() && events[e].hero; };
    auto earliest = [&](int32_t e) {
        float t = layers[byEvent[e][0]].startTime;
        for (int32_t id : byEvent[e])
            t = std::min(t, layers[id].startTime);
        return t;
    };
    // Hero first, then more layers, then the earlier start. The index comes last so that no two
    // events compare equal and the order is fully determined.
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        if (hero(a) != hero(b))
            return hero(a);
        if (byEvent[a].size() != byEvent[b].size())
            return byEvent[a].size() > byEvent[b].size();
        if (earliest(a) != earliest(b))
            return earliest(a) < earliest(b);
        return a < b;
    });
    std::vector<std::vector<std::pair<float, float>>> lanes;
    std::vector<int32_t> laneOf(layers.size(), -1);
    // Up to 1 ms of overlap is accepted: with 0-2 s in the lane, a start at 1.9995 fits and one at
    // 1.998 does not. A zero-length layer well inside a busy interval still counts as a collision.
    auto fits = [&](size_t lane, float s, float e) {
        for (auto [a, b] : lanes[lane])
            if (!(a >= e - 0.001f || b <= s + 0.001f))
                return false;
        return true;
    };
    // Does no checking of its own: the lane must already exist and have passed fits, or be newly
    // added.
    auto put = [&](int32_t id, size_t lane) {
        const float s = layers[id].startTime, e = s + layers[id].duration;
        auto& list = lanes[lane];
        auto at = std::find_if(list.begin(), list.end(), [&](auto iv) { return iv.first >= s; });
        list.insert(at, {s, e});
        laneOf[id] = (int32_t)lane;
    };
    for (int32_t e : order) {
        std::vector<int32_t> ids = byEvent[e];
        // The gain matters only for the free layers, because the pinned ones are sorted again
        // below by row, start and index.
        std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
            if (layers[a].layerGain != layers[b].layerGain)
                return layers[a].layerGain > layers[b].layerGain;
            if (layers[a].startTime != layers[b].startTime)
                return layers[a].startTime < layers[b].startTime;
            return a < b;
        });
        std::vector<int32_t> pinned, free;
        for (int32_t id : ids)
            (layers[id].packRow >= 0 ? pinned : free).push_back(id);
        std::stable_sort(pinned.begin(), pinned.end(), [&](int32_t a, int32_t b) {
            if (layers[a].packRow != layers[b].packRow)
                return layers[a].packRow < layers[b].packRow;
            if (layers[a].startTime != layers[b].startTime)
                return layers[a].startTime < layers[b].startTime;
            return a < b;
        });
        // Both containers start empty for each event, so equal row numbers in different events are
        // unrelated, and a row may use a lane that an earlier event's row took.
        std::map<int32_t, size_t> rowLane;
        std::set<size_t> taken;
        for (int32_t id : pinned) {
            const float s = layers[id].startTime, en = s + layers[id].duration;
            auto row = rowLane.find(layers[id].packRow);
            // An index one past the end means that no lane was found; adding a lane below makes
            // that same index valid.
            size_t lane = lanes.size();
            if (row != rowLane.end() && fits(row->second, s, en)) {
                lane = row->second;
            } else {
                for (size_t l = 0; l < lanes.size(); l++)
                    if (!taken.count(l) && fits(l, s, en)) {
                        lane = l;
                        break;
                    }
                if (lane == lanes.size())
                    lanes.emplace_back();
                // Only the row's first lane is remembered, so a layer that had to move does not
                // drag the rest of its row along.
                if (row == rowLane.end())
                    rowLane[layers[id].packRow] = lane;
            }
            // Lanes used by moved layers are closed to later searches too. For one row with layers
            // at 0-10, 1-2 and 3-4 s on an empty bus, the third gets lane 2, although lane 1 is
            // free at that time.
            taken.insert(lane);
            put(id, lane);
        }
        // Free layers come after the pinned ones and ignore the taken set, so they may fill gaps
        // in a row's lane.
        for (int32_t id : free) {
            const float s = layers[id].startTime, en = s + layers[id].duration;
            size_t lane = lanes.size();
            for (size_t l = 0; l < lanes.size(); l++)
                if (fits(l, s, en)) {
                    lane = l;
                    break;
                }
            if (lane == lanes.size())
                lanes.emplace_back();
            put(id, lane);
        }
    }
    return laneOf;
}

TEST(PackBusLanes, AgreesWithThePlainRulesOnRandomBusses)
{
    // The fixed seed repeats the same number sequence on each run, so a failing trial can be run
    // again.
    std::mt19937 rng(11);
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    for (int trial = 0; trial < 300; trial++) {
        const int eventCount = 1 + pick(12);
        std::vector<Event> events(eventCount);
        for (Event& e : events)
            e.hero = pick(6) == 0;
        std::vector<Layer> layers(1 + pick(40));
        for (Layer& l : layers) {
            // The index runs from -1 to eventCount, and both ends are orphans: with 3 events, -1
            // and 3.
            l.eventIdx = pick(eventCount + 2) - 1;  // some orphans
            // Times on a coarse grid so that touches, ties and zero lengths happen often.
            l.startTime = 0.5f * (float)pick(20) + (pick(4) == 0 ? 0.0005f : 0.0f);
            l.duration = 0.5f * (float)pick(6);
            // Just three gains and three rows, so that equal gains and shared rows turn up often
            // and the later sort keys get used.
            l.layerGain = (float)pick(3);
            l.packRow = pick(3) == 0 ? (int16_t)pick(3) : (int16_t)-1;
            // ReferencePack ignores the bus while PackBusLanes is asked for bus 0, so both see the
            // same layers only if all are on it.
            l.group = 0;
        }
        const std::vector<int32_t> expected = ReferencePack(events, layers);
        PackBusLanes(events, layers, 0);
        // Stops at the first difference, since one misplaced layer can shift the lanes of those
        // packed after it.
        for (size_t i = 0; i < layers.size(); i++)
            ASSERT_EQ(layers[i].groupTrack, expected[i]) << "trial " << trial << " layer " << i;
    }
}

}  // namespace
