// The library statistics are rebuilt by a build on the worker while the UI thread's material
// search scores hits with them: every search and every ranking must see one whole record.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "build/candidate_ranking.h"
#include "library/library_manager.h"
#include "library/material_search.h"
#include "library/material_search_fixture.h"
#include "library/search_query.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"

namespace {

// Keeps the scores in hit order, so comparing two of these vectors checks both the values and the
// ranking.
std::vector<float> Scores(const std::vector<MaterialHit>& hits)
{
    std::vector<float> scores;
    for (const MaterialHit& h : hits) scores.push_back(h.candidateScore);
    return scores;
}

std::vector<float> Scores(const std::vector<RankedCandidate>& ranked)
{
    std::vector<float> scores;
    for (const RankedCandidate& c : ranked) scores.push_back(c.score);
    return scores;
}

TEST(MaterialSearchRace, QuantileRebuildWhileTheSearchScores)
{
    // Parks whatever the global manager held and swaps it back in the last statement, because the
    // search works on the global libraries.
    std::vector<SoundLibrary> saved;
    saved.swap(libraryManager.libraries);

    // Two library sets whose statistics differ: the second's crest and flux tables are shifted.
    SoundLibrary a;
    a.name = "Hits";
    for (int i = 0; i < 300; ++i) {
        LibraryFile f;
        f.name = "hit " + std::to_string(i);
        f.path = "/sfx/" + f.name + ".wav";
        f.duration = 0.5f + 0.01f * i;
        f.crestDb2 = static_cast<float>(i % 37);
        f.spectralFlux = 0.003f * i;
        f.attackTime = 0.001f * (i % 50);
        f.weight = 0.1f + 0.8f * (i % 10) / 10.0f;
        a.files.push_back(f);
    }
    libraryManager.libraries = {a};
    // This copy goes to the quantile rebuild alone and is not put into the manager. The files
    // being searched and ranked therefore stay the same, and a change in scores can come from the
    // statistics only.
    std::vector<SoundLibrary> other = {a};
    other[0].name = "Hits shifted";
    for (LibraryFile& f : other[0].files) {
        f.crestDb2 += 9.0f;
        f.spectralFlux *= 0.5f;
    }

    activeProject.events.clear();
    zktest::SelectSearchEvent("hit", 0.5f);
    zktest::TypeMaterialQuery("hit");

    // The pointers refer into the manager's own vector, which must not be resized while either
    // thread is ranking.
    std::vector<const LibraryFile*> candidates;
    for (const LibraryFile& f : libraryManager.libraries[0].files) candidates.push_back(&f);
    Project rankProject;
    const auto rank = [&](std::vector<RankedCandidate>& out) {
        RankCandidates(rankProject, out, candidates, 0.5f, 1.0f, ShapeType_Spot, {}, 16, 0.6f, nullptr, -1.0f, 0);
    };

    // What a search and a ranking give under each record alone.
    std::vector<RankedCandidate> ranked;
    BuildDescriptorQuantiles(libraryManager.libraries);
    SearchMaterials();
    const std::vector<float> searchA = Scores(materialSearch.results);
    rank(ranked);
    const std::vector<float> rankA = Scores(ranked);
    BuildDescriptorQuantiles(other);
    SearchMaterials();
    const std::vector<float> searchB = Scores(materialSearch.results);
    rank(ranked);
    const std::vector<float> rankB = Scores(ranked);
    // If both records gave equal scores, the loops below could not tell a clean read from a mixed
    // one, so the test stops here.
    ASSERT_NE(searchA, searchB);
    ASSERT_NE(rankA, rankB);

    std::atomic<bool> stop{false};
    // Even rounds build from the first set and odd rounds from the shifted one, so the published
    // record keeps changing under the readers.
    std::thread rebuilder([&] {
        for (int i = 0; !stop.load(); ++i) BuildDescriptorQuantiles(i % 2 ? other : libraryManager.libraries);
    });
    // Ranks into its own vector, while materialSearch is written by the main thread alone.
    std::thread ranker([&] {
        std::vector<RankedCandidate> out;
        for (int i = 0; i < 150; ++i) {
            rank(out);
            const std::vector<float> scores = Scores(out);
            EXPECT_TRUE(scores == rankA || scores == rankB) << "ranking " << i << " mixed two records";
        }
    });
    for (int i = 0; i < 150; ++i) {
        SearchMaterials();
        const std::vector<float> scores = Scores(materialSearch.results);
        // The whole vector must equal one reference exactly. A search that took some hits from one
        // record and some from the other would match neither.
        EXPECT_TRUE(scores == searchA || scores == searchB) << "search " << i << " mixed two records";
    }
    // The ranker is joined before the stop flag is set, so rebuilds go on until both reading loops
    // have finished.
    ranker.join();
    stop = true;
    rebuilder.join();

    BuildDescriptorQuantiles({});
    appState.selectedEvent = -1;
    activeProject.events.clear();
    materialSearch = MaterialSearchState();
    libraryManager.libraries.swap(saved);
}

}  // namespace
