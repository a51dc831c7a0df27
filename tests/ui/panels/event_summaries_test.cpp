// The event list's per-event layer summaries and the unban of a sound.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/event_summaries.h"
#include "ui/timeline/library_percentile.h"

namespace {

// Events and layers are built in memory and handed to UpdateEventLayerSummaries, which writes its
// results into an AppState that the tests then read: list order, layer counts, weight quantiles
// and a signature of the list. The last argument is an edit count that the tests choose by hand,
// to show when results are kept and when they are worked out again. Other tests cover where that
// count comes from, how weights are ranked among the libraries, and how a sound is removed from
// the banned lists.
Layer MakeLayer(int32_t event, float weight, float srcW = -1.0f, bool muted = false)
{
    Layer l;
    l.eventIdx = event;
    l.weight = weight;
    l.srcW = srcW;
    l.muted = muted ? 1 : 0;
    return l;
}

// Event indices follow the order of the arguments, not time, so an expected list order can be read
// straight off the call: times 5, 1, 3 must list as 1, 2, 0.
std::vector<Event> EventsAt(std::initializer_list<float> times)
{
    std::vector<Event> events;
    for (float t : times) {
        Event e;
        e.time = t;
        events.push_back(e);
    }
    return events;
}

TEST(EventLayerSummaries, QuantilesCountsAndOrder)
{
    AppState state;
    LibraryManager manager;
    const std::vector<Event> events = EventsAt({5.0f, 1.0f, 3.0f});
    std::vector<Layer> layers;
    // The weights are given out of order, so the quantiles come out right only if the values are
    // sorted first.
    for (float w : {0.6f, 0.3f, 0.1f, 0.5f, 0.2f, 0.4f}) layers.push_back(MakeLayer(0, w));
    layers.push_back(MakeLayer(1, 0.9f, -1.0f, true));  // muted: counted, no value
    layers.push_back(MakeLayer(2, 0.7f));
    layers.push_back(MakeLayer(2, 0.2f));
    layers.push_back(MakeLayer(7, 0.5f));   // no such event
    layers.push_back(MakeLayer(-1, 0.5f));
    UpdateEventLayerSummaries(state, events, layers, manager, 0);

    EXPECT_EQ(state.eventListOrder, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(state.eventLayerCounts, (std::vector<int32_t>{6, 1, 2}));
    // At most five values are kept per event. Event 0 has six usable weights and fills all five,
    // event 1 has only a muted layer and so none, and event 2 keeps its two.
    EXPECT_EQ(state.eventWeightQuantileCounts, (std::vector<int32_t>{5, 0, 2}));
    // Six sorted weights shrink to five and 0.3 drops out. This matches evenly spaced positions 0,
    // 1.25, 2.5, 3.75 and 5 rounded to 0, 1, 3, 4 and 5.
    const float expected[5] = {0.1f, 0.2f, 0.4f, 0.5f, 0.6f};
    for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(state.eventWeightQuantiles[0][size_t(i)], expected[i]);
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[2][0], 0.2f);
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[2][1], 0.7f);
}

TEST(EventLayerSummaries, RecomputedOnlyWhenCountsOrEditsChange)
{
    AppState state;
    LibraryManager manager;
    std::vector<Event> events = EventsAt({0.0f});
    std::vector<Layer> layers = {MakeLayer(0, 0.3f)};
    UpdateEventLayerSummaries(state, events, layers, manager, 4);
    // Changed in place without a new edit count, so the next call has no sign that its weights are
    // stale.
    layers[0].weight = 0.8f;
    UpdateEventLayerSummaries(state, events, layers, manager, 4);
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[0][0], 0.3f);  // same key: kept
    UpdateEventLayerSummaries(state, events, layers, manager, 5);
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[0][0], 0.8f);
    events[0].time = 2.0f;
    // The number of events changes while the edit count stays at 5. The copy is then moved to time
    // 1, ahead of event 0 at time 2, so the order must become 1, 0.
    events.push_back(events[0]);
    events[1].time = 1.0f;
    UpdateEventLayerSummaries(state, events, layers, manager, 5);
    EXPECT_EQ(state.eventListOrder, (std::vector<int32_t>{1, 0}));
}

