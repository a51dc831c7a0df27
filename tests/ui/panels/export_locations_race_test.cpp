// The list of known file locations belongs to the UI thread: an export records the project's
// sounds in it before its thread starts, so a recipe saved while the export runs (which records
// its pinned sounds there too) never meets the export thread in it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session/export_job.h"
#include "export/export_state.h"
#include "library/file_locations.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "presets/preset_lists.h"
#include "support/test_env.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/export_watch.h"

namespace {

namespace fs = std::filesystem;

// A sound file the registry knows under the id.
std::string KnownSound(const fs::path& dir, const std::string& id)
{
    const std::string path = (dir / (id + ".wav")).string();
    std::ofstream(path) << "sound " << id;
    RegisterFile(GetFileRegistry(), FileRef{id, path, 0, 0});
    return path;
}

TEST(ExportLocationsRace, ARecipeSavedAsTheExportStarts)
{
    const fs::path dir = zktest::MakeScratchDir("export_locations");
    NewProject();
    for (int i = 0; i < 8; i++) {
        Layer layer;
        layer.fileId = "5eff0000000000b" + std::to_string(i);
        layer.filepath = KnownSound(dir, layer.fileId);
        activeProject.layers.push_back(layer);
    }
    std::vector<std::string> recipeIds;
    for (int i = 0; i < 8; i++) {
        recipeIds.push_back("5eff0000000000c" + std::to_string(i));
        KnownSound(dir, recipeIds.back());
    }

    ExportJobOptions options;
    options.sessionName = "Locations";
    options.outputFolder = (dir / "out").string();
    ASSERT_TRUE(StartExportThread(options));
    for (const std::string& id : recipeIds) SavePinnedFileLocations({id});  // one new row each
    for (int i = 0; i < 5000 && !exportState.exportDone.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WatchExport(40.0);
    WatchExport(41.0);
    EXPECT_FALSE(exportState.exporting.load());
    for (const Layer& layer : activeProject.layers) EXPECT_EQ(GetFileLocations().count(layer.fileId), 1u) << layer.fileId;
    for (const std::string& id : recipeIds) EXPECT_EQ(GetFileLocations().count(id), 1u) << id;
    NewProject();
}

}  // namespace
