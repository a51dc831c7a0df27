/*
 * Follows sound files that have moved: reading the saved location table, relinking single ids,
 * searching a folder for missing files, moving a whole library and refreshing the paths stored in
 * a project. Real files are written to scratch folders, because content is recognised by a
 * fingerprint and size taken from disk. Some tests use a registry of their own, while the location
 * table, the library move and the project refresh go through the shared one from
 * GetFileRegistry(). Ids used there start differently in each test (f10c, 4e11, 5eff), so that
 * entries left by one do not answer for another.
 */
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "library/file_locations.h"
#include "model/file_registry.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "model/project.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

std::string Write(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    // Binary mode keeps the size on disk equal to the content's length on every platform. The
    // temporary stream closes at the end of this statement, so the file is complete before a
    // caller takes its fingerprint.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

FileRef RefOf(const std::string& id, const std::string& path)
{
    FileRef ref{id, path, 0, 0};
    // Fills in the fingerprint and size from the file itself. An unreadable file fails the test
    // here but does not stop it, and the path is printed to show which one it was.
    EXPECT_TRUE(FileFingerprint(path, &ref.fingerprint, &ref.size)) << path;
    return ref;
}

}  // namespace

//-----------------------------------------------------------------------------
// file_locations.tsv
//-----------------------------------------------------------------------------

TEST(FileLocations, ReadsRowsAndRegistersThem)
{
    ASSERT_FALSE(FileLocationsPath().empty());
    EXPECT_EQ(FileLocationsPath(), AppDataFolder() + "/file_locations.tsv");
    ReadFileLocationsFrom((zktest::MakeScratchDir("none") / "missing.tsv").string());  // nothing happens

    // Each row is id, hex fingerprint, decimal size and path, split at the first three TABs only,
    // so a TAB in the path survives. A bad or empty fingerprint keeps the row with 0, but a row
    // without an id or a path is dropped.
    const std::string text =
        "f10c000000000001\t00000000000000ff\t100\t/sfx/a.wav\n"
        "f10c000000000002\t\t5\t/sfx/b.wav\r\n"              // empty fingerprint: 0
        "f10c000000000003\tzz\t7\t/sfx/c\twith tab.wav\n"    // not hex: 0; the path is the rest
        "f10c000000000004\tff\t9\n"                          // two TABs only
        "f10c000000000005\tff\t9\t\n"                        // empty path
        "\tff\t9\t/sfx/d.wav\n"                              // empty id
        "f10c000000000006\tABC\t12\t/sfx/e.wav";             // no line end, upper-case hex
    // The folder must exist before the atomic write, as the table is read from its real place in
    // the app data folder.
    fs::create_directories(AppDataFolder());
    ASSERT_TRUE(WriteFileAtomically(FileLocationsPath(), text));
    ReadFileLocations();

    const PinnedLocations& rows = GetFileLocations();
    // Asserted because at() throws on a missing key, which would end the test without a useful
    // message.
    ASSERT_EQ(rows.count("f10c000000000001"), 1u);
    EXPECT_EQ(rows.at("f10c000000000001").fingerprint, 255u);
    EXPECT_EQ(rows.at("f10c000000000001").size, 100u);
    EXPECT_EQ(rows.at("f10c000000000002").fingerprint, 0u);
    EXPECT_EQ(rows.at("f10c000000000002").path, "/sfx/b.wav");
    EXPECT_EQ(rows.at("f10c000000000003").fingerprint, 0u);
    EXPECT_EQ(rows.at("f10c000000000003").path, "/sfx/c\twith tab.wav");
    EXPECT_EQ(rows.count("f10c000000000004"), 0u);
    EXPECT_EQ(rows.count("f10c000000000005"), 0u);
    EXPECT_EQ(rows.count(""), 0u);
    EXPECT_EQ(rows.at("f10c000000000006").fingerprint, 0xabcu);

    // Reading the table also registers each kept row, so the id resolves through the registry with
    // the same path, size and zero fingerprint.
    FileRef ref;
    ASSERT_TRUE(FindRegisteredFile(GetFileRegistry(), "f10c000000000002", ref));
    EXPECT_EQ(ref.location, "/sfx/b.wav");
    EXPECT_EQ(ref.fingerprint, 0u);
    EXPECT_EQ(ref.size, 5u);
}

