// The Recipes and Chains folders: which files load, the sort, the one-time rewrite of recipes that
// still name their sounds by full path, file_locations.tsv, saving, previews and their prune.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "library/file_locations.h"
#include "model/file_registry.h"
#include "model/event.h"
#include "presets/chain_file.h"
#include "presets/preset_lists.h"
#include "presets/preset_saving.h"
#include "presets/recipe_file.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Binary mode stores the text byte for byte, which the tests that compare whole files afterwards
// rely on.
void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// RecipeList and ChainList are globals that outlive a test, so both are emptied before and after
// each one, along with the folders on disk.
class PresetFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(DocumentsFolder());
        RecipeList.clear();
        ChainList.clear();
    }
    void TearDown() override
    {
        // SaveRecipe may have left a preview render running that writes into the folder removed
        // next, so it has to finish first. A std::thread still joinable when it is destroyed would
        // also end the program.
        if (recipePreviewThread.joinable()) recipePreviewThread.join();
        fs::remove_all(DocumentsFolder());
        RecipeList.clear();
        ChainList.clear();
    }
    fs::path Recipes() const { return RecipesFolder(); }
    fs::path Chains() const { return ChainsFolder(); }
};

// Every name is followed by a semicolon, so a recipe with an empty name still shows as a bare ";".
std::string Names(const std::vector<EventPreset>& list)
{
    std::string out;
    for (const EventPreset& p : list) out += std::string(FixedText(p.name)) + ";";
    return out;
}

}  // namespace

TEST_F(PresetFolders, WhichFilesLoadAndTheirOrder)
{
    // The extensions .zkrecipe and .json load, but not the uppercase .ZKRECIPE nor anything in a
    // subfolder. The empty file does load, as a recipe without a name.
    WriteFile(Recipes() / "b.zkrecipe", R"({"name": "Bravo"})");
    WriteFile(Recipes() / "a.json", R"({"name": "alpha"})");
    WriteFile(Recipes() / "c.ZKRECIPE", R"({"name": "Caps"})");
    WriteFile(Recipes() / "sub" / "d.zkrecipe", R"({"name": "Deep"})");
    WriteFile(Recipes() / "e.zkrecipe", "");
    ReloadRecipes();
    ASSERT_EQ(RecipeList.size(), 3u);
    // The empty name sorts first, and "alpha" comes before "Bravo", which plain byte order would
    // reverse.
    EXPECT_EQ(Names(RecipeList), ";alpha;Bravo;");
    const EventPreset& empty = RecipeList[0];
    EXPECT_EQ(empty.shape, 1);
    EXPECT_EQ(empty.duration, 2.0f);
    // The curve of an empty file is all zero, unlike the flat 0.5 given to a JSON object that
    // lacks the key.
    EXPECT_EQ(empty.weight[10], 0.0f);
    EXPECT_EQ(empty.path, (Recipes() / "e.zkrecipe").string());

    WriteFile(Chains() / "x.zkchain", R"({"name": "Rain", "events": [{}, {}]})");
    WriteFile(Chains() / "y.txt", R"({"name": "Not"})");
    ReloadChains();
    ASSERT_EQ(ChainList.size(), 1u);
    EXPECT_EQ(ChainList[0].events.size(), 2u);

    fs::remove_all(DocumentsFolder());  // a missing folder gives empty lists
    ReloadRecipes();
    ReloadChains();
    EXPECT_TRUE(RecipeList.empty());
    EXPECT_TRUE(ChainList.empty());
}

