#pragma once
// Runs one shape recipe on one event of a private project, with the context a build pass hands
// it, so tests can set layerTarget, maxLayers and the candidates directly.

#include <vector>

#include "build/build_pass.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/project.h"

namespace zktest {

struct RecipeRig {
    Project project;
    std::vector<SearchTerm> terms;
    std::vector<const LibraryFile*> candidates;
    std::vector<UsedSection> eventSections, passSections;
    uint32_t seed = 12345;
    int maxLayers = 8;
    int layerTarget = 3;
    int pinLayers = 0;

    explicit RecipeRig(const Event& e) { project.events.push_back(e); }

    void UseLibrary(const SoundLibrary& library)
    {
        candidates.clear();
        for (const LibraryFile& f : library.files) candidates.push_back(&f);
    }

    template <typename Recipe>
    const std::vector<Layer>& Run(Recipe recipe)
    {
        const Event& ev = project.events[0];
        RecipeContext ctx{project, ev, ev.pinnedFiles, 0, ev.time - ev.syncOffset, 0.5f, terms, 0, candidates, maxLayers,
                          layerTarget, pinLayers, {}, seed, eventSections, passSections};
        recipe(ctx);
        return project.layers;
    }
};

}  // namespace zktest
