// Saving and loading a large project: 2,000 events with their curves and 10,000 layers whose
// sources (200 files on disk) are known to the file registry. Target: each under 150 ms on one core.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/text_utils.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/project_loader.h"

namespace fs = std::filesystem;

namespace {

// Builds one project in memory and on disk, which the save and load benchmarks then share. The
// constructor writes the sound files first, because events and layers copy their locations and ids
// from the registry's answers, and then saves the project once. Saving rewrites that same file and
// loading reads it back into a separate project. The save arguments point at the struct's own
// project member, so a copied or moved instance would still point into the old one. The destructor
// removes the folder.
struct BenchProject {
    fs::path folder;
    std::string path;
    Project project;
    ProjectSaveArgs args;

    BenchProject()
    {
        folder = fs::temp_directory_path() / ("zk_project_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder / "sounds");
        path = (folder / "Bench.zkproj").string();
        // The fixed seed repeats the same draws on every run. An added or removed draw shifts all
        // the values after it.
        std::mt19937 rng(2026);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);

        std::vector<FileRef> sounds;
        for (int i = 0; i < 200; i++) {
            const std::string file = (folder / "sounds" / ("sound_" + std::to_string(i) + ".wav")).string();
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the registry is asked about it. The number and the fill letter
            // make the contents differ: file 27 is filled with 'b'.
            std::ofstream(file, std::ios::binary) << "RIFF bench sound " << i << std::string(4096, char('a' + i % 26));
            sounds.push_back(GetSoundAnalysis(GetFileRegistry(), file));
        }
        const char* words[] = {"door", "slam", "wood", "metal", "impact", "whoosh", "servo", "glass", "debris", "rumble"};
        for (int i = 0; i < 2000; i++) {
            Event e;
            // Starts stay in ascending order, at least about 0.7 s apart: event 10 falls between
            // 17 and 18 s.
            e.time = float(i) * 1.7f + unit(rng);
            e.duration = 0.2f + 3.0f * unit(rng);
            e.shape = int(rng() % 7);
            e.locked = rng() % 2;
            e.gain = unit(rng);
            CopyUtf8ToFixed(e.keywords, std::string(words[rng() % 10]) + " " + words[rng() % 10]);
            for (int k = 0; k < 256; k++) {
                e.weight[k] = unit(rng);
                e.intensity[k] = unit(rng);
            }
            if (e.shape == ShapeType_Clip) {
                const FileRef& s = sounds[rng() % sounds.size()];
                e.hasPinnedFile = 1;
                CopyUtf8ToFixed(e.pinnedFile, s.location);
                e.pinnedFileId = s.id;
            }
            project.events.push_back(e);
        }
        for (int i = 0; i < 10000; i++) {
            Layer l;
            const FileRef& s = sounds[rng() % sounds.size()];
            l.name = std::string(words[rng() % 10]) + " " + std::to_string(i);
            l.filepath = s.location;
            l.fileId = s.id;
            // Spreads the layers evenly, five to an event: layers 1, 2001, 4001, 6001 and 8001
            // belong to event 1. The events must already exist, as the start time is taken from
            // them.
            l.eventIdx = i % 2000;
            l.startTime = project.events[size_t(l.eventIdx)].time + unit(rng);
            l.duration = 0.5f + unit(rng);
            l.sourceOffset = unit(rng) * 10.0f;
            l.sourceDuration = l.duration;
            l.weight = unit(rng);
            l.track = int(rng() % 24);
            l.group = int(rng() % 3);
            l.fmt = int(rng() % 2);
            l.layerGain = unit(rng);
            l.hasDeconGain = rng() % 2;
            for (float& g : l.deconGain) g = unit(rng);
            project.layers.push_back(l);
        }
        args.project = &project;
        // Gives the load benchmark a file even when a filter leaves the save benchmark out.
        WriteProjectFile(path, args);
    }
    ~BenchProject()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

BenchProject& Shared()
{
    // Built on the first call, which both benchmarks make ahead of their timed loops, and
    // destroyed at program exit.
    static BenchProject bench;
    return bench;
}

void BM_ProjectSave(benchmark::State& state)
{
    BenchProject& b = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(WriteProjectFile(b.path, b.args));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(b.path)));
}
BENCHMARK(BM_ProjectSave)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ProjectLoad(benchmark::State& state)
{
    BenchProject& b = Shared();
    // Kept outside the loop, so each load is handed the same object and its final destruction is
    // not timed.
    Project project;
    for (auto _ : state) {
        ProjectLoadResult result;
        LoadProjectFile(result, b.path, project);
        if (!result.ok) state.SkipWithError(result.error.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(b.path)));
}
BENCHMARK(BM_ProjectLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
