// The UI root's per-frame upkeep without drawing (everything the frame does before the window is
// drawn: folder queue, model upkeep, launches, build pick-up, busy and export watches, library
// results, render duties, close request) on a large session where nothing changes: 2,000 events,
// 20,000 layers, 100 of the events Beds. Target: under 0.3 ms on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "export/bwf_writer.h"
#include "library/weight_measure.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/render_frame_duties.h"
#include "support/imgui_harness.h"
#include "ui/panels/command_dispatch.h"
#include "ui/panels/ui_root.h"

namespace fs = std::filesystem;

namespace {

void BM_UiRootUpkeep2000Events20000Layers100Beds(benchmark::State& state)
{
    zktest::ImGuiHarness gui;  // the GUI clock and mouse state the upkeep reads
    const fs::path dir = fs::temp_directory_path() / "zk_ui_root_bench";
    fs::create_directories(dir);
    const std::string bedFile = (dir / "bed.wav").string();
    std::vector<float> samples(48000, 0.1f);
    WriteBWFStereo(bedFile, samples.data(), samples.data(), 48000, 48000, 0.0, "Bed", nullptr);

    Project& p = activeProject;
    p.events.assign(2000, Event{});
    p.layers.clear();
    for (int i = 0; i < 2000; i++) {
        Event& e = p.events[i];
        e.time = 0.25f * (float)i;
        e.duration = 2.0f;
        if (i % 20 == 0) {
            e.shape = ShapeType_Bed;
            e.pinnedFiles = {bedFile};
        }
    }
    std::vector<int> sounding;  // the events other than Beds carry the ranked layers
    for (int i = 0; i < 2000; i++)
        if (p.events[i].shape != ShapeType_Bed) sounding.push_back(i);
    p.layers.reserve(20000);
    for (int i = 0; i < 19900; i++) {
        const int e = sounding[size_t(i) % sounding.size()];
        Layer l;
        l.eventIdx = e;
        l.filepath = "/snd/layer.wav";
        l.startTime = p.events[e].time;
        l.duration = 1.0f;
        p.layers.push_back(l);
    }
    uiWarmupFrames = 2;
    auto settle = [] {
        for (int i = 0; i < 3; i++) {
            RunFrameIntake();
            RunFrameWatches();
        }
    };
    settle();  // the Beds build their layers and their file's weight is measured once
    if (measureWeights.thread.joinable()) measureWeights.thread.join();
    settle();  // the measured weight comes in; from then on nothing moves
    appState.deferredRebuild.store(0);  // the cache rebuild their first build asks for is not upkeep
    // A job the settling frames launched (the Beds' sound, a cache rebuild) starts once the frame
    // loop has taken the overlay's backdrop (no frame loop here: taken as done) and ends once its
    // worker is done and the GUI clock has passed the overlay's linger: frames move that clock on.
    for (int i = 0; i < 3000 && appState.busyWork.busy.load(); i++) {
        gui.Frame([] {});
        appState.busyWork.backdropRequested = false;
        RunFrameIntake();
        RunFrameWatches();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (appState.busyWork.busy.load() || p.layers.size() != 20000) state.SkipWithError("the session did not settle");
    for (auto _ : state) {
        RunFrameIntake();
        RunFrameWatches();
        RunRenderFrameDuties();
        DispatchCommand(0);  // the dispatcher's per-frame steps, without a command
    }
    state.counters["layers"] = (double)p.layers.size();
    p.events.clear();
    p.layers.clear();
    fs::remove_all(dir);
}
BENCHMARK(BM_UiRootUpkeep2000Events20000Layers100Beds)->Unit(benchmark::kMillisecond);

}  // namespace
