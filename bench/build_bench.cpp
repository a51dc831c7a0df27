// Candidate ranking of a build: 50,000 library files ranked for one layer against three terms.
// Cold (the term scores computed on all cores first) the target is under 15 ms, warm (term scores
// from the project's cache, as every further layer of the event gets them) under 6 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "build/candidate_ranking.h"
#include "library/search_query.h"
#include "model/event.h"
#include "model/project.h"
#include "synthetic_library.h"

namespace {

struct RankingFixture {
    std::vector<LibraryFile> files = MakeSyntheticLibraryFiles(50000);
    std::vector<const LibraryFile*> candidates;
    Project project;
    const std::vector<SearchTerm> terms = ParseSearchQuery("metal hit distant");
    const float occupied[5] = {0.8f, 0.5f, 0.2f, 0.1f, 0.0f};

    RankingFixture()
    {
        for (const LibraryFile& f : files) candidates.push_back(&f);
        SoundLibrary library;
        library.name = "Bench";
        library.files = files;
        BuildDescriptorQuantiles({library});
    }

    void Rank(std::vector<RankedCandidate>& out)
    {
        RankCandidates(project, out, candidates, 0.4f, 1.5f, ShapeType_Spot, terms, 32, 0.7f, occupied, 0.5f, 1);
    }
};

RankingFixture& Fixture()
{
    static RankingFixture fixture;
    return fixture;
}

void BM_RankCandidatesCold(benchmark::State& state)
{
    RankingFixture& fixture = Fixture();
    std::vector<RankedCandidate> out;
    for (auto _ : state) {
        fixture.project.termScoresValid = 0;  // a new query: the term scores are computed again
        fixture.Rank(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixture.candidates.size()));
}
BENCHMARK(BM_RankCandidatesCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RankCandidatesWarm(benchmark::State& state)
{
    RankingFixture& fixture = Fixture();
    std::vector<RankedCandidate> out;
    fixture.Rank(out);
    for (auto _ : state) {
        fixture.Rank(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixture.candidates.size()));
}
BENCHMARK(BM_RankCandidatesWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

//-----------------------------------------------------------------------------
// The build pass over a project of 200 events (Spot, Alloy, Clip and Bed) and 10,000 library
// records whose paths are hard links to a few hundred sound files, so every per-path cache sees
// 10,000 paths. Target: under 3 s on 8 cores. Reported beside the time: rankings and sound-file
// opens per built layer, and the peak resident size.
//-----------------------------------------------------------------------------

#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/json_writer.h"
#include "model/busy_work.h"
#include "build/build_pass.h"
#include "model/layer_json.h"
#include "model/event_intervals.h"
#include "library/library_manager.h"
#include "model/project.h"
#include "render/build_job.h"

namespace {

std::atomic<uint64_t> soundFileOpens{0};
std::atomic<uint64_t> rankingCalls{0};

}  // namespace

// Every libsndfile open and every ranking of the benchmark binary passes through these (the link
// wraps both symbols for zk_bench only).
extern "C" SNDFILE* __real_sf_open(const char* path, int mode, SF_INFO* info);
extern "C" SNDFILE* __wrap_sf_open(const char* path, int mode, SF_INFO* info)
{
    soundFileOpens.fetch_add(1, std::memory_order_relaxed);
    return __real_sf_open(path, mode, info);
}
#define ZK_RANK_SYMBOL _Z14RankCandidatesR7ProjectRSt6vectorI15RankedCandidateSaIS2_EERKS1_IPK11LibraryFileSaIS8_EEffiRKS1_I10SearchTermSaISD_EEifPKffi
#define ZK_CAT2(a, b) a##b
#define ZK_CAT(a, b) ZK_CAT2(a, b)
extern "C" void ZK_CAT(__real_, ZK_RANK_SYMBOL)(Project&, std::vector<RankedCandidate>&,
                                                  const std::vector<const LibraryFile*>&, float, float, int,
                                                  const std::vector<SearchTerm>&, int, float, const float*, float, int);
extern "C" void ZK_CAT(__wrap_, ZK_RANK_SYMBOL)(Project& project, std::vector<RankedCandidate>& out,
                                                  const std::vector<const LibraryFile*>& candidates, float weight,
                                                  float duration, int shape, const std::vector<SearchTerm>& terms,
                                                  int maxCount, float intensity, const float* bands, float feature,
                                                  int layerCount)
{
    rankingCalls.fetch_add(1, std::memory_order_relaxed);
    ZK_CAT(__real_, ZK_RANK_SYMBOL)(project, out, candidates, weight, duration, shape, terms, maxCount, intensity,
                                    bands, feature, layerCount);
}

namespace {

constexpr int kSoundFiles = 300;
constexpr int kLibraryRecords = 10000;
constexpr int kEvents = 200;

struct BuildPassFixture {
    std::filesystem::path root;
    std::vector<SoundLibrary> libraries;
    std::vector<std::string> links;

    BuildPassFixture()
    {
        root = std::filesystem::temp_directory_path() / ("zk_build_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "files");
        std::filesystem::create_directories(root / "links");
        std::vector<float> seconds(kSoundFiles);
        for (int i = 0; i < kSoundFiles; ++i) {
            const int rate = 24000;
            const int channels = 1 + i % 2;
            seconds[i] = 0.3f + (float)(i % 23) * 0.17f;
            const long frames = (long)(seconds[i] * (float)rate);
            SF_INFO info{};
            info.samplerate = rate;
            info.channels = channels;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            const std::string path = (root / "files" / ("s" + std::to_string(i) + ".wav")).string();
            SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
            std::vector<float> buffer((size_t)frames * channels);
            uint32_t noise = 17u + (uint32_t)i;
            for (long n = 0; n < frames; ++n) {
                // Bursts of noise under a decaying envelope: sections, onsets and tails to find.
                const float t = (float)n / (float)rate;
                const float env = std::exp(-3.0f * std::fmod(t, 0.9f)) * (std::fmod(t, 0.9f) < 0.6f ? 1.0f : 0.0f);
                noise = noise * 1103515245u + 12345u;
                const float v = env * ((float)(noise >> 16) / 32768.0f - 1.0f) * 0.4f;
                for (int c = 0; c < channels; ++c) buffer[(size_t)n * channels + c] = v;
            }
            sf_writef_float(f, buffer.data(), frames);
            sf_close(f);
        }
        SoundLibrary library;
        library.name = "Bench";
        library.folder = (root / "links").string();
        library.files = MakeSyntheticLibraryFiles(kLibraryRecords);
        for (int i = 0; i < kLibraryRecords; ++i) {
            LibraryFile& f = library.files[i];
            const int source = i % kSoundFiles;
            const std::filesystem::path link = root / "links" / (f.name + "_" + std::to_string(i) + ".wav");
            std::filesystem::create_hard_link(root / "files" / ("s" + std::to_string(source) + ".wav"), link);
            f.path = link.string();
            f.duration = seconds[source];
            f.channels = 1 + source % 2;
            links.push_back(f.path);
        }
        libraries.push_back(std::move(library));
    }
    ~BuildPassFixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void AddEvents(Project& project, int count = kEvents) const
    {
        project.totalDuration = 1.0f + (float)count * 1.1f + 3.0f;
        const char* keywords[] = {"metal hit", "door slam", "glass break", "wind gust"};
        for (int i = 0; i < count; ++i) {
            Event e;
            e.time = 1.0f + (float)i * 1.1f;
            e.duration = 0.6f + (float)(i % 5) * 0.4f;
            e.spread = 0.4f;
            const float w = 0.15f + 0.7f * (float)((i * 7) % 10) / 10.0f;
            e.weightCenter = w;
            for (int k = 0; k < kCurvePoints; ++k) {
                const float x = (float)k / 255.0f;
                e.weight[k] = w + 0.2f * (x - 0.5f);
                e.intensity[k] = 0.3f + 0.7f * std::sin(3.14159f * x);
            }
            std::snprintf(e.keywords, sizeof(e.keywords), "%s", keywords[i % 4]);
            switch (i % 4) {
            case 0: e.shape = ShapeType_Spot; break;
            case 1:
                e.shape = i % 8 == 1 ? ShapeType_Bloom : ShapeType_Spot;
                e.alloy = 1;
                break;
            case 2:
                e.shape = ShapeType_Clip;
                std::snprintf(e.pinnedFile, sizeof(e.pinnedFile), "%s", links[(size_t)i * 37 % links.size()].c_str());
                e.hasPinnedFile = 1;
                break;
            default:
                e.shape = ShapeType_Bed;
                e.pinnedFiles = {links[(size_t)i * 53 % links.size()], links[(size_t)i * 91 % links.size()]};
                break;
            }
            project.events.push_back(e);
        }
    }
};

BuildPassFixture& PassFixture()
{
    static BuildPassFixture fixture;
    return fixture;
}

// The built layers as the project file writes them (file names only: the fixture's folder
// changes from run to run), folded into one FNV-1a value.
uint64_t BuiltLayersDigest(const Project& project)
{
    JsonWriter w;
    JsonBeginArray(w);
    for (const Layer& l : project.layers) {
        JsonBeginObject(w);
        WriteLayerJson(w, l, EventPathMode::FileName, nullptr, false);
        JsonEndObject(w);
    }
    JsonEndArray(w);
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : w.out) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The choices of the 200-event build with the seed clock held at one value. Speed work on the
// build must leave them as they are: the benchmark stops with an error when they change.
constexpr uint64_t kBuildEvents200Digest = 0x4ac2196d0aada496ull;
uint32_t FixedSeedClock() { return 20240601u; }

void BM_BuildEvents200(benchmark::State& state)
{
    BuildPassFixture& fixture = PassFixture();
    uint64_t layers = 0, opens = 0, rankings = 0;
    uint32_t (*const seedClock)() = buildSeedClock;
    buildSeedClock = FixedSeedClock;
    for (auto _ : state) {
        state.PauseTiming();
        Project project;
        fixture.AddEvents(project);
        const uint64_t opens0 = soundFileOpens.load(), rankings0 = rankingCalls.load();
        state.ResumeTiming();
        BuildEvents(project, fixture.libraries, -1, -1.0f, -1.0f, false, false, 0);
        state.PauseTiming();
        const uint64_t digest = BuiltLayersDigest(project);
        if (digest != kBuildEvents200Digest) {
            std::fprintf(stderr, "BM_BuildEvents200: layers digest %016llx, expected %016llx\n",
                         (unsigned long long)digest, (unsigned long long)kBuildEvents200Digest);
            state.SkipWithError("the build chose other sounds or sections than before");
        }
        layers += project.layers.size();
        opens += soundFileOpens.load() - opens0;
        rankings += rankingCalls.load() - rankings0;
        state.ResumeTiming();
    }
    buildSeedClock = seedClock;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double n = (double)state.iterations();
    state.counters["layers"] = (double)layers / n;
    state.counters["rankings"] = (double)rankings / n;
    state.counters["opensPerLayer"] = layers ? (double)opens / (double)layers : 0.0;
    state.counters["peakRssMB"] = (double)usage.ru_maxrss / 1024.0;
}
BENCHMARK(BM_BuildEvents200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The full render of 500 events: each event's layers rendered as they come (the double pass,
// argument 1) against one render after the build (ZK_SINGLE_PASS, argument 0). The double pass
// should cost at most 2.1 times the single one.
void BM_RenderAllEvents500(benchmark::State& state)
{
    BuildPassFixture& fixture = PassFixture();
    const bool doublePass = state.range(0) != 0;
    if (doublePass)
        unsetenv("ZK_SINGLE_PASS");
    else
        setenv("ZK_SINGLE_PASS", "1", 1);
    for (auto _ : state) {
        state.PauseTiming();
        Project project;
        fixture.AddEvents(project, 500);
        BusyWorkState busy;
        BuildJobOutcome outcome;
        state.ResumeTiming();
        RenderAllEvents(project, fixture.libraries, -1.0f, -1.0f, busy, outcome);
        state.PauseTiming();
        state.counters["layers"] = (double)project.layers.size();
        state.ResumeTiming();
    }
    unsetenv("ZK_SINGLE_PASS");
}
BENCHMARK(BM_RenderAllEvents500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Cutting tails at the silent gaps of 2,000 events and 10,000 layers. Target: under 2 ms.
void BM_CollectEventIntervals(benchmark::State& state)
{
    Project project;
    for (int i = 0; i < 2000; ++i) {
        Event e;
        e.time = (float)i * 0.5f;
        e.duration = i % 3 == 0 ? 0.3f : 0.55f;  // every third event leaves a gap after it
        project.events.push_back(e);
    }
    for (int i = 0; i < 10000; ++i) {
        Layer l;
        l.eventIdx = i / 5;
        l.startTime = project.events[l.eventIdx].time + 0.02f * (float)(i % 5);
        l.duration = 0.4f + 0.1f * (float)(i % 4);
        project.layers.push_back(l);
    }
    std::vector<float> durations;
    for (const Layer& l : project.layers) durations.push_back(l.duration);
    for (auto _ : state) {
        CollectEventIntervals(project);
        state.PauseTiming();
        for (size_t i = 0; i < durations.size(); ++i) {
            project.layers[i].duration = durations[i];
            project.layers[i].muted = 0;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CollectEventIntervals)->Unit(benchmark::kMicrosecond);

}  // namespace

//-----------------------------------------------------------------------------
// Every ranked shape: a 2-minute timeline of 50 events each of Spot, Alloy, Bloom, Contour, Fill
// and Scatter over the same 10,000 records. Target for the whole timeline: under 8 s on 8 cores.
// Each shape alone is timed as well; reported beside the time: layers per second and rankings per
// layer.
//-----------------------------------------------------------------------------

namespace {

constexpr int kShapeKinds = 6;  // Spot, Alloy, Bloom, Contour, Fill, Scatter
const char* const kShapeKindNames[kShapeKinds] = {"Spot", "Alloy", "Bloom", "Contour", "Fill", "Scatter"};

void AddShapeEvents(Project& project, int kind, int count, float spacing, float offset)
{
    const char* keywords[] = {"metal hit", "door slam", "glass break", "wind gust"};
    for (int i = 0; i < count; ++i) {
        Event e;
        e.time = offset + (float)i * spacing;
        e.duration = kind == 4 ? 3.0f : 0.8f + (float)(i % 4) * 0.5f;
        e.spread = 0.4f;
        const float w = 0.15f + 0.7f * (float)((i * 7) % 10) / 10.0f;
        e.weightCenter = w;
        for (int k = 0; k < kCurvePoints; ++k) {
            const float x = (float)k / 255.0f;
            e.weight[k] = std::clamp(w + 0.4f * (x - 0.5f), 0.0f, 1.0f);
            e.intensity[k] = 0.3f + 0.7f * std::sin(3.14159f * x);
        }
        std::snprintf(e.keywords, sizeof(e.keywords), "%s", keywords[i % 4]);
        const int shapes[kShapeKinds] = {ShapeType_Spot, ShapeType_Spot, ShapeType_Bloom, ShapeType_Contour,
                                         ShapeType_Fill, ShapeType_Scatter};
        e.shape = shapes[kind];
        e.alloy = kind == 1;
        project.events.push_back(e);
    }
}

void RunShapeBuild(benchmark::State& state, int firstKind, int lastKind)
{
    BuildPassFixture& fixture = PassFixture();
    uint64_t layers = 0, rankings = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Project project;
        project.totalDuration = 120.0f;
        for (int kind = firstKind; kind <= lastKind; ++kind)
            AddShapeEvents(project, kind, 50, 2.3f, 0.2f + 0.3f * (float)kind);
        const uint64_t rankings0 = rankingCalls.load();
        state.ResumeTiming();
        BuildEvents(project, fixture.libraries, -1, -1.0f, -1.0f, false, false, 0);
        state.PauseTiming();
        layers += project.layers.size();
        rankings += rankingCalls.load() - rankings0;
        state.ResumeTiming();
    }
    state.counters["layers"] = benchmark::Counter((double)layers / (double)state.iterations());
    state.counters["layersPerSecond"] = benchmark::Counter((double)layers, benchmark::Counter::kIsRate);
    state.counters["rankingsPerLayer"] = layers ? (double)rankings / (double)layers : 0.0;
}

void BM_BuildShape(benchmark::State& state)
{
    const int kind = (int)state.range(0);
    state.SetLabel(kShapeKindNames[kind]);
    RunShapeBuild(state, kind, kind);
}
BENCHMARK(BM_BuildShape)->DenseRange(0, kShapeKinds - 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_BuildTimelineAllShapes(benchmark::State& state)
{
    RunShapeBuild(state, 0, kShapeKinds - 1);
}
BENCHMARK(BM_BuildTimelineAllShapes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
