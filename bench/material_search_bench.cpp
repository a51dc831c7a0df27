// The material search of the events tab, run on every keystroke: 100,000 library files searched
// for two words with a sound event selected (so every hit is also scored by the ranking), on the
// calling thread alone. Target: under 20 ms per search.
#include <benchmark/benchmark.h>

#include <vector>

#include "build/candidate_ranking.h"
#include "library/library_manager.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "library/material_search_fixture.h"
#include "synthetic_library.h"

namespace {

void BM_SearchMaterials(benchmark::State& state)
{
    std::vector<SoundLibrary> saved;
    saved.swap(libraryManager.libraries);
    SoundLibrary library;
    library.name = "Bench";
    library.files = MakeSyntheticLibraryFiles(100000);
    libraryManager.libraries.push_back(std::move(library));
    BuildDescriptorQuantiles(libraryManager.libraries);

    activeProject.events.clear();
    zktest::SelectSearchEvent("metal -wood", 0.4f);
    zktest::TypeMaterialQuery("metal hit");

    for (auto _ : state) {
        SearchMaterials();
        benchmark::DoNotOptimize(materialSearch.results.data());
    }
    state.counters["hits"] = materialSearch.matchCount;

    appState.selectedEvent = -1;
    activeProject.events.clear();
    libraryManager.libraries.swap(saved);
    materialSearch = MaterialSearchState();
}
BENCHMARK(BM_SearchMaterials)->Unit(benchmark::kMillisecond);

}  // namespace
