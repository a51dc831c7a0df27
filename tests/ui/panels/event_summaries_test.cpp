// The event list's per-event layer summaries and the unban of a sound.
#include <gtest/gtest.h>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/event_summaries.h"
#include "ui/timeline/library_percentile.h"

namespace {

Layer MakeLayer(int32_t event, float weight, float srcW = -1.0f, bool muted = false)
{
    Layer l;
    l.eventIdx = event;
    l.weight = weight;
    l.srcW = srcW;
    l.muted = muted ? 1 : 0;
    return l;
}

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
    for (float w : {0.6f, 0.3f, 0.1f, 0.5f, 0.2f, 0.4f}) layers.push_back(MakeLayer(0, w));
    layers.push_back(MakeLayer(1, 0.9f, -1.0f, true));  // muted: counted, no value
    layers.push_back(MakeLayer(2, 0.7f));
    layers.push_back(MakeLayer(2, 0.2f));
    layers.push_back(MakeLayer(7, 0.5f));   // no such event
    layers.push_back(MakeLayer(-1, 0.5f));
    UpdateEventLayerSummaries(state, events, layers, manager, 0);

    EXPECT_EQ(state.eventListOrder, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(state.eventLayerCounts, (std::vector<int32_t>{6, 1, 2}));
    EXPECT_EQ(state.eventWeightQuantileCounts, (std::vector<int32_t>{5, 0, 2}));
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
    layers[0].weight = 0.8f;
    UpdateEventLayerSummaries(state, events, layers, manager, 4);
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[0][0], 0.3f);  // same key: kept
    UpdateEventLayerSummaries(state, events, layers, manager, 5);
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[0][0], 0.8f);
    events[0].time = 2.0f;
    events.push_back(events[0]);
    events[1].time = 1.0f;
    UpdateEventLayerSummaries(state, events, layers, manager, 5);
    EXPECT_EQ(state.eventListOrder, (std::vector<int32_t>{1, 0}));
}

TEST(EventLayerSummaries, SourceWeightsAreRankedAmongTheEnabledLibraries)
{
    AppState state;
    LibraryManager manager;
    SoundLibrary lib;
    for (int i = 0; i < 41; i++) {
        LibraryFile f;
        f.weight = float(i) / 40.0f;
        lib.files.push_back(f);
    }
    manager.libraries.push_back(lib);
    SoundLibrary off = lib;
    off.enabled = false;
    manager.libraries.push_back(off);
    manager.weightCacheDirty = true;
    EXPECT_FLOAT_EQ(LibraryValuePercentile(manager, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(LibraryValuePercentile(manager, -0.2f), -0.2f);
    const std::vector<Event> events = EventsAt({0.0f});
    UpdateEventLayerSummaries(state, events, {MakeLayer(0, 0.9f, 0.25f)}, manager, 0);
    EXPECT_FLOAT_EQ(state.eventWeightQuantiles[0][0], 0.25f);  // 10 of 41 below 0.25 -> 10/40

    LibraryManager small;  // fewer than 32 weights: the value itself
    small.libraries.push_back(SoundLibrary{});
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
