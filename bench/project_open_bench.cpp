// Opening a film of 5,000 events and 50,000 layers as the window does: the file is read on a
// worker while the UI thread polls once a frame, then made the open project at a frame's start.
// Reports the longest single UI-thread step of the open (largest_ui_ms, the target is under
// 100 ms) beside the whole read (open_s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "model/app_state.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "model/project_file.h"
#include "render/render_job.h"
#include "session/project_commands.h"
#include "session/project_open.h"

namespace fs = std::filesystem;

namespace {

struct FilmFile {
    fs::path folder;
    std::string path;
    FilmFile()
    {
        folder = fs::temp_directory_path() / ("zk_open_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        path = (folder / "Film.zkproj").string();
        std::vector<std::string> sounds;
        for (int i = 0; i < 4; i++) sounds.push_back((folder / ("s" + std::to_string(i) + ".wav")).string());
        Project p;
        p.events.resize(5000);
        for (size_t i = 0; i < p.events.size(); i++) p.events[i].time = float(i) * 1.2f;
        for (int i = 0; i < 50000; i++) {
            Layer l;
            l.name = "hit " + std::to_string(i);
            l.filepath = sounds[size_t(i) % sounds.size()];
            l.eventIdx = i % 5000;
            l.startTime = p.events[size_t(l.eventIdx)].time;
            l.duration = l.sourceDuration = 0.1f;
            p.layers.push_back(l);
        }
        p.totalDuration = 6005.0f;
        ProjectSaveArgs args;
        args.project = &p;
        WriteProjectFile(path, args);
    }
    ~FilmFile()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_ProjectOpenLargestUiStep(benchmark::State& state)
{
    static FilmFile film;
    double largest = 0, openSeconds = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        const auto start = Clock::now();
        StartProjectOpen(film.path, std::string(), true);
        largest = std::max(largest, ms(start, Clock::now()));
        for (;;) {
            const auto t0 = Clock::now();
            const bool taken = TakeFinishedProjectOpen();
            largest = std::max(largest, ms(t0, Clock::now()));
            if (taken) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the rest of a frame
        }
        openSeconds = ms(start, Clock::now()) / 1000.0;
        if (activeProject.layers.size() != 50000) state.SkipWithError("the film did not open whole");
        // The load render the open starts is not part of it.
        state.PauseTiming();
        CancelRenderJob(appState, false);
        state.ResumeTiming();
    }
    state.counters["largest_ui_ms"] = largest;
    state.counters["open_s"] = openSeconds;
}
BENCHMARK(BM_ProjectOpenLargestUiStep)->Unit(benchmark::kMillisecond)->Iterations(1);  // one open: the load render it starts holds the next back

}  // namespace
