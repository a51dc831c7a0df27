/*
 * Runs the demo content installer and the folder move it sits beside against real files in scratch
 * folders. The first tests build a small demo folder by hand, install it into an empty or partly
 * filled documents folder, and compare the returned result, the files on disk and the
 * .demo_version list. That list carries state from one install to the next, so the order of the
 * calls within a test matters. The last two tests use the generated content, and the start-up one
 * also works on process-wide state, which it resets itself.
 */
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "session/demo_content.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "support/test_env.h"
#include "base/folder_walk.h"

namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, since ofstream does not. An existing file is replaced,
// and binary mode keeps the line endings exactly as given. The stream is a temporary, so the file
// is closed before the next statement reads or copies it.
void Put(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A demo folder with one recipe, one chain, projects A and B (launcher order B, A), one library
// and a hidden entry.
fs::path MakeDemoFolder(const fs::path& root)
{
    fs::path demo = root / "DemoContent";
    Put(demo / "Recipes/Door.zkrecipe", "{\"name\":\"Door\"}");
    Put(demo / "Recipes/.DS_Store", "x");
    Put(demo / "Chains/Chase.zkchain", "{}");
    Put(demo / "Projects/A/A.zkproj", "{\"projectDescription\":\"A\"}");
    Put(demo / "Projects/B/B.zkproj", "{\"projectDescription\":\"B\"}");
    // A file one level below the project, to show that a project is copied as a whole folder and
    // not just its .zkproj.
    Put(demo / "Projects/B/Audio/x.wav", "RIFF");
    Put(demo / "Libraries/Demo Lib/hit.wav", "RIFF");
    // The reverse of alphabetical order, so a result that merely followed sorted names would fail.
    Put(demo / "launcher_order.txt", "B\nA\n");
    return demo;
}

}  // namespace

TEST(DemoContent, FirstRunInstallsEverythingOnceInLauncherOrder)
{
    fs::path root = zktest::MakeScratchDir("demo");
    fs::path demo = MakeDemoFolder(root);
    fs::path docs = root / "Documents/Zelkora";
    auto now = fs::file_time_type::clock::now();

    DemoInstallResult r = InstallDemoItems(demo.string(), docs.string(), false, now);
    // One recipe, one chain, two projects and one library: a project or library counts once,
    // however many files it holds.
    EXPECT_EQ(r.count, 5);
    ASSERT_EQ(r.projectPaths.size(), 2u);
    EXPECT_EQ(r.projectPaths[0], (docs / "Projects/B/B.zkproj").string());
    EXPECT_EQ(r.projectPaths[1], (docs / "Projects/A/A.zkproj").string());
    // Both times derive from the same now, so the gap is exact: B, first in the launcher order, is
    // one minute newer than A.
    EXPECT_EQ(fs::last_write_time(r.projectPaths[0]) - fs::last_write_time(r.projectPaths[1]), std::chrono::minutes(1));
    EXPECT_EQ(r.libraryFolders, (std::vector<std::string>{(docs / "Libraries/Demo Lib").string()}));
    EXPECT_TRUE(fs::exists(docs / "Projects/B/Audio/x.wav"));
    EXPECT_FALSE(fs::exists(docs / "Recipes/.DS_Store"));
    // The list is sorted by key, not by launcher order, so Projects/A precedes Projects/B. Recipes
    // and chains are listed as files, projects and libraries as folders.
    std::string list = zktest::ReadText(docs / ".demo_version");
    EXPECT_EQ(list, "# Zelkora demo items delivered\r\nChains/Chase.zkchain\r\nLibraries/Demo Lib\r\nProjects/A\r\n"
                    "Projects/B\r\nRecipes/Door.zkrecipe\r\n");
    std::set<std::string> keys;
    EXPECT_TRUE(ReadDemoDeliveredList((docs / ".demo_version").string(), keys));
    EXPECT_EQ(keys.size(), 5u);
    // The projects are already in place here, yet their paths are still returned in launcher
    // order.
    EXPECT_EQ(InstallDemoProjects(demo.string(), docs.string()), r.projectPaths);

    // Second run: nothing copied, the list not rewritten.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(5);
    // Backdating the list by five hours makes a rewrite visible, because writing it again would
    // set a current time.
    fs::last_write_time(docs / ".demo_version", old);
    DemoInstallResult again = InstallDemoItems(demo.string(), docs.string(), false, now);
    EXPECT_EQ(again.count, 0);
    EXPECT_TRUE(again.projectPaths.empty());
    EXPECT_EQ(fs::last_write_time(docs / ".demo_version"), old);

    // A deleted demo project stays deleted, until the explicit restore.
    fs::remove_all(docs / "Projects/A");
    // Projects/A is still in the delivered list, so a plain run skips it although its folder is
    // gone.
    EXPECT_EQ(InstallDemoItems(demo.string(), docs.string(), false, now).count, 0);
    EXPECT_FALSE(fs::exists(docs / "Projects/A"));
    // The third argument asks for a restore, which ignores the list but not the disk: four items
    // still exist, so only A is copied.
    DemoInstallResult restored = InstallDemoItems(demo.string(), docs.string(), true, now);
    EXPECT_EQ(restored.count, 1);
    EXPECT_EQ(restored.projectPaths, (std::vector<std::string>{(docs / "Projects/A/A.zkproj").string()}));
}

