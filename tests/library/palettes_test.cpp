/*
 * Checks how a list of sound paths is saved as a palette library, how palettes and libraries get
 * unique names, and what a rename does to memory and disk. The tests work on a manager of their
 * own whose index files go to a scratch folder. Saving collects usable files, picks a free name,
 * adds the library and writes its index. Renaming writes under the new name and keeps the library
 * unchanged if that fails, whereas a new palette stays in memory even when its index cannot be
 * written.
 */
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/palettes.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

class PaletteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sounds = zktest::MakeScratchDir("palette_sounds");
        manager.libraryFolder = zktest::MakeScratchDir("libraries").string();
    }
    // The noise is seeded with the length of the name, so two names of equal length get the same
    // samples. Pass a small frame count to make a file that is too short to be accepted.
    std::string Sound(const std::string& name, long frames = 4096)
    {
        zktest::SoundSpec spec;
        spec.frames = frames;
        spec.sample = zktest::Noise(0.3, static_cast<unsigned>(name.size()));
        std::string path = (sounds / name).string();
        zktest::WriteSound(path, spec);
        return path;
    }
    // Adds the library in memory only, without an index file. The reference is good until another
    // library is added, which SavePalette does as well.
    SoundLibrary& Named(const std::string& name)
    {
        SoundLibrary lib;
        lib.name = name;
        manager.libraries.push_back(lib);
        return manager.libraries.back();
    }
    fs::path sounds;
    LibraryManager manager;
};

}  // namespace

TEST_F(PaletteTest, NothingUsableAddsNothing)
{
    // One list for each way to end up with nothing: no paths, blank paths, a file that does not
    // exist, and one of 100 frames.
    const std::vector<std::vector<std::string>> lists = {
        {}, {"", ""}, {(sounds / "missing.wav").string()}, {Sound("short.wav", 100)}};
    for (const auto& paths : lists) EXPECT_EQ(SavePalette(manager, paths, "", ""), 0);
    EXPECT_TRUE(manager.libraries.empty());
    EXPECT_TRUE(fs::is_empty(manager.libraryFolder));
}

TEST_F(PaletteTest, BuildsFromKnownAndNewFiles)
{
    // A file a library knows is copied as it is (this one would not even analyse).
    const std::string known = (sounds / "known.wav").string();
    std::ofstream(known) << "not a sound";
    SoundLibrary& lib = Named("Hits");
    LibraryFile record;
    record.path = known;
    record.name = "known";
    record.description = "from the library";
    record.channels = 2;
    lib.files.push_back(record);
    const std::string fresh = Sound("fresh.wav");
    // Cleared first so that the check below proves that saving marks all three caches for a
    // rebuild.
    manager.keywordIndexDirty = manager.entryIndexDirty = manager.weightCacheDirty = false;

    // Of five entries two remain: the blank one, the repeated one and the 10-frame file drop out,
    // and the rest keep their order. With no name given, the last folder of the second argument
    // supplies it.
    EXPECT_EQ(SavePalette(manager, {fresh, "", known, fresh, Sound("broken.wav", 10)}, "/SFX/Whooshes", ""), 2);
    ASSERT_EQ(manager.libraries.size(), 2u);
    const SoundLibrary& palette = manager.libraries[1];
    EXPECT_EQ(palette.name, "Whooshes Palette");
    EXPECT_TRUE(palette.savedPalette);
    EXPECT_EQ(palette.folder, "");
    EXPECT_GT(palette.scannedTime, 0);
    ASSERT_EQ(palette.files.size(), 2u);
    EXPECT_EQ(palette.files[0].path, fresh);
    EXPECT_EQ(palette.files[1].description, "from the library");
    // The stereo count comes from the copied record, since the file itself holds plain text.
    EXPECT_EQ(palette.formats, "1 mono, 1 stereo");
    EXPECT_TRUE(manager.keywordIndexDirty && manager.entryIndexDirty && manager.weightCacheDirty);

    SoundLibrary onDisk;
    ASSERT_TRUE(ReadLibraryIndex(LibraryIndexPath(manager, "Whooshes Palette"), onDisk));
    EXPECT_TRUE(onDisk.savedPalette);
    EXPECT_EQ(onDisk.files.size(), 2u);
}

