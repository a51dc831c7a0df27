// The reconform's searches: a 10 s query correlated against a 31 s reference (one core, forward
// and reversed passes share the reference's transform), and the bit-exact search over 10 minutes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <vector>

#include "interchange/reconform_align.h"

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