TEST(DemoContent, UsersCopyWinsAndDamagedListCountsAsMissing)
{
    fs::path root = zktest::MakeScratchDir("demo-user");
    fs::path demo = MakeDemoFolder(root);
    fs::path docs = root / "Documents/Zelkora";
    Put(docs / "Recipes/Door.zkrecipe", "my own door");
    // The first line is not the header that a delivered list starts with, though the keys below it
    // look valid.
    Put(docs / ".demo_version", "# something else\nRecipes/Door.zkrecipe\nChains/Chase.zkchain\n");

    DemoInstallResult r = InstallDemoItems(demo.string(), docs.string(), true, fs::file_time_type::clock::now());
    EXPECT_EQ(r.count, 4);  // everything but the recipe the user already has
    EXPECT_EQ(zktest::ReadText(docs / "Recipes/Door.zkrecipe"), "my own door");
    std::set<std::string> keys;
    ASSERT_TRUE(ReadDemoDeliveredList((docs / ".demo_version").string(), keys));
    // The user's own recipe is recorded as delivered without being copied, so deleting it later
    // would not bring the demo one back on a plain run.
    EXPECT_TRUE(keys.count("Recipes/Door.zkrecipe"));
    EXPECT_EQ(keys.size(), 5u);

    // A missing demo folder and an empty documents path both end with nothing installed. The time
    // is irrelevant then, hence the empty value.
    EXPECT_EQ(InstallDemoItems((root / "NoDemo").string(), docs.string(), false, {}).count, 0);
    EXPECT_EQ(InstallDemoItems(demo.string(), "", false, {}).count, 0);
}

TEST(DemoContent, MoveFolderContentsNeverOverwrites)
{
    fs::path root = zktest::MakeScratchDir("move");
    Put(root / "old/a.zkrecipe", "old a");
    Put(root / "old/b.zkrecipe", "old b");
    Put(root / "new/b.zkrecipe", "new b");
    std::error_code ec;
    MoveFolderContents(ec, (root / "old").string(), (root / "new").string());
    EXPECT_EQ(zktest::ReadText(root / "new/a.zkrecipe"), "old a");
    EXPECT_EQ(zktest::ReadText(root / "new/b.zkrecipe"), "new b");
    EXPECT_EQ(zktest::ReadText(root / "old/b.zkrecipe"), "old b");  // stays, so the source stays too

    Put(root / "old2/sub/c.txt", "c");
    // The target's parent does not exist either, so the move has to create the whole path.
    MoveFolderContents(ec, (root / "old2").string(), (root / "fresh/deep").string());
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(root / "old2"));
    EXPECT_EQ(zktest::ReadText(root / "fresh/deep/sub/c.txt"), "c");

    // A missing source must not leave an empty target folder behind.
    MoveFolderContents(ec, (root / "nothing").string(), (root / "x").string());
    EXPECT_FALSE(fs::exists(root / "x"));
}

