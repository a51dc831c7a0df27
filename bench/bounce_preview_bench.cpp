// Bounce to Clip of 20 events over 60 s (it blocks the interface: target under 500 ms) and the
// recipe preview of a 10 s recipe on a 2,000-file library (target under 150 ms).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/paths.h"
#include "audio/mix_engine.h"
#include "build/build_pass.h"
#include "build/single_event_builds.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/event_preset.h"
#include "session/bounce_to_clip.h"
#include "render/cache_integrity.h"
#include "presets/recipe_preview.h"
#include "synthetic_library.h"

namespace fs = std::filesystem;

namespace {

// A home of the benchmark's own: the bounce and the ledger write below it.
const fs::path& BenchHome()
{
    // The initialiser runs once, at the first call, and the variables stay set for the rest of the
    // process. Both benchmarks call this before touching the project or library, so that paths
    // derived from the environment land in the temporary folder.
    static const fs::path home = [] {
        const fs::path p = fs::temp_directory_path() / ("zk_bench_bounce_" + std::to_string(::getpid()));
        fs::create_directories(p);
        ::setenv("HOME", p.c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (p / "Documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
        return p;
    }();
    return home;
}

// Writes a 16-bit, 48 kHz sine with the same signal in each channel and returns the path for use
// in an expression. The envelope falls to 1/e every 2 s, so a 4 s tone starts at 0.4 and ends near
// 0.054.
std::string WriteTone(const std::string& path, double seconds, double hz, int channels)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = 48000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const long frames = long(seconds * 48000);
    std::vector<float> buf(size_t(frames) * size_t(channels));
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            buf[size_t(i * channels + c)] = float(0.4 * std::sin(2 * M_PI * hz * double(i) / 48000.0) * std::exp(-double(i) / 96000.0));
    sf_writef_float(f, buf.data(), frames);
    sf_close(f);
    return path;
}

// Works on the global project and mix engine, so it first empties the project of whatever an
// earlier benchmark left.
void BM_BounceSelectedEvents(benchmark::State& state)
{
    const fs::path home = BenchHome();
    const fs::path sounds = home / "sounds";
    fs::create_directories(sounds);
    Project& p = activeProject;
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        p.layers.clear();
    }
    p.events.clear();
    p.totalDuration = 70;
    for (int i = 0; i < 20; ++i) {
        const std::string file = WriteTone((sounds / ("tone" + std::to_string(i) + ".wav")).string(), 4.0, 110.0 * (1 + i % 7), 2);
        // The rest of the loop body goes by the index returned here. The pinned file has to be in
        // place before BuildClipEvent builds the event from it.
        const int32_t k = AddEvent(p, 3.0f * float(i), ShapeType_Clip, 0.3f);
        std::snprintf(p.events[size_t(k)].pinnedFile, sizeof p.events[size_t(k)].pinnedFile, "%s", file.c_str());
        p.events[size_t(k)].hasPinnedFile = 1;
        BuildClipEvent(p, k);
    }
    p.hasBuiltSound = 1;
    liveMixEngine.sampleRate = 48000;
    RebuildRenderCacheOf(liveMixEngine, p, 48000, false, nullptr);
    // Drops the history of the setup, leaving the bounce as the step that Undo takes back inside
    // the loop.
    ClearUndoHistory();
    for (auto _ : state) {
        appState.selection.clear();
        // The selection is made anew for each pass, because the bounce replaces the events it
        // referred to.
        for (int i = 0; i < 20; ++i) appState.selection.insert(i);
        BounceSelectedEvents();
        state.PauseTiming();
        // A successful bounce turns the 20 events into one. Undo then brings them back, the cache
        // is rendered again and the bounced files are deleted, all untimed, so each pass starts
        // from the same state.
        if (p.events.size() != 1) state.SkipWithError("the bounce did not happen");
        Undo();
        RebuildRenderCacheOf(liveMixEngine, p, 48000, false, nullptr);
        fs::remove_all(BouncesFolder());
        state.ResumeTiming();
    }
    state.counters["events"] = 20;
    // A constant worked out by hand: the last event starts at 57 s and its tone lasts 4 s. Change
    // it together with the spacing or the tone length.
    state.counters["seconds bounced"] = 61;
}
BENCHMARK(BM_BounceSelectedEvents)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RenderRecipePreview(benchmark::State& state)
{
    const fs::path home = BenchHome();
    const fs::path sounds = home / "library";
    fs::create_directories(sounds);
    std::vector<std::string> real;
    for (int i = 0; i < 16; ++i)
        real.push_back(WriteTone((sounds / ("src" + std::to_string(i) + ".wav")).string(), 2.0 + i % 5, 90.0 * (1 + i), 1 + i % 2));
    SoundLibrary library;
    library.name = "Bench";
    library.folder = sounds.string();
    library.files = MakeSyntheticLibraryFiles(2000);
    for (size_t i = 0; i < library.files.size(); ++i) {
        LibraryFile& f = library.files[i];
        // The 2,000 records share 16 real files, and the duration and channels below must repeat
        // the formulas used to write them. Record 17 points to file 1, which has 3 s and 2
        // channels.
        f.path = real[i % real.size()];
        f.duration = 2.0f + float(i % 16 % 5);
        f.channels = 1 + int(i % 16 % 2);
        f.sampleRate = 48000.0f;
    }
    libraryManager.libraries = {library};
    EventPreset recipe;
    std::snprintf(recipe.name, sizeof recipe.name, "Bench Fill");
    std::snprintf(recipe.keywords, sizeof recipe.keywords, "metal hit");
    recipe.shape = ShapeType_Fill;
    recipe.duration = 10.0f;
    recipe.fillLayers = 4;
    recipe.intensityMode = 2;
    // Flat curves keep weight and intensity constant over the whole recipe.
    for (int k = 0; k < 256; ++k) {
        recipe.weight[k] = 0.5f;
        recipe.intensity[k] = 0.7f;
    }
    recipe.path = (home / "Recipes" / "Bench Fill.json").string();
    // Rendered once outside the timing, just to learn the preview's length for the counter.
    const size_t frames = RenderRecipePreviewSamples(recipe).size();
    for (auto _ : state)
        if (!RenderRecipePreview(recipe)) state.SkipWithError("no preview written");
    state.counters["preview seconds"] = double(frames) / 48000.0;
}
BENCHMARK(BM_RenderRecipePreview)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
