// One variation take of 8 events x 10 layers over 10 s of stereo: the render of the take's layers
// into the private engine, and the take writer (offline mix, level, 24-bit file with BEXT and
// iXML), timed apart. The rebuild of the events depends on the user's library and is not timed.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "model/event.h"
#include "model/layer.h"
#include "presets/variation_take_writer.h"
#include "render/cache_integrity.h"

namespace fs = std::filesystem;

namespace {

struct TakeFixture {
    fs::path folder;
    std::vector<Layer> layers;
    std::vector<Event> events;
    std::vector<float> gains;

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
