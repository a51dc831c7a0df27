// The sound library's two hot paths.
//
// AnalyzeLibraryFile on a 30 s stereo 48 kHz 24-bit file, next to the bare decode of the same file
// with libsndfile into floats: the analysis (decode, fingerprint, metadata and descriptors) should
// take at most twice the decode. BM_AnalyzeLibraryFile reports the ratio it measured against
// the decode in the same run as the counter "x_decode".
//
// One-signal and four-signal (batch) real FFTs of 2048 points, side by side; the counter
// "s_per_transform" is the time of one signal's transform.
//
// Term scoring of 100,000 library files against three terms on all cores (the candidate ranking
// of a build): target under 10 ms per list.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fft.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "library/sound_descriptors.h"
#include "library/sound_file_reader.h"
#include "synthetic_library.h"

namespace fs = std::filesystem;

namespace {

//-----------------------------------------------------------------------------
// Analysis versus decode
//-----------------------------------------------------------------------------

struct AnalysisFixture {
    fs::path folder;
    std::string path;

    AnalysisFixture()
    {
        std::string tmpl = (fs::temp_directory_path() / "zk-library-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        folder = tmpl;
        path = (folder / "DOORWood_Heavy Slam Stereo 30s.wav").string();
        SF_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.channels = 2;
        info.samplerate = 48000;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file) std::abort();
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
        std::vector<float> block(2 * 4800);
        const long frames = 30L * 48000;
        for (long start = 0; start < frames; start += 4800) {
            for (long i = 0; i < 4800; ++i) {
                const double t = static_cast<double>(start + i) / 48000.0;
                const float envelope = static_cast<float>(std::exp(-3.0 * std::fmod(t, 2.0)));
                const float tone = static_cast<float>(0.4 * std::sin(2 * M_PI * 180 * t) + 0.2 * std::sin(2 * M_PI * 540 * t));
                block[2 * i] = envelope * (tone + noise(rng));
                block[2 * i + 1] = envelope * (0.8f * tone + noise(rng));
            }
            sf_writef_float(file, block.data(), 4800);
        }
        sf_close(file);
    }
    ~AnalysisFixture() { fs::remove_all(folder); }
};

AnalysisFixture& Analysis()
{
    static AnalysisFixture fixture;
    return fixture;
}

// Decodes the whole file into floats, as a player would.
double DecodeAll(const std::string& path, std::vector<float>& buffer)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) std::abort();
    buffer.resize(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, buffer.data(), info.frames);
    sf_close(file);
    return static_cast<double>(got);
}

