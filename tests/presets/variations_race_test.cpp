// The variations job holds the project's layers lock across each take: a reader that only tries
// the lock (as the live delivery preview does) never sees a take's layers, while a recipe preview
// render runs on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/paths.h"
#include "base/text_utils.h"
#include "model/app_state.h"
#include "model/document_fixture.h"
#include "presets/preset_saving.h"
#include "presets/variations_export.h"

TEST(VariationsRace, TryLockReaderNeverSeesTakeLayers)
{
    zktest::ResetDocument();
    Project& project = activeProject;
    for (int i = 0; i < 3; i++) {
        Event e = zktest::MakeEvent(float(i), 1.0f, ShapeType_Spot);
        std::strcpy(e.keywords, "zzqx nothing matches");
        project.events.push_back(e);
    }
    project.layers.push_back(zktest::MakeLayer(0, 0.0f, 1.0f));
    const size_t layerCount = project.layers.size();
    const uint32_t uid = project.layers[0].uid;
    CopyUtf8ToFixed(appState.varName, "race");
    appState.selection = {0, 1, 2};
    appState.varCount = 4;
    QueueVariationsExport();

    std::atomic<bool> done{false};
    std::thread job([&] {
        ExportVariations();
        done = true;
    });
    EventPreset recipe;
    std::strcpy(recipe.name, "Race preview");
    SaveRecipe(recipe);
    int seen = 0;
    while (!done) {
        if (project.layersLock.try_lock()) {
            EXPECT_EQ(project.layers.size(), layerCount);
            if (!project.layers.empty()) EXPECT_EQ(project.layers[0].uid, uid);
            project.layersLock.unlock();
            seen++;
        }
        std::this_thread::yield();
    }
    job.join();
    if (recipePreviewThread.joinable()) recipePreviewThread.join();
    EXPECT_GT(seen, 0);
    EXPECT_EQ(project.layers.size(), layerCount);
    variationExport = VariationExportState{};
    zktest::ResetDocument();
}