TEST_F(PaletteTest, Names)
{
    const std::string a = Sound("a.wav");
    // With a trailing slash the last folder part is empty, so the name falls back to plain
    // "Palette" and the next two saves get numbers.
    EXPECT_EQ(SavePalette(manager, {a}, "/SFX/Whooshes/", ""), 1);
    EXPECT_EQ(SavePalette(manager, {a}, "", ""), 1);
    EXPECT_EQ(SavePalette(manager, {a}, "", ""), 1);
    EXPECT_EQ(SavePalette(manager, {a}, "", "My/Picks"), 1);
    std::vector<std::string> names;
    for (const SoundLibrary& lib : manager.libraries) names.push_back(lib.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Palette", "Palette 2", "Palette 3", "My_Picks"}));

    Named("Hits");
    // Names are compared without regard to case, since "hits" already counts as taken by "Hits".
    EXPECT_EQ(UniquePaletteName(manager, "hits"), "hits 2");
    // Nothing is left of the dots once the name is made safe, so the default name is used, and its
    // next free number is 4.
    EXPECT_EQ(UniquePaletteName(manager, "..."), "Palette 4");
    // Uses up the numbers to 99. After that the suffix comes from a wider range, so the test
    // checks its bounds and not an exact value.
    for (int k = 4; k <= 99; ++k) Named("Palette " + std::to_string(k));
    const std::string timed = UniquePaletteName(manager, "Palette");
    ASSERT_EQ(timed.rfind("Palette ", 0), 0u);
    const int suffix = std::stoi(timed.substr(8));
    EXPECT_GE(suffix, 0);
    EXPECT_LT(suffix, 10000);
}

TEST_F(PaletteTest, FailedIndexWriteKeepsThePalette)
{
    // The folder does not exist, which makes the index write fail. The palette is kept and counted
    // all the same, and the message tells of the failure.
    manager.libraryFolder += "/gone";
    std::string message;
    EXPECT_EQ(SavePalette(manager, {Sound("a.wav")}, "", "Picks", &message), 1);
    EXPECT_EQ(manager.libraries.size(), 1u);
    EXPECT_EQ(message.rfind("Couldn't save the index for Picks", 0), 0u) << message;
}

TEST_F(PaletteTest, RenameMovesIndexAndCheckpoint)
{
    SoundLibrary& hits = Named("Hits");
    hits.folder = "/sfx/hits";
    const std::string folder = manager.libraryFolder;
    ASSERT_TRUE(WriteLibraryIndex(hits, folder + "/Hits.zklib"));
    // Stands for an unfinished scan. It has to move along with the index, or the renamed library
    // would lose its checkpoint.
    std::ofstream(folder + "/Hits.zklib.scanning") << "checkpoint";

    std::string message = "stale";
    ASSERT_TRUE(RenameLibrary(manager, 0, "Booms", message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(manager.libraries[0].name, "Booms");
    EXPECT_EQ(manager.libraries[0].previousNames, (std::vector<std::string>{"Hits"}));
    EXPECT_FALSE(fs::exists(folder + "/Hits.zklib"));
    EXPECT_FALSE(fs::exists(folder + "/Hits.zklib.scanning"));
    EXPECT_TRUE(fs::exists(folder + "/Booms.zklib.scanning"));
    SoundLibrary onDisk;
    ASSERT_TRUE(ReadLibraryIndex(folder + "/Booms.zklib", onDisk));
    EXPECT_EQ(onDisk.previousNames, (std::vector<std::string>{"Hits"}));

    // Only the letter case changes: one index file with the new case remains.
    ASSERT_TRUE(RenameLibrary(manager, 0, "BOOMS", message));
    EXPECT_EQ(manager.libraries[0].previousNames, (std::vector<std::string>{"Hits", "Booms"}));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"BOOMS.zklib", "BOOMS.zklib.scanning"}));
}

TEST_F(PaletteTest, RenameRefusalsAndNumberedNames)
{
    Named("Hits");
    Named("Foley");
    std::string message;
    // An unchanged name returns false with an empty message, which separates it from a refusal
    // that the user should read.
    EXPECT_FALSE(RenameLibrary(manager, 0, "Hits", message));
    EXPECT_EQ(message, "");
    EXPECT_FALSE(RenameLibrary(manager, 0, " Hits. ", message));  // the same once made safe
    EXPECT_EQ(message, "");
    for (const char* invalid : {"", "   ", "..", " . \x01"}) {
        EXPECT_FALSE(RenameLibrary(manager, 0, invalid, message));
        EXPECT_EQ(message, "Library name not changed - name is empty or invalid");
    }
    // There are two libraries, so index 7 is out of range and must be refused.
    EXPECT_FALSE(RenameLibrary(manager, 7, "X", message));

    // The other library is called Foley, and the clash is found despite the case. The rename still
    // succeeds under a numbered name, and the message explains why it differs from what was typed.
    ASSERT_TRUE(RenameLibrary(manager, 0, "foley", message));
    EXPECT_EQ(manager.libraries[0].name, "foley 2");
    EXPECT_EQ(message, "Renamed to \"foley 2\" - \"foley\" is already used");

    ASSERT_TRUE(RenameLibrary(manager, 0, "???", message));
    EXPECT_EQ(manager.libraries[0].name, "___");

    // The index cannot be written: nothing changes.
    manager.libraryFolder += "/gone";
    EXPECT_FALSE(RenameLibrary(manager, 0, "New", message));
    EXPECT_EQ(message, "Couldn't save \"New\" - library keeps the name \"___\"");
    EXPECT_EQ(manager.libraries[0].name, "___");
    // The history must stay as it was too: "___" is still the current name and may not appear
    // among the previous ones.
    EXPECT_EQ(manager.libraries[0].previousNames, (std::vector<std::string>{"Hits", "foley 2"}));

    // Without a library folder only the record changes.
    manager.libraryFolder.clear();
    ASSERT_TRUE(RenameLibrary(manager, 0, "New", message));
    EXPECT_EQ(manager.libraries[0].previousNames.back(), "___");
}

TEST(ReplaceNameInList, Entries)
{
    struct Case {
        const char* list;
        size_t capacity;
        const char* result;
    };
    const Case cases[] = {
        {"Hits, Foley ,Booms", 512, "Hits,Foley 2,Booms"},
        {"foley, FOLEY", 512, "foley,FOLEY"},  // case differs: untouched, spacing normalised
        {"Foley", 512, "Foley 2"},
        {"a,,Foley,", 512, "a,,Foley 2"},       // an empty entry stays, a trailing comma goes
        {"  Foley  ,  Foley", 512, "Foley 2,Foley 2"},
        {"", 512, ""},
        {"Hits,Foley", 10, "Hits,Fole"},        // cut to the buffer
    };
    for (const Case& c : cases) {
        char buffer[512] = {};
        // The buffer starts zeroed and the copy stops one short of its size, so the text is
        // terminated. The call below is given the capacity of the case, which can be smaller than
        // the real buffer.
        std::strncpy(buffer, c.list, sizeof(buffer) - 1);
        ReplaceNameInList(buffer, c.capacity, "Foley", "Foley 2");
        EXPECT_STREQ(buffer, c.result) << c.list;
    }
}
