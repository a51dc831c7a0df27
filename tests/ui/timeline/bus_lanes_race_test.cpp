// The bus lanes draw each block's waveform from its voice while a render worker replaces the voice
// list (freeing the old voices) and links new voices into it. Run under ThreadSanitizer (the *Race
// suites); a plain build crashed here too before the drawing copied the voices under the mutex.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_packing.h"
#include "render/cache_integrity.h"
#include "timeline_fixture.h"
#include "ui/timeline/bus_lanes.h"

namespace {

class BusLanesRace : public TimelineTest {};

// The blocks the last frame drew.
int BlocksDrawn(const Project& p)
{
    int drawn = 0;
    for (int i = 0; i < int(p.layers.size()); ++i) {
        float x0, y0, x1, y1;
        drawn += LastBlockRect(i, x0, y0, x1, y1) ? 1 : 0;
    }
    return drawn;
}

TEST_F(BusLanesRace, BlocksAreDrawnWhileAWorkerReplacesAndLinksVoices)
{
    zktest::BuildTimelineFixtureProject(14, 120, 30.0f);
    Project& p = activeProject;
    // The worker renders a project of its own with the same events and layers: placeholder layers
    // render without files, and the voices' curves point into the worker's own events.
    auto worker = std::make_unique<Project>();
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        for (Layer& l : p.layers) {
            l.auxFlag1 = 1;
            l.duration = 0.5f;
        }
        worker->events = p.events;
        worker->layers = p.layers;
    }
    worker->normalizeLUFS = 0;
    p.hasBuiltSound = 1;
    appState.busyWork.buildRunning = true;

    std::atomic<bool> stop{false};
    std::atomic<int> rebuilds{0};
    std::thread render([&] {
        while (!stop.load()) {
            RebuildRenderCacheOf(liveMixEngine, *worker, 48000, false, nullptr);
            rebuilds.fetch_add(1);
        }
    });
    // Busy frames dim blocks whose voice is not rendered yet; idle frames draw every waveform.
    for (int frame = 0; frame < 200 || rebuilds.load() < 3; ++frame) {
        appState.busyWork.busy.store(frame % 2 == 0);
        Frames();
    }
    stop.store(true);
    render.join();

    // Once the worker is done, a frame draws every visible block of the last list.
    appState.busyWork.busy.store(false);
    Frames();
    EXPECT_GT(BlocksDrawn(p), 0);
    EXPECT_EQ(liveMixEngine.voices.size(), p.layers.size());

    appState.busyWork.buildRunning = false;
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    liveMixEngine.voices.clear();
}

// A build packs the lanes again on its worker (under the layers lock) while each frame lays the bus
// lanes out from the lane counts.
TEST_F(BusLanesRace, LanesAreLaidOutWhileABuildPacksThemAgain)
{
    zktest::BuildTimelineFixtureProject(14, 120, 30.0f);
    Project& p = activeProject;
    std::atomic<bool> stop{false};
    std::atomic<int> packs{0};
    std::thread build([&] {
        while (!stop.load()) {
            RepackAllTracks(p);
            packs.fetch_add(1);
        }
    });
    for (int frame = 0; frame < 100 || packs.load() < 20; ++frame) Frames();
    stop.store(true);
    build.join();

    // A frame after the build lays out the counts the packing left.
    Frames();
    for (int32_t b = 0; b < std::clamp(p.trackLayout.busCount, 0, int32_t(kMaxBusses)); ++b)
        EXPECT_EQ(BusLaneCount(b), std::max(1, p.trackLayout.busses[b].laneCount)) << "bus " << b;
}

// A build swaps the layers it rendered into the project under the layers lock while frames draw:
// a frame that did not get the lock reads nothing of the layers, not even their count.
TEST_F(BusLanesRace, BlocksAreDrawnWhileABuildSwapsInItsLayers)
{
    zktest::BuildTimelineFixtureProject(14, 120, 30.0f);
    Project& p = activeProject;
    std::vector<Layer> rendered;
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        rendered = p.layers;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread build([&] {
        while (!stop.load()) {
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            p.layers.swap(rendered);
            swaps.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int frame = 0; frame < 100 || swaps.load() < 50; ++frame) Frames();
    stop.store(true);
    build.join();

    Frames();
    EXPECT_GT(BlocksDrawn(p), 0);
}

// A render of the live project counts the lanes again on its worker while each frame lays them out.
TEST_F(BusLanesRace, LanesAreLaidOutWhileARenderCountsThem)
{
    zktest::BuildTimelineFixtureProject(14, 120, 30.0f);
    Project& p = activeProject;
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        for (Layer& l : p.layers) {
            l.auxFlag1 = 1;  // placeholders render without files
            l.duration = 0.5f;
        }
    }
    p.normalizeLUFS = 0;
    appState.busyWork.buildRunning = true;
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::thread render([&] {
        while (!stop.load()) {
            RebuildRenderCacheOf(liveMixEngine, p, 48000, false, nullptr);
            renders.fetch_add(1);
        }
    });
    for (int frame = 0; frame < 100 || renders.load() < 3; ++frame) {
        appState.busyWork.busy.store(frame % 2 == 0);
        Frames();
    }
    stop.store(true);
    render.join();
    appState.busyWork.busy.store(false);
    Frames();
    EXPECT_EQ(liveMixEngine.voices.size(), p.layers.size());

    appState.busyWork.buildRunning = false;
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    liveMixEngine.voices.clear();
}

}  // namespace