//-----------------------------------------------------------------------------
// Relinking single files (a registry of the test's own)
//-----------------------------------------------------------------------------

TEST(FileLocations, MatchAndRelocate)
{
    FileRegistry registry;
    fs::path dir = zktest::MakeScratchDir("match");
    const std::string x = Write(dir / "x.wav", "content of x");
    const std::string y = Write(dir / "y.wav", "other content");
    const FileRef xr = RefOf("aaaa", x);

    // The ids differ in what content they record: aaaa has that of x, bbbb has the size of x but
    // another fingerprint, and cccc has none. This decides which of them may be matched to x.
    RegisterFile(registry, FileRef{"aaaa", "/old/x.wav", xr.fingerprint, xr.size});
    RegisterFile(registry, FileRef{"bbbb", "/old/y.wav", xr.fingerprint + 1, xr.size});
    RegisterFile(registry, FileRef{"cccc", "/old/z.wav", 0, 0});
    // The recorded fingerprint with another size is other content.
    FileEntry& odd = registry.entries["dddd"];
    odd.fingerprint = xr.fingerprint;
    odd.size = xr.size + 1;

    // The content fits, so x becomes an alternate location and the lookup returns it, as
    // /old/x.wav does not exist.
    EXPECT_EQ(MatchFileLocation(registry, "aaaa", x), kRelinked);
    EXPECT_EQ(LookupFileLocation(registry, "aaaa"), x);
    EXPECT_EQ(registry.entries["aaaa"].alternates, (std::vector<std::string>{x}));
    EXPECT_EQ(MatchFileLocation(registry, "bbbb", x), kRelinkContentDiffers);
    EXPECT_EQ(MatchFileLocation(registry, "dddd", x), kRelinkContentDiffers);
    EXPECT_EQ(registry.entries["dddd"].location, "");
    EXPECT_EQ(MatchFileLocation(registry, "cccc", y), kRelinked);  // no content recorded: takes it
    EXPECT_EQ(registry.entries["cccc"].fingerprint, RefOf("cccc", y).fingerprint);
    EXPECT_EQ(MatchFileLocation(registry, "eeee", x), kRelinkUnknownId);
    // The id is known here, so the result comes from the file that can't be read and not from the
    // id.
    EXPECT_EQ(MatchFileLocation(registry, "aaaa", (dir / "none.wav").string()), kRelinkUnreadable);

    // Unlike a match, relocating accepts other content: x was refused for bbbb above, but y is
    // taken and replaces location, fingerprint and size, with no alternates left.
    EXPECT_EQ(RelocateFile(registry, "bbbb", y), kRelinked);
    FileRef found;
    ASSERT_TRUE(FindRegisteredFile(registry, "bbbb", found));
    EXPECT_EQ(found.location, y);
    EXPECT_EQ(found.fingerprint, RefOf("bbbb", y).fingerprint);
    EXPECT_EQ(found.size, RefOf("bbbb", y).size);
    EXPECT_TRUE(registry.entries["bbbb"].alternates.empty());
    // Its former content still names it, also after the registry has grown around it; its new
    // content names the id that had that content first.
    EXPECT_EQ(AcquireFileRef(registry, "/other/y.wav", xr.fingerprint + 1, xr.size).id, "bbbb");
    // cccc took the content of y when it was matched earlier, and bbbb got the same content only
    // by relocating. The older owner of the content wins, so a new path with it joins cccc.
    EXPECT_EQ(AcquireFileRef(registry, "/other/c.wav", found.fingerprint, found.size).id, "cccc");
    // Adds enough entries for the lookup by content to grow many times over. The same two
    // questions are asked again afterwards, and 0x1000 + 4321 must find n4321 among the new ones.
    for (int i = 0; i < 5000; ++i)
        RegisterFile(registry, FileRef{"n" + std::to_string(i), "/n/" + std::to_string(i), 0x1000ull + uint64_t(i), 1});
    EXPECT_EQ(AcquireFileRef(registry, "/later/y.wav", xr.fingerprint + 1, xr.size).id, "bbbb");
    EXPECT_EQ(AcquireFileRef(registry, "/later/c.wav", found.fingerprint, found.size).id, "cccc");
    EXPECT_EQ(AcquireFileRef(registry, "/later/n.wav", 0x1000ull + 4321, 1).id, "n4321");
    EXPECT_EQ(RelocateFile(registry, "ffff", y), kRelinkUnknownId);
    EXPECT_EQ(RelocateFile(registry, "bbbb", (dir / "none.wav").string()), kRelinkUnreadable);
}