TEST(EventLayerSummaries, OrderFollowsMovedEventsAndTheSignatureFollowsFolders)
{
    AppState state;
    LibraryManager manager;
    std::vector<Event> events = EventsAt({2.0f, 0.0f, 1.0f});
    // Layers 0 and 2 belong to event 2 and layer 1 to event 0; the index lists at the end of the
    // test are read against this table.
    const std::vector<Layer> layers = {MakeLayer(2, 0.5f), MakeLayer(0, 0.4f), MakeLayer(2, 0.1f)};
    UpdateEventLayerSummaries(state, events, layers, manager, 1);
    EXPECT_EQ(state.eventListOrder, (std::vector<int32_t>{1, 2, 0}));
    const uint64_t before = state.eventListSignature;

    // A moved event re-sorts the order with the counts and the edit count unchanged.
    events[0].time = -1.0f;
    UpdateEventLayerSummaries(state, events, layers, manager, 1);
    EXPECT_EQ(state.eventListOrder, (std::vector<int32_t>{0, 1, 2}));
    const uint64_t moved = state.eventListSignature;
    EXPECT_NE(moved, before);
    UpdateEventLayerSummaries(state, events, layers, manager, 1);
    // The signature must hold still when nothing changes, or it could not tell a real change from
    // a plain redraw.
    EXPECT_EQ(state.eventListSignature, moved);  // nothing changed
    std::strcpy(events[1].folder, "Hits");         // a folder change is seen too (the list regroups)
    UpdateEventLayerSummaries(state, events, layers, manager, 1);
    EXPECT_NE(state.eventListSignature, moved);

    // Each event's layers in layer order; unknown events have none.
    const auto indices = [&](int32_t e) {
        // The span is copied into a vector so that it can be compared and printed by the test
        // macros.
        const auto span = EventLayerIndices(state, e);
        return std::vector<int32_t>(span.begin(), span.end());
    };
    EXPECT_EQ(indices(2), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(indices(0), (std::vector<int32_t>{1}));
    EXPECT_TRUE(indices(1).empty());
    // 3 is one past the last event and -1 lies below the first; both must give an empty span and
    // not read out of bounds.
    EXPECT_TRUE(indices(3).empty());
    EXPECT_TRUE(indices(-1).empty());
}

TEST(EventLayerSummaries, EditCountMovesWithMutesBuildsLayoutAndLibraryWeights)
{
    Project p;
    LibraryManager manager;
    const uint32_t start = LayerEditCount(p, manager);
    // Asking for the count must not itself change it, or every frame would look like an edit.
    EXPECT_EQ(LayerEditCount(p, manager), start);
    // Each step is compared with the one before it, not with the start, so every source has to
    // move the count by itself.
    p.muteGeneration++;
    const uint32_t muted = LayerEditCount(p, manager);
    EXPECT_NE(muted, start);
    p.buildGeneration++;
    const uint32_t built = LayerEditCount(p, manager);
    EXPECT_NE(built, muted);
    p.layoutGeneration++;
    const uint32_t laidOut = LayerEditCount(p, manager);
    EXPECT_NE(laidOut, built);
    manager.libraries.push_back(SoundLibrary{});
    manager.libraries[0].files.resize(40);
    manager.weightCacheDirty = true;
    EXPECT_NE(LayerEditCount(p, manager), laidOut);
}

TEST(EventLayerSummaries, BuildHoldingTheLayersKeepsTheLastListsSizedToTheEvents)
{
    AppState state;
    LibraryManager manager;
    std::vector<Event> events = EventsAt({0.0f});
    std::vector<Layer> layers = {MakeLayer(0, 0.3f)};
    UpdateEventLayerSummaries(state, events, layers, manager, 1);
    events.push_back(events[0]);
    layers.push_back(MakeLayer(1, 0.6f));
    std::atomic<bool> held{false}, release{false};
    // The lock is recursive, so holding it on the test's own thread would not keep the update out.
    // A second thread has to own it, and the two flags make sure that it does for the whole call.
    std::thread build([&] {
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    // This call must return without waiting for the lock: release is only set afterwards, so a
    // blocking lock here would hang the test.
    UpdateEventLayerSummaries(state, events, layers, manager, 2);
    release = true;
    build.join();
    EXPECT_EQ(state.eventLayerCounts, (std::vector<int32_t>{1, 0}));  // the last counts, sized
    EXPECT_EQ(state.eventWeightQuantiles.size(), 2u);
    // The edit count is the same 2 as in the call that found the lock taken. It only works if that
    // call did not record the count as done.
    UpdateEventLayerSummaries(state, events, layers, manager, 2);  // tried again once free
    EXPECT_EQ(state.eventLayerCounts, (std::vector<int32_t>{1, 1}));
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[1][0], 0.6f);
}

TEST(EventLayerSummaries, SourceWeightsAreRankedAmongTheEnabledLibraries)
{
    AppState state;
    LibraryManager manager;
    SoundLibrary lib;
    // 41 weights from 0 to 1 in steps of 0.025, so a value's rank among them equals the value
    // itself.
    for (int i = 0; i < 41; i++) {
        LibraryFile f;
        f.weight = float(i) / 40.0f;
        lib.files.push_back(f);
    }
    manager.libraries.push_back(lib);
    // A disabled copy of the same files. If it counted, 0.5 would have 40 of 82 values below it
    // and rank at 40/81, about 0.494, and the next check would fail.
    SoundLibrary off = lib;
    off.enabled = false;
    manager.libraries.push_back(off);
    manager.weightCacheDirty = true;
    EXPECT_FLOAT_EQ(LibraryValuePercentile(manager, 0.5f), 0.5f);
    // A negative value comes back unchanged and is not ranked.
    EXPECT_FLOAT_EQ(LibraryValuePercentile(manager, -0.2f), -0.2f);
    const std::vector<Event> events = EventsAt({0.0f});
    // The layer has both a weight of 0.9 and a source weight of 0.25, and the summary must use the
    // source weight. The helper's default of -1 leaves a layer with its plain weight, as the
    // earlier tests rely on.
    UpdateEventLayerSummaries(state, events, {MakeLayer(0, 0.9f, 0.25f)}, manager, 0);
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[0][0], 0.25f);  // 10 of 41 below 0.25 -> 10/40

    LibraryManager small;  // fewer than 32 weights: the value itself
    small.libraries.push_back(SoundLibrary{});
    // 31 is the largest size still under the limit.
    small.libraries[0].files.resize(31);
    EXPECT_FLOAT_EQ(LibraryValuePercentile(small, 0.8f), 0.8f);
}

TEST(UnbanSound, RemovesEveryEntryWithTheIdAtItsPosition)
{
    struct Case {
        std::vector<std::string> files, ids;
        const char* path;
        std::vector<std::string> filesAfter, idsAfter;
    } cases[] = {
        {{"a", "b", "a"}, {"ia", "ib", "ia2"}, "a", {"b"}, {"ib"}},
        {{"b", "a", "a"}, {"ib"}, "a", {"b"}, {"ib"}},                      // short id list
        {{"a", "b", "a"}, {"ia", "ib"}, "a", {"b"}, {"ib"}},
        {{"a", "b"}, {"ia", "ib"}, "c", {"a", "b"}, {"ia", "ib"}},          // not banned
    };
    // The id list may be shorter than the file list. In the third case the last "a" has no id at
    // its position, so only "ia" goes and "ib" must survive.
    for (const Case& c : cases) {
        Project p;
        p.bannedFiles = c.files;
        p.bannedFileIds = c.ids;
        UnbanSound(p, c.path);
        EXPECT_EQ(p.bannedFiles, c.filesAfter);
        EXPECT_EQ(p.bannedFileIds, c.idsAfter);
    }
}

}  // namespace
