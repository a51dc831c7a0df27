// What an older installation left behind, met by the real program's first start: the old preset
// folders are moved into the Documents folders before the recipes and chains lists fill, and the
// old delivery templates become saved bus layouts once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "session/prefs.h"
#include "presets/bus_template_store.h"
#include "presets/preset_lists.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

void CopyInto(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

TEST(StartupWindow, OldPresetsAndDeliveryTemplatesArriveBeforeTheListsFill)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path prefsFolder = fs::path(PrefsFilePath()).parent_path();
    fs::remove(prefsFolder / "zk_bus_templates.json");
    std::ofstream(prefsFolder / "zk_delivery_templates.json") << R"({"templates": [{"name": "Stage",
        "sections": [{"n": 2, "name": "A", "fmt": 1}, {"n": 6, "name": "B", "fmt": 2}, {"n": 2, "name": "C", "fmt": 1}],
        "busMap": [{"bus": "DX", "section": 0}, {"bus": "FX", "section": 1}]}]})";

    const fs::path home = std::getenv("HOME");
    const fs::path data = zktest::ExeDir() / "TestData" / "presets";
    const fs::path documents = DocumentsFolder();
    fs::remove_all(documents / "Recipes");
    fs::remove_all(documents / "Chains");
    CopyInto(data / "recipe.zkrecipe", home / "Library/Preferences/ZelkoraPresets/Door.zkrecipe");
    CopyInto(data / "chain.zkchain", home / "Library/Preferences/ZelkoraGroupPresets/Rain.zkchain");

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    std::vector<std::string> recipes, chains;
    std::vector<BusTemplate> layouts;
    int32_t storeVersion = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        for (const EventPreset& r : RecipeList) recipes.push_back(r.path);
        for (const ChainPreset& c : ChainList) chains.push_back(c.path);
        layouts = busTemplates;
        storeVersion = busTemplateStoreVersion;
    }));
    EXPECT_EQ(program.Quit(), 0);

    // The moved files are in the lists of the same start.
    EXPECT_EQ(recipes, std::vector<std::string>{(documents / "Recipes" / "Door.zkrecipe").string()});
    EXPECT_EQ(chains, std::vector<std::string>{(documents / "Chains" / "Rain.zkchain").string()});
    EXPECT_FALSE(fs::exists(home / "Library/Preferences/ZelkoraPresets"));
    EXPECT_FALSE(fs::exists(home / "Library/Preferences/ZelkoraGroupPresets"));

    // DX takes section A, FX sections B and C; the store is written with its version, the old
    // file stays as it was.
    ASSERT_EQ(layouts.size(), 1u);
    const BusTemplate& stage = layouts[0];
    EXPECT_EQ(stage.name, "Stage");
    ASSERT_EQ(stage.busCount, 2);
    EXPECT_STREQ(stage.busses[0].name, "DX");
    EXPECT_EQ(stage.busses[0].trackGroupCount, 1);
    EXPECT_STREQ(stage.busses[1].name, "FX");
    ASSERT_EQ(stage.busses[1].trackGroupCount, 2);
    EXPECT_EQ(stage.busses[1].trackGroups[0].n, 6);
    EXPECT_EQ(stage.busses[1].trackGroups[0].fmt, 2);
    EXPECT_EQ(storeVersion, 1);
    const std::string store = zktest::ReadText(prefsFolder / "zk_bus_templates.json");
    EXPECT_NE(store.find("\"zk_bus_templates_version\": 1"), std::string::npos) << store;
    EXPECT_NE(store.find("\"Stage\""), std::string::npos) << store;
    EXPECT_TRUE(fs::exists(prefsFolder / "zk_delivery_templates.json"));
}