TEST(FileLocations, RecheckCountsFilesThatCameBack)
{
    FileRegistry registry;
    fs::path dir = zktest::MakeScratchDir("recheck");
    const std::string path = (dir / "back.wav").string();
    // Registered before the file is written, so the id starts out missing. The second id points at
    // a file that is there all along and must never be counted as having come back.
    RegisterFile(registry, FileRef{"1111", path, 0, 0});
    Write(dir / "present.wav", "here");
    RegisterFile(registry, FileRef{"2222", (dir / "present.wav").string(), 0, 0});

    EXPECT_EQ(RecheckFileLocations(registry), 0);  // never decided before
    // This lookup settles that the file is missing, and the answer is kept. That is why the next
    // lookup still returns nothing although the file has been written in between.
    EXPECT_EQ(LookupFileLocation(registry, "1111"), "");
    Write(path, "it is back");
    EXPECT_EQ(LookupFileLocation(registry, "1111"), "");  // decided for this generation
    // Only an id that was settled as missing and is now found counts, which is 1111 alone. The
    // last recheck returns 0 because the file was already known to be back.
    EXPECT_EQ(RecheckFileLocations(registry), 1);
    EXPECT_EQ(LookupFileLocation(registry, "1111"), path);
    EXPECT_EQ(RecheckFileLocations(registry), 0);
}

TEST(FileLocations, RelinkFilesInFolderByContentAndName)
{
    FileRegistry registry;
    fs::path dir = zktest::MakeScratchDir("relink");
    const std::string a = Write(dir / "orig/a.wav", "sound a");
    const std::string c = Write(dir / "orig/c.wav", "sound c, never found");
    const FileRef ar = RefOf("", a);
    const FileRef cr = RefOf("", c);
    // Sets up the ways an entry can be found: aaaa by content, bbbb and ffff by name only since
    // they record no content, and cccc by content that does not exist in the searched folder.
    RegisterFile(registry, FileRef{"aaaa", "/gone/a.wav", ar.fingerprint, ar.size});
    RegisterFile(registry, FileRef{"bbbb", "/gone/b.wav", 0, 0});
    RegisterFile(registry, FileRef{"cccc", "/gone/c.wav", cr.fingerprint, cr.size});
    // The file at this location exists, so the entry is not missing and must keep its path, even
    // though its recorded fingerprint does not fit the file.
    RegisterFile(registry, FileRef{"dddd", a, ar.fingerprint + 7, ar.size});  // present
    // One file found relinks every missing entry of its content, or of its name.
    FileEntry& twin = registry.entries["eeee"];
    twin.location = "/gone/twin of a.wav";
    twin.fingerprint = ar.fingerprint;
    twin.size = ar.size;
    RegisterFile(registry, FileRef{"ffff", "/elsewhere/b.wav", 0, 0});

    fs::path search = dir / "search";
    Write(search / "copy of a.txt", "sound a");  // right content, but filtered out
    // Neither the folder depth, the new name nor the upper-case extension may hide this file,
    // since its content alone identifies it.
    Write(search / "Deep/Renamed A.WAV", "sound a");
    Write(search / "other/b.wav", "sound b");
    Write(search / "other/unrelated.wav", "not wanted at all");
    auto filter = [](const std::string& ext) { return IsSupportedAudioFile(ext); };

    EXPECT_EQ(RelinkFilesInFolder(registry, (dir / "none").string(), filter), 0);
    // The four are aaaa and eeee through the content of Renamed A.WAV, and bbbb and ffff through
    // the name b.wav.
    EXPECT_EQ(RelinkFilesInFolder(registry, search.string(), filter), 4);
    EXPECT_EQ(LookupFileLocation(registry, "aaaa"), (search / "Deep/Renamed A.WAV").string());
    EXPECT_EQ(LookupFileLocation(registry, "eeee"), (search / "Deep/Renamed A.WAV").string());
    EXPECT_EQ(LookupFileLocation(registry, "bbbb"), (search / "other/b.wav").string());
    EXPECT_EQ(LookupFileLocation(registry, "ffff"), (search / "other/b.wav").string());
    // An entry found by name had no content on record, so it takes the fingerprint of the file it
    // was linked to.
    EXPECT_EQ(registry.entries["bbbb"].fingerprint, RefOf("", (search / "other/b.wav").string()).fingerprint);
    EXPECT_EQ(LookupFileLocation(registry, "cccc"), "");
    EXPECT_EQ(LookupFileLocation(registry, "dddd"), a);

    // Without a filter the text file is a candidate too; nothing is missing but c.
    EXPECT_EQ(RelinkFilesInFolder(registry, search.string(), nullptr), 0);
}

