// The reconform's searches: a 10 s query correlated against a 31 s reference (one core, forward
// and reversed passes share the reference's transform), and the bit-exact search over 10 minutes.
// And the wall time of a whole plan: 200 returned clips of one AAF export's print.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "interchange/aaf_reader.h"
#include "interchange/reconform_align.h"
#include "interchange/reconform_builder.h"
#include "interchange/reconform_job.h"
#include "interchange/reconform_delivery_fixture.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

std::vector<int32_t> Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-(1 << 30), 1 << 30);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = d(rng);
    return v;
}

double PeakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

static void BM_ReconformCorrelation480kIn1500k(benchmark::State& state)
{
    const std::vector<int32_t> delivered = Random(1500000, 1);
    std::vector<int32_t> returned(delivered.begin() + 600000, delivered.begin() + 1080000);
    for (int32_t& x : returned) x = (int32_t)(x * 0.7);
    for (auto _ : state) {
        const CorrelationAlignment a =
            AlignByCorrelation(returned, 0, (int64_t)returned.size(), delivered, 0, (int64_t)delivered.size());
        if (!a.found || a.offset != 600000) state.SkipWithError("not found");
        benchmark::DoNotOptimize(a);
    }
    state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_ReconformCorrelation480kIn1500k)->Unit(benchmark::kMillisecond);

// The one-pass form the correlation's limit is stated for: one query, one reference.
static void BM_ReconformNcc480kIn1500kOnePass(benchmark::State& state)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.2f);
    std::vector<float> reference(1500000), query(480000);
    for (float& x : reference) x = g(rng);
    for (size_t i = 0; i < query.size(); ++i) query[i] = reference[500000 + i] * 0.5f;
    for (auto _ : state) benchmark::DoNotOptimize(NormalisedCrossCorrelation(query, reference));
    state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_ReconformNcc480kIn1500kOnePass)->Unit(benchmark::kMillisecond);

static void BM_ReconformExactSearch10Minutes(benchmark::State& state)
{
    const size_t minutes10 = 10 * 60 * 48000;
    const std::vector<int32_t> delivered = Random(minutes10, 2);
    const std::vector<int32_t> returned(delivered.end() - 96000, delivered.end());
    for (auto _ : state) {
        int64_t offset = 0;
        if (!FindExactOffset(returned, 0, (int64_t)returned.size(), delivered, 0, offset))
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(offset);
    }
}
BENCHMARK(BM_ReconformExactSearch10Minutes)->Unit(benchmark::kMillisecond);

namespace {

void WriteMono24(const std::string& path, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return;
    sf_writef_float(f, samples.data(), (sf_count_t)samples.size());
    sf_close(f);
}

}  // namespace

// 200 one-second layers on eight tracks (20 sources, handles of 0.5 s) exported as one AAF
// session and recorded in the ledger; the mix returns every clip 2.5 s later, one in four with
// +3 dB rendered into new media. Timed: the plan, original delivery read included (the program's
// own reader), with the files in the page cache after the first round.
static void BM_ReconformPlan200Clips(benchmark::State& state)
{
    constexpr int kRate = 48000, kClips = 200, kSources = 20;
    zktest::InstallTemporaryHome();  // the ledger and every file stay out of the real home
    const fs::path dir = zktest::TemporaryHome() / "reconform_plan";
    fs::create_directories(dir / "sources");
    Project& project = activeProject;
    std::vector<Event> savedEvents;
    std::vector<Layer> savedLayers;
    savedEvents.swap(project.events);
    savedLayers.swap(project.layers);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<std::string> sources;
    for (int k = 0; k < kSources; ++k) {
        std::vector<float> samples(10 * kRate);
        for (float& x : samples) x = noise(rng);
        sources.push_back((dir / "sources" / ("source " + std::to_string(k) + ".wav")).string());
        WriteMono24(sources.back(), samples);
    }
    MixEngine mix;
    for (int i = 0; i < kClips; ++i)
        reconformtest::AddDeliveredEvent(project, mix, "Hit " + std::to_string(i), sources[(size_t)(i % kSources)],
                                         1.0f + 1.5f * (float)(i / 8), 0.5f + (float)(i % 8), i % 8);
    bool ready = reconformtest::ExportAndRecord(project, mix, (dir / "delivery").string(), 0.5f, 40.0f);

    // The returned session, as the AAF reader gives it.
    AafImportSession returned;
    ready = ready && ReadAAFSession((dir / "delivery" / "Reel 1" / "Reel 1.aaf").string(), (dir / "media").string(),
                                    returned) &&
            returned.clips.size() == (size_t)kClips;
    fs::create_directories(dir / "mix");
    returned.sourcePath = (dir / "mix" / "Reel 1 mix.aaf").string();
    for (size_t i = 0; ready && i < returned.clips.size(); ++i) {
        ImportedClip& c = returned.clips[i];
        c.timelineStart += (int64_t)(2.5 * kRate);
        if (i % 4 != 3) continue;
        SF_INFO info{};
        SNDFILE* f = sf_open(c.mediaPath.c_str(), SFM_READ, &info);
        if (!f) break;
        std::vector<float> samples((size_t)info.frames);
        sf_readf_float(f, samples.data(), info.frames);
        sf_close(f);
        for (float& x : samples) x *= 1.4125f;
        c.mediaPath = (dir / "mix" / ("louder " + std::to_string(i) + ".wav")).string();
        WriteMono24(c.mediaPath, samples);
    }
    if (!ready) state.SkipWithError("the delivery could not be made");

    const std::string mediaRoot = (dir / "reconform media").string();
    const OriginalDeliveryReader reader = [&](const std::string& p, AafImportSession& s) {
        return ReadOriginalAAF(mediaRoot, p, s);
    };
    for (auto _ : state) {
        if (!ready) break;
        const ReconformPlan plan = BuildReconformPlan(returned, reader);
        if (plan.matchedExactly != 150 || plan.locatedByCorrelation != 50) state.SkipWithError("not every clip placed");
        state.counters["exact"] = plan.matchedExactly;
        state.counters["correlated"] = plan.locatedByCorrelation;
    }
    project.events.swap(savedEvents);
    project.layers.swap(savedLayers);
    zktest::RemoveTemporaryHome();
}
BENCHMARK(BM_ReconformPlan200Clips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
