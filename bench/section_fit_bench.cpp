// Source measurements and section fitting of the build.
//
// FindActiveSections and SourceEnvelope of a 300 s stereo 48 kHz 24-bit file, next to the bare
// libsndfile decode of the same file in the same 8192-frame blocks: each should take at most 1.5
// times the decode (counter "x_decode", measured in the same run), and the heap they hold at
// their peak should not grow with the file (counter "heap_peak_KB").
//
// FitLayerToSound per strategy for a 2 s event on a 10 s source (and on a 2 s source, which
// takes the whole file) with the caches warm: target under 3 ms per fit.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "build/pass_helpers.h"
#include "build/section_fit.h"
#include "build/source_sections.h"
#include "library/library_manager.h"
#include "model/event.h"
#include "render/render_caches.h"

namespace fs = std::filesystem;

// Heap accounting for the peak counters: the bytes in use and their high-water mark.
namespace {
std::atomic<int64_t> heapInUse{0};
std::atomic<int64_t> heapPeak{0};

void* CountedAlloc(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const int64_t now = heapInUse.fetch_add((int64_t)malloc_usable_size(p)) + (int64_t)malloc_usable_size(p);
    int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {}
    return p;
}

void CountedFree(void* p)
{
    if (!p) return;
    heapInUse.fetch_sub((int64_t)malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(size_t size) { return CountedAlloc(size); }
void* operator new[](size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

std::string WriteSource(const fs::path& folder, const char* name, long seconds, int format)
{
    const std::string path = (folder / name).string();
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.channels = 2;
    info.samplerate = 48000;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) std::abort();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> block(2 * 4800);
    const long frames = seconds * 48000;
    for (long start = 0; start < frames; start += 4800) {
        for (long i = 0; i < 4800; ++i) {
            // Hits every 1.7 s that decay over about half a second, over a quiet floor.
            const double t = (double)(start + i) / 48000.0;
            const float envelope = (float)(std::exp(-6.0 * std::fmod(t, 1.7)) + 0.001);
            block[2 * i] = envelope * noise(rng);
            block[2 * i + 1] = envelope * noise(rng);
        }
        sf_writef_float(file, block.data(), 4800);
    }
    sf_close(file);
    return path;
}

struct SourceFixture {
    fs::path folder;
    std::string long300, short30, fitSource, fitShort;

    SourceFixture()
    {
        std::string tmpl = (fs::temp_directory_path() / "zk-section-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        folder = tmpl;
        long300 = WriteSource(folder, "long300.wav", 300, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        short30 = WriteSource(folder, "short30.wav", 30, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        fitSource = WriteSource(folder, "fit10.wav", 10, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        fitShort = WriteSource(folder, "fit2.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }
    ~SourceFixture() { fs::remove_all(folder); }
};

SourceFixture& Sources()
{
    static SourceFixture fixture;
    return fixture;
}

// Decodes the file to floats in 8192-frame blocks and does nothing with them.
double DecodeInBlocks(const std::string& path)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) std::abort();
    std::vector<float> block((size_t)8192 * info.channels);
    double sum = 0.0;
    sf_count_t got;
    while ((got = sf_readf_float(file, block.data(), 8192)) > 0) sum += block[0];
    sf_close(file);
    return sum;
}

void BM_DecodeInBlocks(benchmark::State& state)
{
    const std::string& path = Sources().long300;
    for (auto _ : state) benchmark::DoNotOptimize(DecodeInBlocks(path));
}
BENCHMARK(BM_DecodeInBlocks)->Unit(benchmark::kMillisecond);

// state.range(0): 0 the 300 s file, 1 the 30 s file (for the heap comparison). Each iteration
// also times one bare decode of the file just before the measurement, so that the ratio compares
// runs made under the same machine load.
template <typename Measure>
void MeasureAgainstDecode(benchmark::State& state, Measure measure)
{
    const std::string& path = state.range(0) == 0 ? Sources().long300 : Sources().short30;
    std::vector<double> ratios;
    int64_t heapPeakBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearRenderCaches();
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DecodeInBlocks(path));
        const double decodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int64_t before = heapInUse.load();
        heapPeak.store(before);
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        measure(path);
        ratios.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         decodeSeconds);
        heapPeakBytes = std::max(heapPeakBytes, heapPeak.load() - before);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["x_decode"] = ratios[ratios.size() / 2];
    state.counters["heap_peak_KB"] = (double)heapPeakBytes / 1024.0;
}

void BM_FindActiveSections(benchmark::State& state)
{
    MeasureAgainstDecode(state, [](const std::string& path) {
        benchmark::DoNotOptimize(FindActiveSections(path, 300.0f, 0.05f).size());
    });
}
BENCHMARK(BM_FindActiveSections)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SourceEnvelope(benchmark::State& state)
{
    MeasureAgainstDecode(state, [](const std::string& path) {
        benchmark::DoNotOptimize(SourceEnvelope(path, 20).size());
    });
}
BENCHMARK(BM_SourceEnvelope)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// state.range(0): the shape whose strategy runs (Spot picks a section, Bloom matches the
// envelope, Fill takes a random stretch); with range(1) set the source is as long as the event
// (2 s), which takes the whole file.
void BM_FitLayerToSound(benchmark::State& state)
{
    const int shape = (int)state.range(0);
    const float want = 2.0f;
    LibraryFile file;
    file.path = state.range(1) ? Sources().fitShort : Sources().fitSource;
    file.duration = state.range(1) ? 2.0f : 10.0f;
    float curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = std::sin((float)M_PI * (float)i / 255.0f);
    const std::vector<UsedSection> used = {{file.path, 1.7f, 0.5f, 0.0f, 0}};
    uint32_t seed = 1;
    SectionFit fit;
    ClearRenderCaches();
    FitLayerToSound(fit, file, want, shape, seed, curve, 1.0f, 0.5f, &used, nullptr);  // warm the caches
    for (auto _ : state) {
        FitLayerToSound(fit, file, want, shape, seed, curve, 1.0f, 0.5f, &used, nullptr);
        benchmark::DoNotOptimize(fit.sourceOffset);
    }
}
BENCHMARK(BM_FitLayerToSound)
    ->ArgNames({"shape", "whole"})
    ->Args({ShapeType_Spot, 0})
    ->Args({ShapeType_Scatter, 0})
    ->Args({ShapeType_Bloom, 0})
    ->Args({ShapeType_Fill, 0})
    ->Args({ShapeType_Spot, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
