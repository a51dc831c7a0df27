// The event list's layer summaries are read each frame while a build swaps the project's layers
// under their lock. Run under ThreadSanitizer (the *Race suites).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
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

}  // namespace