// The old preference folders and Documents can sit on different file systems, where a rename
// fails: the move copies, then removes.
TEST(DemoContent, MoveFolderContentsCrossesFileSystems)
{
    const fs::path target = zktest::MakeScratchDir("move_across") / "Recipes";
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    // The target does not exist yet, so its parent is checked. Equal device numbers mean one file
    // system, where a plain rename would work and the copy path would go untested.
    if (!fs::is_directory(shm, ec) || stat(shm.c_str(), &a) != 0 || stat(target.parent_path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move from";
    // The process id keeps parallel runs apart; the removal clears leftovers of an earlier process
    // with the same id.
    const fs::path source = shm / ("zk_move_" + std::to_string(getpid()));
    fs::remove_all(source, ec);
    Put(source / "a.zkrecipe", "a");
    Put(source / "Sub/b.zkchain", "b");
    MoveFolderContents(ec, source.string(), target.string());
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(zktest::ReadText(target / "a.zkrecipe"), "a");
    EXPECT_EQ(zktest::ReadText(target / "Sub/b.zkchain"), "b");
    EXPECT_FALSE(fs::exists(source)) << "moved, not copied";
    // The source lies outside the scratch folder, so it is removed here if the move left it. The
    // checks above are EXPECTs so that this line is still reached.
    fs::remove_all(source, ec);
}

// The demo content the build generates beside the executables installs into the temporary home.
TEST(DemoContent, GeneratedContentInstallsOnce)
{
    fs::path demo = zktest::ExeDir() / "DemoContent";
    ASSERT_TRUE(fs::is_directory(demo / "Libraries")) << "the build generates " << demo;
    setenv("XDG_DOCUMENTS_DIR", zktest::MakeScratchDir("documents").c_str(), 1);
    std::string docs = DocumentsFolder();
    // The path must start with the temporary home. ASSERT stops the test before anything is
    // written into a real documents folder.
    ASSERT_EQ(docs.rfind(zktest::TemporaryHome().string(), 0), 0u);

    DemoInstallResult r = InstallDemoItems(demo.string(), docs, false, fs::file_time_type::clock::now());
    ASSERT_EQ(r.libraryFolders.size(), 1u);
    EXPECT_EQ(r.count, 1);  // the library; recipes, chains and projects are empty so far
    EXPECT_TRUE(fs::is_directory(docs + "/Projects"));
    int files = 0;
    for (const auto& e : fs::directory_iterator(r.libraryFolders[0])) {
        ++files;
        std::string name = e.path().filename().string();
        // The last ten characters of a name such as X_ZK_07.wav are _ZK_07.wav, and the first five
        // of those are _ZK_0, which leaves one free digit.
        EXPECT_EQ(name.substr(name.size() - 10, 5), "_ZK_0") << name;  // CatID_Name_ZK_nn.wav
        SF_INFO info{};
        SNDFILE* f = sf_open(e.path().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        // 48000 / 4 is 12000 frames, so each sound must last longer than a quarter of a second.
        EXPECT_GT(info.frames, 48000 / 4);
        SF_BROADCAST_INFO bext{};
        EXPECT_EQ(sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE) << name;
        EXPECT_GT(std::strlen(bext.description), 10u) << name;
        sf_close(f);
    }
    EXPECT_GE(files, 35);
    EXPECT_EQ(InstallDemoItems(demo.string(), docs, false, fs::file_time_type::clock::now()).count, 0);
}

// The start-up step: the generated library is queued for scanning once, the recents repair runs
// once, and the preferences are saved.
TEST(DemoContent, StartUpStepQueuesTheLibraryAndSaves)
{
    setenv("XDG_DOCUMENTS_DIR", zktest::MakeScratchDir("documents").c_str(), 1);
    // The queue and the flag are globals that other tests in this process may have changed. The
    // flag must start false, or the check further down would prove nothing.
    PendingLibraryFolders.clear();
    appState.recentsRepaired = false;
    InstallDemoContentStep();
    ASSERT_EQ(PendingLibraryFolders.size(), 1u);
    EXPECT_EQ(PendingLibraryFolders[0].folder, DocumentsFolder() + "/Libraries/Zelkora Demo Sounds");
    EXPECT_TRUE(PendingLibraryFolders[0].enabled);
    EXPECT_EQ(PendingLibraryFolders[0].prefsTag, -1);
    EXPECT_TRUE(appState.recentsRepaired);
    // Reads the file back, since the flag in memory does not show that it was saved. The line
    // ending in the search text rules out a longer value such as 10.
    EXPECT_NE(zktest::ReadText(PrefsFilePath()).find("recentsRepaired=1\r\n"), std::string::npos);

    InstallDemoContentStep();  // delivered before: nothing new
    EXPECT_EQ(PendingLibraryFolders.size(), 1u);
    InstallDemoContent(true);  // a restore leaves the user's copy alone
    EXPECT_EQ(PendingLibraryFolders.size(), 1u);
    PendingLibraryFolders.clear();
}