//-----------------------------------------------------------------------------
// Moving a library to a new folder
//-----------------------------------------------------------------------------

class RelinkLibraryTest : public ::testing::Test {
protected:
    // Runs before every test on a new fixture object, so changes to the manager do not carry over.
    // Ten files are listed below /old/Lib, but none is written to disk; each test decides how many
    // exist in the new folder.
    void SetUp() override
    {
        root = zktest::MakeScratchDir("relink_library");
        manager.libraryFolder = (root / "libraries").string();
        fs::create_directories(manager.libraryFolder);
        SoundLibrary lib;
        lib.name = "Lib";
        lib.folder = "/old/Lib/";
        for (int i = 0; i < 10; ++i) {
            LibraryFile f;
            f.path = "/old/Lib/sub/f" + std::to_string(i) + ".wav";
            f.name = "f" + std::to_string(i);
            f.channels = 1;
            // Four characters, eleven zeros and one digit make an id of 16 characters, which holds
            // only while the library has at most ten files.
            f.fileId = "4e11" + std::string(11, '0') + std::to_string(i);
            // Equals the length of the "sound!" that Present writes, so the recorded size agrees
            // with the files on disk.
            f.fileSize = 6;
            lib.files.push_back(f);
        }
        manager.libraries.push_back(lib);
    }
    // Writes the first count files under the same sub folder and names as the library lists, as a
    // moved copy of it would have them.
    void Present(const fs::path& folder, int count)
    {
        for (int i = 0; i < count; ++i) Write(folder / "sub" / ("f" + std::to_string(i) + ".wav"), "sound!");
    }
    fs::path root;
    LibraryManager manager;
};