TEST_F(PresetFolders, LegacyFullPathRecipeIsRewrittenOnce)
{
    const fs::path sounds = zktest::MakeScratchDir("sounds");
    const std::string a = (sounds / "rain_a.wav").string();
    const std::string b = (sounds / "rain_b.wav").string();
    // The sounds have to exist: a recipe with a missing one is not rewritten, as the next test
    // shows.
    zktest::WriteSound(a, {.frames = 4800, .sample = zktest::Sine(440, 48000)});
    zktest::WriteSound(b, {.frames = 4900, .sample = zktest::Sine(220, 48000)});
    const std::string legacy = std::string(R"({"name": "Rain", "shape": 6, "pinnedFiles": [")") + a + "\", \"" + b + "\"]}";
    const fs::path file = Recipes() / "Rain.zkrecipe";
    WriteFile(file, legacy);
    const fs::path v2 = Recipes() / "New.zkrecipe";
    const std::string newer = std::string(R"({"formatVersion": 2, "name": "New", "pinnedFiles": [")") + a + "\"]}";
    WriteFile(v2, newer);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ReloadRecipes();
    const std::string out = testing::internal::GetCapturedStdout();
    // The version 2 file makes the reload warn on stderr; the capture is ended here and its text
    // dropped, as only stdout is checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[Presets] recipe now names its files without folders: " + file.string() + "\n");
    const std::string rewritten = ReadTextFile(file.string());
    EXPECT_EQ(rewritten.find(sounds.string()), std::string::npos);
    EXPECT_NE(rewritten.find("\"rain_a.wav\""), std::string::npos);
    EXPECT_EQ(zktest::ReadText(v2), newer);  // a newer version is never rewritten

    // The folders taken out of the recipe live on here: each pinned id has an entry starting with
    // the id and a tab, so the bare file names can still be matched to full paths.
    const std::string tsv = ReadTextFile(FileLocationsPath());
    // "New" sorts before "Rain", so the rewritten recipe is at index 1.
    const EventPreset& rain = RecipeList[1];
    ASSERT_EQ(rain.pinnedFileIds.size(), 2u);
    for (const std::string& id : rain.pinnedFileIds) EXPECT_NE(tsv.find(id + "\t"), std::string::npos);
    EXPECT_EQ(rain.pinnedFiles[0], a);  // resolved to the full path in memory

    testing::internal::CaptureStdout();
    // The rewritten recipe holds no full paths any more, so a second load finds nothing to rewrite
    // and logs nothing.
    ReloadRecipes();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The rewrite is all or nothing: one sound that cannot be found keeps the whole file as it was. In
// memory the sound that exists still gets its id, and the missing one keeps its place with an
// empty id.
TEST_F(PresetFolders, MissingSoundLeavesLegacyRecipeAlone)
{
    const fs::path sounds = zktest::MakeScratchDir("sounds");
    const std::string present = (sounds / "here.wav").string();
    zktest::WriteSound(present, {.frames = 4000, .sample = zktest::Sine(330, 48000)});
    const std::string text = std::string(R"({"name": "Half", "pinnedFiles": [")") + present + "\", \"" + (sounds / "gone.wav").string() + "\"]}";
    WriteFile(Recipes() / "Half.zkrecipe", text);
    testing::internal::CaptureStdout();
    ReloadRecipes();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(zktest::ReadText(Recipes() / "Half.zkrecipe"), text);
    ASSERT_EQ(RecipeList.size(), 1u);
    EXPECT_FALSE(RecipeList[0].pinnedFileIds[0].empty());
    EXPECT_TRUE(RecipeList[0].pinnedFileIds[1].empty());
}

TEST_F(PresetFolders, SavedLocationsSkipBadPathsAndRewriteOnlyOnChange)
{
    FileRegistry& registry = GetFileRegistry();
    // Neither entry may reach the locations file: the first path is relative, and the tab in the
    // second would be taken for a column break.
    RegisterFile(registry, FileRef{"relid000000000001", "relative/x.wav", 5, 6});
    RegisterFile(registry, FileRef{"tabid000000000001", "/a/b\tc.wav", 5, 6});
    // Locations are held for the whole process and may include those of earlier tests, so the
    // count is compared with its value before the call instead of zero.
    const size_t before = GetFileLocations().size();
    SavePinnedFileLocations({"relid000000000001", "tabid000000000001", "", "unknown"});
    EXPECT_EQ(GetFileLocations().size(), before);

    const fs::path sounds = zktest::MakeScratchDir("sounds");
    const std::string path = (sounds / "loc.wav").string();
    zktest::WriteSound(path, {.frames = 1000, .sample = zktest::Sine(330, 48000)});
    const std::string id = FileRefForPath(registry, path).id;
    SavePinnedFileLocations({id});
    const fs::path tsv = FileLocationsPath();
    ASSERT_TRUE(fs::exists(tsv));
    const auto stamp = fs::last_write_time(tsv);
    // Moving the time back an hour makes a rewrite visible even where the file system's clock is
    // too coarse to tell two quick writes apart.
    fs::last_write_time(tsv, stamp - std::chrono::hours(1));
    SavePinnedFileLocations({id});
    EXPECT_EQ(fs::last_write_time(tsv), stamp - std::chrono::hours(1));  // nothing changed, not rewritten
}

TEST_F(PresetFolders, SavingNamesFilesByStem)
{
    struct Case {
        const char* name;
        const char* stem;
    };
    // Characters outside the allowed set are dropped, not replaced, so "Door / Slam" keeps both
    // spaces. A name with nothing left becomes "recipe", and the two bytes of the accented letter
    // go as well.
    for (const Case& c : {Case{"Door / Slam", "Door  Slam"}, Case{"//::", "recipe"}, Case{"Rain-2_b", "Rain-2_b"},
                          Case{"Caf\xc3\xa9", "Caf"}}) {
        EventPreset p;
        CopyUtf8ToFixed(p.name, c.name);
        EXPECT_EQ(RecipeFileStem(p), c.stem) << c.name;
    }
    EventPreset p;
    CopyUtf8ToFixed(p.name, "Door / Slam");
    SaveRecipe(p);
    EXPECT_TRUE(fs::exists(Recipes() / "Door  Slam.zkrecipe"));
    EXPECT_EQ(RecipePreviewPath(p), (Recipes() / "Door  Slam_preview.wav").string());
    // The path supplies only the folder; the file's stem still comes from the name, so "x" does
    // not appear in the preview path.
    p.path = "/elsewhere/x.zkrecipe";
    EXPECT_EQ(RecipePreviewPath(p), "/elsewhere/Door  Slam_preview.wav");

    std::vector<Event> events(3);
    events[0].time = 12.0f;
    events[1].time = 10.0f;
    events[2].time = 11.0f;
    // Index 7 is past the three events and is skipped. Times count from the earliest chosen event,
    // at 10, so 12 becomes 2, and the order stays that of the selection. The name "::" leaves no
    // usable stem, so the file is called group, but the name inside is kept.
    SaveChain("::", events, {0, 1, 7});
    const ChainPreset chain = LoadChainFile((Chains() / "group.zkchain").string());
    ASSERT_EQ(chain.events.size(), 2u);
    EXPECT_FLOAT_EQ(chain.events[0].relTime, 2.0f);
    EXPECT_FLOAT_EQ(chain.events[1].relTime, 0.0f);
    EXPECT_STREQ(chain.name, "::");
}

// Two quick saves never render at the same time: the second waits for the first.
TEST_F(PresetFolders, PreviewRendersRunOneAfterTheOther)
{
    EventPreset a, b;
    CopyUtf8ToFixed(a.name, "A");
    CopyUtf8ToFixed(b.name, "B");
    SaveRecipe(a);
    SaveRecipe(b);
    // The second save has already waited for the first render, so this one join covers both.
    recipePreviewThread.join();
    EXPECT_FALSE(recipePreviewBusy.load());
    EXPECT_TRUE(fs::exists(Recipes() / "A.zkrecipe"));
    EXPECT_TRUE(fs::exists(Recipes() / "B.zkrecipe"));
}

TEST_F(PresetFolders, PruneDeletesOnlyStrayPreviews)
{
    WriteFile(Recipes() / "Keep.zkrecipe", R"({"name": "Keep"})");
    // Only the two Gone files can go: they carry the preview ending, one with .tmp added, and no
    // recipe matches them.
    for (const char* name : {"Keep_preview.wav", "Gone_preview.wav", "Gone_preview.wav.tmp", "my take.wav", "notes.txt"})
        WriteFile(Recipes() / name, "x");
    // The flag is set by hand and no thread is running. It is global, so it must be put back to
    // false, both for the second reload and for later tests.
    recipePreviewBusy = true;  // a render runs: nothing is pruned
    ReloadRecipes();
    EXPECT_TRUE(fs::exists(Recipes() / "Gone_preview.wav"));
    recipePreviewBusy = false;
    ReloadRecipes();
    EXPECT_TRUE(fs::exists(Recipes() / "Keep_preview.wav"));
    EXPECT_FALSE(fs::exists(Recipes() / "Gone_preview.wav"));
    EXPECT_FALSE(fs::exists(Recipes() / "Gone_preview.wav.tmp"));
    EXPECT_TRUE(fs::exists(Recipes() / "my take.wav"));  // a user's own sound stays
    EXPECT_TRUE(fs::exists(Recipes() / "notes.txt"));
}

TEST_F(PresetFolders, LoadsPreviewAsMonoUpToSixtySeconds)
{
    EventPreset p;
    CopyUtf8ToFixed(p.name, "Long");
    std::vector<float> samples;
    int32_t rate = 0;
    // Without a preview file the load reports failure.
    EXPECT_FALSE(LoadRecipePreview(p, samples, rate));
    fs::create_directories(Recipes());
    // 61 seconds at 8000 Hz, one more than is loaded, so 8000 * 60 = 480000 samples come back and
    // the rate stays as in the file. Left 0.5 and right 0 average to 0.25.
    zktest::WriteSound(RecipePreviewPath(p), {.channels = 2, .rate = 8000, .frames = 8000 * 61,
                                               .format = 0, .sample = [](int c, long) { return c == 0 ? 0.5f : 0.0f; }});
    ASSERT_TRUE(LoadRecipePreview(p, samples, rate));
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(samples.size(), size_t(8000 * 60));
    EXPECT_NEAR(samples[100], 0.25f, 1e-3f);
    EXPECT_TRUE(RecipePreviewExists(p));
    DeleteRecipePreview(p);
    EXPECT_FALSE(RecipePreviewExists(p));
}

// A recipe or chain holding a member of another kind than this program writes is read with that
// member's default and the log names the member; the file is never rewritten, even when it is one
// the one-time rewrite would take (full paths to sounds that exist).
TEST_F(PresetFolders, MembersOfTheWrongKindAreNamedAndTheFileKept)
{
    const fs::path sounds = zktest::MakeScratchDir("kinds");
    const std::string a = (sounds / "rain_a.wav").string();
    zktest::WriteSound(a, {.frames = 4800, .sample = zktest::Sine(440, 48000)});
    const std::string pinned = "\"pinnedFiles\": [\"" + a + "\"]";
    struct Case {
        bool chain;
        std::string member;  // replaces $m in the text
        const char* named;
    };
    // $m marks where each case puts its member. The pinned file beside it is a full path to a real
    // sound, so without the faulty member the recipe would qualify for the rewrite.
    const std::string recipe = "{\"name\": \"Rain\", \"shape\": 6, " + pinned + ", $m}";
    const std::string chain = "{\"name\": \"Rain\", \"events\": [{\"shape\": 6, " + pinned + ", $m}]}";
    // The log counts list places from 0, so "high" in [0.5, "high"] is [1]. In a chain the
    // member's name is preceded by its event, as in "events"[0].relTime.
    const Case cases[] = {
        {false, "\"duration\": \"long\"", "\"duration\" as a text where a number belongs"},
        {false, "\"keywords\": 7", "\"keywords\" as a number where a text belongs"},
        {false, "\"weight\": {\"0\": 1}", "\"weight\" as an object where a list belongs"},
        {false, "\"intensity\": [0.5, \"high\"]", "\"intensity\"[1] as a text where a number belongs"},
        {false, "\"bedLayerWeight\": 0.5", "\"bedLayerWeight\" as a number where a list belongs"},
        {false, "\"pinnedFileIds\": [7]", "\"pinnedFileIds\"[0] as a number where a text belongs"},
        {false, "\"pinnedFileHashes\": [12]", "\"pinnedFileHashes\"[0] as a number where a text belongs"},
        {false, "\"libFilter\": [\"Foley\"]", "\"libFilter\" as a list where a text belongs"},
        {true, "\"relTime\": \"soon\"", "\"events\"[0].relTime as a text where a number belongs"},
        {true, "\"hero\": \"yes\"", "\"events\"[0].hero as a text where true or false belongs"},
        {true, "\"gain\": null", "\"events\"[0].gain as null where a number belongs"},
        {true, "\"pinnedFileSizes\": [1]", "\"events\"[0].pinnedFileSizes[0] as a number where a text belongs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const fs::path file = c.chain ? Chains() / "Rain.zkchain" : Recipes() / "Rain.zkrecipe";
        std::string text = c.chain ? chain : recipe;
        text.replace(text.find("$m"), 2, c.member);
        WriteFile(file, text);
        testing::internal::CaptureStdout();
        if (c.chain) ReloadChains();
        else ReloadRecipes();
        const std::string log = testing::internal::GetCapturedStdout();
        // The whole log is compared, so the faulty member must give exactly one line and nothing
        // else may be reported.
        EXPECT_EQ(log, std::string("[Presets] ") + (c.chain ? "chain " : "recipe ") + file.string() + " holds " +
                           c.named + " - its default is used; the file is left as it is\n");
        EXPECT_EQ(zktest::ReadText(file), text);
        fs::remove(file);
    }
    // A chain whose events are not a list is said, not read as a chain of no events in silence.
    WriteFile(Chains() / "Group.zkchain", R"({"name": "Group", "events": {"0": {"shape": 1}}})");
    testing::internal::CaptureStdout();
    ReloadChains();
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" holds \"events\" as an object where a list belongs"),
              std::string::npos);
}
