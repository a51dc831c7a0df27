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
