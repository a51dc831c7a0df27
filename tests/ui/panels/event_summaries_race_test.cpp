// The event list's layer summaries are read each frame while a build swaps the project's layers
// under their lock. Run under ThreadSanitizer (the *Race suites).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_packing.h"
#include "ui/panels/event_summaries.h"

namespace {

TEST(EventSummariesRace, SummariesAreReadWhileABuildSwapsTheLayers)
{
    Project& p = activeProject;
    p.events.assign(4, Event{});
    AppState state;
    LibraryManager manager;
    std::atomic<bool> stop{false};
    std::thread build([&] {
        for (int round = 0; !stop.load(); round++) {
            std::vector<Layer> fresh(size_t(1 + round % 7));
            for (size_t i = 0; i < fresh.size(); i++) fresh[i].eventIdx = int32_t(i % 4);
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            p.layers.swap(fresh);
        }
    });
    for (int frame = 0; frame < 3000; frame++)
        UpdateEventLayerSummaries(state, p.events, p.layers, manager, uint32_t(frame));
    stop.store(true);
    build.join();
    EXPECT_EQ(state.eventLayerCounts.size(), 4u);
    std::lock_guard<std::recursive_mutex> lock(p.layersLock);
    p.layers.clear();
    p.events.clear();
}

// The list asks whether anything its summaries show has changed every frame, while a build's
// post pass packs the tracks again and counts the new layout.
TEST(EventSummariesRace, TheEditCountIsReadWhileABuildRepacksTheTracks)
{
    Project& p = activeProject;
    p.events.assign(2, Event{});
    LibraryManager manager;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread build([&] {
        for (int round = 0; !stop.load(); round++) {
            {
                std::lock_guard<std::recursive_mutex> lock(p.layersLock);
                p.layers.assign(3, Layer{});
                for (size_t i = 0; i < p.layers.size(); i++) {
                    p.layers[i].eventIdx = int32_t(i % 2);
                    p.layers[i].filepath = "/sounds/a.wav";
                    p.layers[i].startTime = 0.25f * float(round % 9 + i);
                    p.layers[i].duration = 1.0f;
                }
            }
            RepackAllTracks(p);
            rounds.fetch_add(1);
        }
    });
    const uint32_t before = LayerEditCount(p, manager);
    uint32_t now = before;
    for (int frame = 0; frame < 3000 || rounds.load() < 2; frame++) now = LayerEditCount(p, manager);
    stop.store(true);
    build.join();
    EXPECT_GE(std::atomic_ref<uint32_t>(p.layoutGeneration).load(), 1u);
    EXPECT_NE(LayerEditCount(p, manager), before);  // a new layout counts as an edit
    std::lock_guard<std::recursive_mutex> lock(p.layersLock);
    p.layers.clear();
    p.events.clear();
    (void)now;
}

}  // namespace