void BM_DecodeOnly(benchmark::State& state)
{
    const std::string& path = Analysis().path;
    std::vector<float> buffer;
    for (auto _ : state) benchmark::DoNotOptimize(DecodeAll(path, buffer));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

double MedianDecodeSeconds(const std::string& path)
{
    std::vector<float> buffer;
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        DecodeAll(path, buffer);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

constexpr uint64_t kAnalysisDigest = 17109803933978608265ull;

void BM_AnalyzeLibraryFile(benchmark::State& state)
{
    const std::string& path = Analysis().path;
    const double decodeSeconds = MedianDecodeSeconds(path);
    FftScratch scratch;  // one scan worker's scratch, reused as the scan does
    std::vector<double> times;
    uint64_t digest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LibraryFile file;
        benchmark::DoNotOptimize(AnalyzeLibraryFile(path, file, &scratch));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        digest = MeasuresDigest(file);
    }
    std::sort(times.begin(), times.end());
    state.counters["x_decode"] = times[times.size() / 2] / decodeSeconds;
    // The values the analysis has always stored for this file: a faster analysis must keep them.
    if (digest != kAnalysisDigest) state.SkipWithError(("the analysis measured other values: digest " + std::to_string(digest)).c_str());
}
BENCHMARK(BM_AnalyzeLibraryFile)->Unit(benchmark::kMillisecond);

//-----------------------------------------------------------------------------
// Real FFT of 2048 points
//-----------------------------------------------------------------------------

// A plan of size points, or the benchmark skipped with the reason.
bool PlanOrSkip(benchmark::State& state, RealFftPlan& plan, int size)
{
    if (MakeRealFftPlan(plan, size)) return true;
    state.SkipWithError("no FFT plan");
    return false;
}

void RealFftBenchmark(benchmark::State& state, int signals)
{
    constexpr int kSize = 2048;
    RealFftPlan plan;
    if (!PlanOrSkip(state, plan, kSize)) return;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> in[kRealFftBatch];
    std::vector<FftComplex> out[kRealFftBatch];
    const float* inputs[kRealFftBatch];
    FftComplex* outputs[kRealFftBatch];
    for (int s = 0; s < kRealFftBatch; ++s) {
        in[s].resize(kSize);
        for (float& v : in[s]) v = uniform(rng);
        out[s].resize(RealFftBins(kSize));
        inputs[s] = in[s].data();
        outputs[s] = out[s].data();
    }
    for (auto _ : state) {
        if (signals == 1) RealFftForward(plan, inputs[0], outputs[0]);
        else RealFftForwardBatch(plan, inputs, outputs, signals);
        benchmark::DoNotOptimize(outputs[0][1].re);
    }
    const double transforms = static_cast<double>(state.iterations()) * signals;
    state.counters["s_per_transform"] =
        benchmark::Counter(transforms, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RealFft2048Single(benchmark::State& state) { RealFftBenchmark(state, 1); }
void BM_RealFft2048Batch4(benchmark::State& state) { RealFftBenchmark(state, kRealFftBatch); }
BENCHMARK(BM_RealFft2048Single)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealFft2048Batch4)->Unit(benchmark::kMicrosecond);

// Magnitude spectra of sixteen signals of 2048 points in one call: a pass of the library scan's
// one-channel hops, the signals one after another (first argument 0) or each 16 floats past the last
// one's end (16); the spectra one after another (second argument 0), or on cache lines one line
// past 4 KiB apart (1), as the scan lays them out.
void BM_RealFft2048Magnitudes16(benchmark::State& state)
{
    constexpr int kSize = 2048;
    RealFftPlan plan;
    if (!PlanOrSkip(state, plan, kSize)) return;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // One block of consecutive hops, as the scan's decoded block holds them.
    const size_t stride = kSize + static_cast<size_t>(state.range(0));
    std::vector<float> signals(static_cast<size_t>(kRealFftMagnitudeBatch) * stride);
    for (float& v : signals) v = uniform(rng);
    const size_t spectrumStride = state.range(1) ? kSize / 2 + 16 : RealFftBins(kSize);
    std::vector<float> magnitudes(static_cast<size_t>(kRealFftMagnitudeBatch) * spectrumStride + 16);
    float* spectra = magnitudes.data();
    if (state.range(1))
        spectra = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(spectra) + 63) & ~static_cast<uintptr_t>(63));
    const float* inputs[kRealFftMagnitudeBatch];
    float* outputs[kRealFftMagnitudeBatch];
    for (int s = 0; s < kRealFftMagnitudeBatch; ++s) {
        inputs[s] = signals.data() + static_cast<size_t>(s) * stride;
        outputs[s] = spectra + static_cast<size_t>(s) * spectrumStride;
    }
    for (auto _ : state) {
        RealFftMagnitudeBatch(plan, inputs, outputs, kRealFftMagnitudeBatch);
        benchmark::DoNotOptimize(spectra[1]);
    }
    const double transforms = static_cast<double>(state.iterations()) * kRealFftMagnitudeBatch;
    state.counters["s_per_transform"] =
        benchmark::Counter(transforms, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RealFft2048Magnitudes16)->Args({0, 0})->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMicrosecond);

//-----------------------------------------------------------------------------
// Term scoring
//-----------------------------------------------------------------------------

struct ScoringFixture {
    std::vector<LibraryFile> files = MakeSyntheticLibraryFiles(100000);
    std::vector<const LibraryFile*> candidates;

    ScoringFixture()
    {
        for (const LibraryFile& f : files) candidates.push_back(&f);
    }
};

void BM_ScoreTerms100k(benchmark::State& state)
{
    static ScoringFixture fixture;
    const std::vector<SearchTerm> terms = ParseSearchQuery("metal hit distant");
    std::vector<float> scores;
    for (auto _ : state) {
        ScoreCandidates(fixture.candidates, terms, scores);
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixture.candidates.size()));
}
BENCHMARK(BM_ScoreTerms100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
