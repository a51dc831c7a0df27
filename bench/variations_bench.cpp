// One variation take of 8 events x 10 layers over 10 s of stereo, split as the export runs it: the
// rebuild of the events with the take's seed (against a library of the take's ten sources), the
// render of the take's layers into the private engine, and the take writer (offline mix, level,
// 24-bit file with BEXT and iXML). Render and write share one fixed set of 80 clip layers, so the
// figures stay comparable from run to run; the render is timed warm (every further take finds
// its sources read and measured) and cold (the first take reads and measures them).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "library/library_manager.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "presets/variation_take_writer.h"
#include "presets/variations_export.h"
#include "render/cache_integrity.h"
#include "render/render_caches.h"
#include "synthetic_library.h"

namespace fs = std::filesystem;

namespace {

struct TakeFixture {
    fs::path folder;
    std::vector<Layer> layers;
    std::vector<Event> events;
    std::vector<float> gains;
    std::vector<SoundLibrary> libraries;

    TakeFixture()
    {
        std::string tmpl = (fs::temp_directory_path() / "zk-variations-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        folder = tmpl;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        std::vector<std::string> sources;
        for (int f = 0; f < 10; f++) {
            const std::string path = (folder / ("src" + std::to_string(f) + ".wav")).string();
            SF_INFO info;
            std::memset(&info, 0, sizeof info);
            info.channels = 2;
            info.samplerate = 48000;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            std::vector<float> samples(48000 * 10 * 2);
            for (float& s : samples) s = d(rng);
            SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
            if (!file) std::abort();
            sf_writef_float(file, samples.data(), 48000 * 10);
            sf_close(file);
            sources.push_back(path);
        }
        // The library the rebuild draws from: records spread like a real collection, every one a
        // ten-second stereo file of the take.
        SoundLibrary library;
        library.name = "Bench";
        library.folder = folder.string();
        library.files = MakeSyntheticLibraryFiles(2000);
        for (size_t i = 0; i < library.files.size(); i++) {
            LibraryFile& file = library.files[i];
            file.path = sources[i % sources.size()];
            file.duration = 10.0f;
            file.channels = 2;
            file.sampleRate = 48000.0f;
        }
        libraries.push_back(std::move(library));
        for (int e = 0; e < 8; e++) {
            Event event;
            event.time = 0.0f;
            event.duration = 10.0f;
            events.push_back(event);
            gains.push_back(1.0f);
            for (int k = 0; k < 10; k++) {
                Layer layer;
                layer.eventIdx = e;
                layer.filepath = sources[size_t(k)];
                layer.startTime = 0.0f;
                layer.duration = 10.0f;
                layer.sourceDuration = 10.0f;
                layer.fmt = 1;
                layer.weight = 0.5f;
                layers.push_back(layer);
            }
        }
    }
    ~TakeFixture()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

TakeFixture& Fixture()
{
    static TakeFixture fixture;
    return fixture;
}

void RenderTake(MixEngine& engine)
{
    TakeFixture& f = Fixture();
    for (int e = 0; e < 8; e++) RerenderEventVoices(engine, e, f.layers, 48000, f.gains, f.events, 0, 0);
    engine.voicesReady.store(1);
}

// Eight 10 s Fill events of ten layers each, built again with a new seed per take.
void BM_VariationTakeRebuild8x10(benchmark::State& state)
{
    TakeFixture& f = Fixture();
    Project project;
    InitDefaultBuses(project.trackLayout);
    project.totalDuration = 12.0f;
    std::vector<int32_t> valid;
    std::set<int32_t> events;
    const char* keywords[] = {"metal hit", "door slam", "glass break", "wind gust"};
    for (int e = 0; e < 8; e++) {
        Event event;
        event.time = 1.0f;
        event.duration = 10.0f;
        event.shape = ShapeType_Fill;
        event.fillLayers = 10;
        event.spread = 0.5f;
        event.weightCenter = 0.5f;
        for (int k = 0; k < kCurvePoints; k++) {
            event.weight[k] = 0.5f;
            event.intensity[k] = 0.7f;
        }
        std::snprintf(event.keywords, sizeof event.keywords, "%s", keywords[e % 4]);
        project.events.push_back(event);
        valid.push_back(e);
        events.insert(e);
    }
    size_t layers = 0;
    int32_t take = 0;
    for (auto _ : state) {
        const std::vector<Layer> built = RebuildVariationTakeLayers(project, f.libraries, valid, events, take++);
        layers += built.size();
    }
    state.counters["layers"] = double(layers) / double(state.iterations());
}
BENCHMARK(BM_VariationTakeRebuild8x10)->Unit(benchmark::kMillisecond);

void BM_VariationTakeRender8x10(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<MixEngine>();
        PrepareEngineForRender(*engine, 48000, 256);
        state.ResumeTiming();
        RenderTake(*engine);
    }
}
BENCHMARK(BM_VariationTakeRender8x10)->Unit(benchmark::kMillisecond);

void BM_VariationTakeRender8x10Cold(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        EmptySourceCache();
        auto engine = std::make_unique<MixEngine>();
        PrepareEngineForRender(*engine, 48000, 256);
        state.ResumeTiming();
        RenderTake(*engine);
    }
}
BENCHMARK(BM_VariationTakeRender8x10Cold)->Unit(benchmark::kMillisecond);

void BM_VariationTakeWrite10sStereo(benchmark::State& state)
{
    auto engine = std::make_unique<MixEngine>();
    PrepareEngineForRender(*engine, 48000, 256);
    RenderTake(*engine);
    const std::set<int32_t> events = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::string path = (Fixture().folder / "take.wav").string();
    for (auto _ : state)
        WriteVariationFile(*engine, events, path, 2, 24, false, nullptr, -1.0f, true, "Zelkora variation", "<BWFXML/>");
}
BENCHMARK(BM_VariationTakeWrite10sStereo)->Unit(benchmark::kMillisecond);

}  // namespace