TEST_F(RelinkLibraryTest, HalfFoundIsRelinked)
{
    fs::path moved = root / "Moved";
    Present(moved, 5);
    manager.libraries[0].folderMissing = true;
    // Cleared first so that finding all three set afterwards shows that the relink did it. They
    // have to be set, since what is built from the libraries still reflects the old paths.
    manager.keywordIndexDirty = manager.entryIndexDirty = manager.weightCacheDirty = false;
    // Five of ten is exactly half, which is enough. The trailing "/" checks that the folder is
    // stored without it.
    RelinkResult r = RelinkLibrary(manager, 0, moved.string() + "/", false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.found, 5);
    EXPECT_EQ(r.total, 10);
    EXPECT_EQ(r.message, "Relinked Lib: 5 of 10 files found (5 still missing)");
    const SoundLibrary& lib = manager.libraries[0];
    EXPECT_EQ(lib.folder, moved.string());
    EXPECT_FALSE(lib.folderMissing);
    EXPECT_GT(lib.scannedTime, 0);
    // f4 is the last file written to the new folder. f5 was not found there and keeps its old
    // path, so it can still be relinked later.
    EXPECT_EQ(lib.files[4].path, (moved / "sub/f4.wav").string());
    EXPECT_EQ(lib.files[5].path, "/old/Lib/sub/f5.wav");
    EXPECT_TRUE(manager.keywordIndexDirty && manager.entryIndexDirty && manager.weightCacheDirty);
    // The registry knows the new place of the moved files.
    EXPECT_EQ(LookupFileLocation(GetFileRegistry(), lib.files[4].fileId.str()), (moved / "sub/f4.wav").string());

    // Reads the index back from disk, because the move must be saved and not just made in memory.
    SoundLibrary onDisk;
    ASSERT_TRUE(ReadLibraryIndex(LibraryIndexPath(manager, "Lib"), onDisk));
    EXPECT_EQ(onDisk.folder, moved.string());
    EXPECT_EQ(onDisk.files[0].path, (moved / "sub/f0.wav").string());
}

TEST_F(RelinkLibraryTest, FewerThanHalfIsRefused)
{
    fs::path moved = root / "NewLib";
    // Four of ten is below half, so the relink is refused as a whole: the folder, the paths and
    // the index on disk stay as they were, even for the four files found.
    Present(moved, 4);
    RelinkResult r = RelinkLibrary(manager, 0, moved.string(), false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.found, 4);
    EXPECT_EQ(r.message, "Only 4 of 10 files found in NewLib - library not relinked");
    EXPECT_EQ(manager.libraries[0].folder, "/old/Lib/");
    EXPECT_EQ(manager.libraries[0].files[0].path, "/old/Lib/sub/f0.wav");
    EXPECT_FALSE(fs::exists(LibraryIndexPath(manager, "Lib")));

    r = RelinkLibrary(manager, 0, (root / "Empty").string(), false);
    EXPECT_EQ(r.message, "Only 0 of 10 files found in Empty - library not relinked");
    // With the busy flag set the call returns before counting, so found is 0 although four files
    // are there.
    r = RelinkLibrary(manager, 0, moved.string(), true);
    EXPECT_EQ(r.message, "Wait for the current export or build to finish, then relink");
    EXPECT_EQ(r.found, 0);
    // Only library 0 exists, so index 3 is refused with an empty message.
    r = RelinkLibrary(manager, 3, moved.string(), false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "");
}

