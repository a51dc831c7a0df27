// Moving the preset folders of older versions into the Documents folders at every start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "session/demo_content.h"
#include "base/paths.h"
#include "presets/preset_folder_migration.h"
#include "support/test_env.h"
#include "base/folder_walk.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& path, const char* text = "x")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Both SetUp and TearDown delete the whole Library folder under HOME and the Documents folder, so
// these tests must run with HOME set to a scratch folder.
class PresetFolderMigration : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::getenv("HOME");
        fs::remove_all(home / "Library");
        fs::remove_all(DocumentsFolder());
    }
    void TearDown() override
    {
        fs::remove_all(home / "Library");
        fs::remove_all(DocumentsFolder());
    }
    fs::path home;
};

}  // namespace

TEST_F(PresetFolderMigration, MovesFoldersAndLeavesCollisions)
{
    const fs::path oldRecipes = home / "Library/Preferences/ZelkoraPresets";
    const fs::path oldChains = home / "Library/Preferences/ZelkoraGroupPresets";
    const fs::path oldPreviews = home / "Library/Application Support/Zelkora/RecipePreviews";
    const fs::path recipes = fs::path(DocumentsFolder()) / "Recipes";
    Touch(oldRecipes / "a.zkrecipe", "old a");
    Touch(oldRecipes / "b.zkrecipe", "old b");
    Touch(recipes / "b.zkrecipe", "new b");
    Touch(oldChains / "sub" / "c.zkchain");
    // Only the lowercase ".wav" counts as a preview: it moves in beside the recipes as
    // Rain_preview.wav, while the other two stay behind.
    Touch(oldPreviews / "Rain.wav");
    Touch(oldPreviews / "Rain.WAV");
    Touch(oldPreviews / "notes.txt");

    // The second run starts from what the first one left, including the colliding b.zkrecipe, and
    // must change nothing.
    for (int run = 0; run < 2; run++) {
        MigratePresetFolders();
        EXPECT_EQ(zktest::ReadText(recipes / "a.zkrecipe"), "old a");
        EXPECT_EQ(zktest::ReadText(recipes / "b.zkrecipe"), "new b");
        EXPECT_TRUE(fs::exists(oldRecipes / "b.zkrecipe"));
        EXPECT_TRUE(fs::exists(fs::path(DocumentsFolder()) / "Chains" / "sub" / "c.zkchain"));
        EXPECT_FALSE(fs::exists(oldChains));
        EXPECT_TRUE(fs::exists(recipes / "Rain_preview.wav"));
        EXPECT_TRUE(fs::exists(oldPreviews / "Rain.WAV"));
        EXPECT_TRUE(fs::exists(oldPreviews / "notes.txt"));
    }

    // With the leftovers gone the old folders are empty, so the next run removes them; their
    // parent folders must stay.
    fs::remove(oldRecipes / "b.zkrecipe");
    fs::remove(oldPreviews / "Rain.WAV");
    fs::remove(oldPreviews / "notes.txt");
    MigratePresetFolders();
    EXPECT_FALSE(fs::exists(oldRecipes));
    EXPECT_FALSE(fs::exists(oldPreviews));
    EXPECT_TRUE(fs::exists(home / "Library/Preferences"));
    EXPECT_TRUE(fs::exists(home / "Library/Application Support/Zelkora"));
}

TEST_F(PresetFolderMigration, NothingWithoutHome)
{
    const fs::path oldRecipes = home / "Library/Preferences/ZelkoraPresets";
    Touch(oldRecipes / "a.zkrecipe");
    const std::string saved = home.string();
    // HOME is unset only around the call and restored before the checks, so that a failed check
    // cannot leave later tests without it.
    unsetenv("HOME");
    MigratePresetFolders();
    setenv("HOME", saved.c_str(), 1);
    EXPECT_TRUE(fs::exists(oldRecipes / "a.zkrecipe"));
}

TEST(FolderWalk, EmptyOrMissingSourceDoesNothing)
{
    const fs::path scratch = zktest::MakeScratchDir("walk");
    // A source that is empty or missing is no error: ec stays clear, and the target folder is not
    // even created.
    std::error_code ec;
    MoveFolderContents(ec, "", (scratch / "to").string());
    MoveFolderContents(ec, (scratch / "missing").string(), (scratch / "to").string());
    EXPECT_FALSE(fs::exists(scratch / "to"));
    EXPECT_FALSE(ec);
}