TEST_F(RelinkLibraryTest, OnlyFilesBelowTheOldFolderMove)
{
    fs::path moved = root / "Moved";
    Present(moved, 10);
    // A sibling folder whose name starts like the library's is not below it.
    manager.libraries[0].files[9].path = "/old/LibOther/sub/f9.wav";
    // All ten names exist in the new folder, so f9 is left out only because of its old path.
    RelinkResult r = RelinkLibrary(manager, 0, moved.string(), false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Relinked Lib: 9 of 10 files found (1 still missing)");
    EXPECT_EQ(manager.libraries[0].files[9].path, "/old/LibOther/sub/f9.wav");
}

TEST_F(RelinkLibraryTest, EmptyLibraryAndFailedSave)
{
    // With no files there is no half to miss, so the relink succeeds even into a folder that does
    // not exist.
    manager.libraries[0].files.clear();
    RelinkResult r = RelinkLibrary(manager, 0, (root / "Anywhere").string(), false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Relinked Lib: 0 of 0 files found");

    // This folder is never created, so the index can't be saved. The relink still counts as done
    // and the new folder stays in memory, with the failure told only in the message.
    manager.libraryFolder = (root / "gone").string();
    r = RelinkLibrary(manager, 0, (root / "Elsewhere").string(), false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Relinked Lib: 0 of 0 files found - couldn't save the library index");
    EXPECT_EQ(manager.libraries[0].folder, (root / "Elsewhere").string());
}

//-----------------------------------------------------------------------------
// The project's stored paths
//-----------------------------------------------------------------------------

TEST(FileLocations, RefreshProjectFilePaths)
{
    fs::path dir = zktest::MakeScratchDir("refresh");
    FileRegistry& registry = GetFileRegistry();
    // Puts a file in the new place and registers it under the id, while the project below still
    // stores an /old path for that id.
    auto moved = [&](const std::string& id, const std::string& name) {
        const std::string now = Write(dir / "now" / name, "content " + id);
        RegisterFile(registry, FileRef{id, now, 0, 0});
        return now;
    };
    const std::string a = moved("5eff000000000001", "a.wav");
    const std::string b = moved("5eff000000000002", "b.wav");
    const std::string c = moved("5eff000000000003", "c.wav");
    const std::string d = moved("5eff000000000004", "d.wav");
    const std::string longName(600, 'x');
    // Two folder names of 250 characters make a path of over 500, since common file systems do not
    // allow a single name much longer than that.
    const std::string tooLong = Write(dir / "now" / longName.substr(0, 250) / longName.substr(0, 250) / "e.wav", "e");
    RegisterFile(registry, FileRef{"5eff000000000005", tooLong, 0, 0});
    RegisterFile(registry, FileRef{"5eff000000000006", (dir / "missing.wav").string(), 0, 0});

    Project project;
    Layer layer;
    layer.filepath = "/old/a.wav";
    layer.fileId = "5eff000000000001";
    // The three alloy files cover the cases of an id with a known place, no id at all, and an id
    // whose file is missing. Only the first may change its path.
    layer.alloyEnv = {"/old/b.wav", "5eff000000000002"};
    layer.alloyMid = {"/old/unknown.wav", ""};
    layer.alloyHigh = {"/old/missing.wav", "5eff000000000006"};
    project.layers.push_back(layer);
    Event event;
    std::strcpy(event.pinnedFile, "/old/c.wav");
    event.pinnedFileId = "5eff000000000003";
    event.pinnedFiles = {"/old/d.wav", "/old/a.wav", "/old/b.wav"};
    // Shorter than the list of paths on purpose: the first has an id, the second an empty one and
    // the third none. A path without an id is left alone, even /old/a.wav, whose file is known
    // under another field's id.
    event.pinnedFileIds = {"5eff000000000004", ""};
    Event bounced;
    bounced.pinnedFiles = {"/old/a.wav"};
    bounced.pinnedFileIds = {"5eff000000000001"};
    event.bounceSource.push_back(bounced);
    project.events.push_back(event);
    Event longPin;
    std::strcpy(longPin.pinnedFile, "/old/e.wav");
    longPin.pinnedFileId = "5eff000000000005";
    project.events.push_back(longPin);
    project.bannedFiles = {"/old/b.wav", "/old/c.wav"};
    project.bannedFileIds = {"5eff000000000002"};

    // Taken just before the call, since the registrations above may change it. Refreshing only
    // reads the registry and must not add to it.
    const uint32_t generation = registry.generation;
    RefreshProjectFilePaths(project);
    EXPECT_EQ(registry.generation, generation);  // nothing registered

    const Layer& l = project.layers[0];
    EXPECT_EQ(l.filepath, a);
    EXPECT_EQ(l.alloyEnv.filepath, b);
    EXPECT_EQ(l.alloyMid.filepath, "/old/unknown.wav");
    EXPECT_EQ(l.alloyHigh.filepath, "/old/missing.wav");
    const Event& e = project.events[0];
    EXPECT_STREQ(e.pinnedFile, c.c_str());
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{d, "/old/a.wav", "/old/b.wav"}));
    EXPECT_EQ(e.bounceSource[0].pinnedFiles[0], "/old/a.wav");  // nested events are not visited
    EXPECT_STREQ(project.events[1].pinnedFile, "/old/e.wav");  // too long for the field: kept whole
    EXPECT_EQ(project.bannedFiles, (std::vector<std::string>{b, "/old/c.wav"}));
}
