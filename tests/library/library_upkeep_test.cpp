/*
 * Checks how scan results, queued and pending folders, folder checks and background identification
 * reach the library list of a LibraryManager. Worker threads leave their results in the manager
 * under a mutex, and ApplyFinishedScans, called here in place of a GUI frame, merges them and
 * rewrites index files. The usual path is to start work or plant results by hand, join the thread,
 * call ApplyFinishedScans and then look at the libraries and the indexes on disk. The fixture
 * gives each test its own manager, while the file registry, the pending folder list and appState
 * are shared by the whole process.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "library/background_identify.h"
#include "model/app_state.h"
#include "model/file_registry.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/library_upkeep.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

void MakeSounds(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        zktest::SoundSpec spec;
        // All files have the same length, so only the noise seed, the folder's hash plus i, makes
        // their content differ.
        spec.frames = 4096;
        // Content of its own: the registry takes equal content for the same file.
        spec.sample = zktest::Noise(0.3, static_cast<unsigned>(std::hash<std::string>{}(folder.string()) + i));
        zktest::WriteSound((folder / ("s" + std::to_string(i) + ".wav")).string(), spec);
    }
}

// Joining only ends the thread: the result stays in finishedScans until the next
// ApplyFinishedScans. The joinable test is needed because join throws on a thread that was never
// started or is already joined.
void WaitForScan(LibraryManager& manager)
{
    if (manager.scanThread.joinable()) manager.scanThread.join();
}

void WaitForAnalysis(LibraryManager& manager)
{
    if (manager.analysisThread.joinable()) manager.analysisThread.join();
}

class UpkeepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = zktest::MakeScratchDir("upkeep");
        manager.libraryFolder = (root / "libraries").string();
        fs::create_directories(manager.libraryFolder);
    }
    void TearDown() override
    {
        // The threads work on the manager, and destroying a std::thread that is still joinable
        // terminates the process, so they must end before the fixture goes.
        StopLibraryThreads(manager);
        // A global list: entries left here would leak into the next test.
        PendingLibraryFolders.clear();
    }
    // Hands over a library the way a scan does, under the results mutex, so a merge can be tested
    // without scanning a folder.
    void Finish(const SoundLibrary& library)
    {
        std::lock_guard<std::mutex> lock(manager.resultsMutex);
        manager.finishedScans.push_back(library);
    }
    fs::path root;
    LibraryManager manager;
};

// Builds records only: the paths need not exist, and the files start without id or fingerprint.
// With files = 0 the library is empty.
SoundLibrary Library(const std::string& name, const std::string& folder, int files = 1)
{
    SoundLibrary lib;
    lib.name = name;
    lib.folder = folder;
    for (int i = 0; i < files; ++i) {
        LibraryFile f;
        f.path = folder + "/f" + std::to_string(i) + ".wav";
        f.name = "f" + std::to_string(i);
        lib.files.push_back(f);
    }
    return lib;
}

}  // namespace

TEST_F(UpkeepTest, MergeReplacesByFolderAndKeepsTheCurrentName)
{
    SoundLibrary renamed = Library("Booms", "/sfx/hits", 1);
    renamed.enabled = false;
    renamed.previousNames = {"Hits"};
    manager.libraries.push_back(Library("First", "/sfx/first"));
    manager.libraries.push_back(renamed);
    SoundLibrary palette = Library("Picks", "", 1);
    palette.savedPalette = true;
    manager.libraries.push_back(palette);

    // The scan of /sfx/hits/ still used the old name and wrote its index under it.
    SoundLibrary scanned = Library("Hits", "/sfx/hits/", 3);
    // Gives the merge a stale index to remove; it must leave only the one under the current name,
    // Booms.
    ASSERT_TRUE(WriteLibraryIndex(scanned, LibraryIndexPath(manager, "Hits")));
    Finish(scanned);
    SoundLibrary newPalette = Library("Picks", "", 2);
    newPalette.savedPalette = true;
    Finish(newPalette);
    Finish(Library("Rain", "/sfx/rain", 2));
    // Lowered by hand, so the filled keyword index below shows that the merge itself asked for the
    // rebuild and finished it in the same call.
    manager.keywordIndexDirty = false;

    ApplyFinishedScans(manager, 0.0);
    // Three libraries and three results make four: two results replace an entry in place, and only
    // Rain is appended.
    ASSERT_EQ(manager.libraries.size(), 4u);
    const SoundLibrary& hits = manager.libraries[1];
    EXPECT_EQ(hits.name, "Booms");
    EXPECT_EQ(hits.previousNames, (std::vector<std::string>{"Hits"}));
    EXPECT_EQ(hits.files.size(), 3u);
    EXPECT_TRUE(hits.enabled);  // a rescan enables the library again
    EXPECT_FALSE(fs::exists(LibraryIndexPath(manager, "Hits")));
    SoundLibrary onDisk;
    ASSERT_TRUE(ReadLibraryIndex(LibraryIndexPath(manager, "Booms"), onDisk));
    EXPECT_EQ(onDisk.files.size(), 3u);
    EXPECT_EQ(manager.libraries[2].files.size(), 2u);  // the palette, matched by name
    EXPECT_EQ(manager.libraries[3].name, "Rain");
    EXPECT_FALSE(manager.keywordIndexDirty);
    EXPECT_FALSE(manager.keywordIndex.empty());
    EXPECT_TRUE(manager.finishedScans.empty());
}

TEST_F(UpkeepTest, QueuedFoldersAreScannedInOrder)
{
    const fs::path a = root / "Alpha", b = root / "Beta";
    MakeSounds(a, 2);
    MakeSounds(b, 3);
    // Beta comes before Alpha here, so the expected result cannot come from sorting by name.
    manager.queuedFolders = {b.string(), a.string()};
    manager.queuedFolderNames = {"Beta", "Alpha"};
    // Each pass lets ApplyFinishedScans take a result or start a queued folder, then joins the
    // scan so that a later pass can merge it. Six passes leave room for both folders.
    for (int frame = 0; frame < 6; ++frame) {
        ApplyFinishedScans(manager, 0.0);
        WaitForScan(manager);
    }
    ASSERT_EQ(manager.libraries.size(), 2u);
    EXPECT_EQ(manager.libraries[0].name, "Beta");
    EXPECT_EQ(manager.libraries[1].name, "Alpha");
    EXPECT_TRUE(manager.queuedFolderNames.empty());
}

TEST_F(UpkeepTest, FolderCheckEveryFiveSeconds)
{
    const fs::path folder = root / "Watched";
    manager.libraries.push_back(Library("Watched", folder.string(), 0));
    manager.libraries.push_back(Library("Palette", "", 0));
    // A library without a folder can't have a missing one, so the check has to clear this flag.
    manager.libraries[1].folderMissing = true;
    const fs::path file = root / "NotAFolder";
    std::ofstream(file) << "x";
    manager.libraries.push_back(Library("File", file.string(), 0));

    ApplyFinishedScans(manager, 0.0);  // no GUI time yet: nothing is checked
    EXPECT_EQ(manager.lastFolderCheck, 0.0);
    EXPECT_FALSE(manager.libraries[0].folderMissing);
    // The first call with a GUI time only starts the interval. At 5.5 just 4.5 seconds have passed
    // and nothing is checked; at 6.5 it is 5.5 seconds, so the check runs.
    ApplyFinishedScans(manager, 1.0);
    ApplyFinishedScans(manager, 5.5);
    EXPECT_FALSE(manager.libraries[0].folderMissing);
    EXPECT_FALSE(manager.analysisStarted);
    ApplyFinishedScans(manager, 6.5);
    EXPECT_TRUE(manager.libraries[0].folderMissing);
    EXPECT_FALSE(manager.libraries[1].folderMissing);
    // The path exists but is a plain file, which counts as a missing folder.
    EXPECT_TRUE(manager.libraries[2].folderMissing);
    EXPECT_TRUE(manager.analysisStarted);

    fs::create_directories(folder);
    // Only 2.5 seconds after the check at 6.5, so the new folder goes unnoticed until the call at
    // 12.0.
    ApplyFinishedScans(manager, 9.0);
    EXPECT_TRUE(manager.libraries[0].folderMissing);
    ApplyFinishedScans(manager, 12.0);
    EXPECT_FALSE(manager.libraries[0].folderMissing);
}

TEST_F(UpkeepTest, BackgroundIdentificationFillsIdsAndRewritesIndexes)
{
    const fs::path folder = root / "Old";
    MakeSounds(folder, 3);
    SoundLibrary lib = Library("Old", folder.string(), 4);  // f0..f3: s-files do not exist
    for (int i = 0; i < 3; ++i) lib.files[i].path = (folder / ("s" + std::to_string(i) + ".wav")).string();
    lib.files[3].path = (folder / "missing.wav").string();
    lib.files[2].fileId = "0123456789abcdef";  // has an id, but no fingerprint
    manager.libraries.push_back(lib);
    ASSERT_TRUE(WriteLibraryIndex(lib, LibraryIndexPath(manager, "Old")));

    StartBackgroundAnalysis(manager);
    // Two files lack an id, one lacks only its fingerprint, and the missing file counts as well,
    // because its absence shows only when its job runs.
    EXPECT_EQ(manager.analysisTotal.load(), 4u);
    WaitForAnalysis(manager);
    EXPECT_FALSE(manager.analysisRunning.load());
    EXPECT_EQ(manager.analysisDone.load(), 4u);
    {
        std::lock_guard<std::mutex> lock(manager.analysisMutex);
        EXPECT_EQ(manager.analysisResults.size(), 3u);  // the missing file gives none
    }

    // The analysis has ended by now, so this one call both fills in the ids and writes the index.
    ApplyFinishedScans(manager, 0.0);
    const SoundLibrary& updated = manager.libraries[0];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(updated.files[i].fileId.size(), 16u);
        EXPECT_NE(updated.files[i].fingerprint, 0u);
        EXPECT_EQ(LookupFileLocation(GetFileRegistry(), updated.files[i].fileId.str()), updated.files[i].path);
    }
    EXPECT_EQ(updated.files[2].fileId, "0123456789abcdef");  // kept as it was
    // A result for a file that already has an id is dropped whole, its fingerprint included.
    EXPECT_EQ(updated.files[2].fingerprint, 0u);
    EXPECT_TRUE(updated.files[3].fileId.empty());
    EXPECT_TRUE(manager.pendingIndexWrites.empty());
    SoundLibrary onDisk;
    ASSERT_TRUE(ReadLibraryIndex(LibraryIndexPath(manager, "Old"), onDisk));
    EXPECT_EQ(onDisk.files[0].fileId, updated.files[0].fileId);

    // Everything identified: no thread and no change of the progress total.
    manager.libraries[0].files.resize(2);
    manager.analysisTotal = 99;
    StartBackgroundAnalysis(manager);
    EXPECT_FALSE(manager.analysisRunning.load());
    EXPECT_EQ(manager.analysisTotal.load(), 99u);
}

TEST_F(UpkeepTest, IndexRewriteWaitsForTheAnalysisToEnd)
{
    manager.libraries.push_back(Library("Lib", "/sfx/lib", 2));
    manager.libraries[0].files[0].fileId = "already";
    {
        std::lock_guard<std::mutex> lock(manager.analysisMutex);
        // Aimed at a file that already has an id, so it must change nothing; the next one names a
        // library that is not in the list and is dropped.
        manager.analysisResults.push_back(AnalysisResult{"Lib", "/sfx/lib/f0.wav", "other", 5, 6});
        manager.analysisResults.push_back(AnalysisResult{"Removed", "/x.wav", "id", 1, 1});
        // The file moved in its library since the job was made: it is found by its path.
        manager.analysisResults.push_back(AnalysisResult{"Lib", "/sfx/lib/f1.wav", "moved", 7, 8, 0});
    }
    // No thread runs here: the flag alone makes the merge put off the index write.
    manager.analysisRunning = true;
    ApplyFinishedScans(manager, 0.0);
    EXPECT_EQ(manager.libraries[0].files[0].fileId, "already");
    EXPECT_EQ(manager.libraries[0].files[1].fileId, "moved");
    EXPECT_EQ(manager.pendingIndexWrites, (std::vector<std::string>{"Lib"}));
    EXPECT_FALSE(fs::exists(LibraryIndexPath(manager, "Lib")));

    manager.analysisRunning = false;
    // No new results arrive, so this write comes from the name remembered in pendingIndexWrites.
    ApplyFinishedScans(manager, 0.0);
    EXPECT_TRUE(manager.pendingIndexWrites.empty());
    EXPECT_TRUE(fs::exists(LibraryIndexPath(manager, "Lib")));
}

TEST_F(UpkeepTest, StoppedIdentificationEndsBeforeItsNextFile)
{
    const fs::path folder = root / "Stop";
    MakeSounds(folder, 2);
    std::vector<IdentifyJob> jobs = {{"Stop", (folder / "s0.wav").string()}, {"Stop", (folder / "s1.wav").string()}};
    manager.analysisRunning = false;
    // Runs on the test's own thread, so the outcome doesn't depend on timing and the results can
    // be read without the lock. The lowered flag is seen before the first file, hence 0 done.
    BackgroundAnalysisLoop(manager, jobs);
    EXPECT_EQ(manager.analysisDone.load(), 0u);
    EXPECT_TRUE(manager.analysisResults.empty());
    manager.analysisRunning = true;
    BackgroundAnalysisLoop(manager, jobs);
    EXPECT_EQ(manager.analysisDone.load(), 2u);
    EXPECT_EQ(manager.analysisResults.size(), 2u);
    // The loop lowers the flag itself when its jobs run out.
    EXPECT_FALSE(manager.analysisRunning.load());
}

TEST_F(UpkeepTest, PendingFoldersAreScannedOrQueued)
{
    const fs::path known = root / "Known", first = root / "First", second = root / "Second", file = root / "file.wav";
    MakeSounds(first, 1);
    MakeSounds(second, 1);
    std::ofstream(file) << "x";
    manager.libraries.push_back(Library("Known", known.string(), 0));
    // Of these five, the known folder, the plain file and the path that doesn't exist are dropped.
    // First starts a scan at once, and Second has to queue behind it.
    PendingLibraryFolders = {
        {known.string(), true, -1}, {file.string(), true, -1}, {(root / "none").string(), true, -1},
        {first.string(), false, 2}, {second.string(), true, -1}};
    ProcessPendingLibraryFolders(manager);
    EXPECT_TRUE(PendingLibraryFolders.empty());
    // The short scan may already be over, but its thread stays joinable until someone joins it.
    EXPECT_TRUE(manager.scanning.load() || manager.scanThread.joinable());
    EXPECT_EQ(manager.scanLibraryName, "First");
    EXPECT_EQ(manager.queuedFolders, (std::vector<std::string>{second.string()}));
    EXPECT_EQ(manager.queuedFolderNames, (std::vector<std::string>{"Second"}));

    WaitForScan(manager);
    ApplyFinishedScans(manager, 0.0);
    // Known and First. Should this merge also start the queued Second, its result would wait for a
    // later call, and TearDown ends the thread.
    ASSERT_EQ(manager.libraries.size(), 2u);
    EXPECT_FALSE(manager.libraries[1].enabled);  // the pending entry's settings
    EXPECT_EQ(manager.libraries[1].prefsTag, 2);
}

TEST_F(UpkeepTest, StopLibraryThreadsEndsARunningScan)
{
    const fs::path folder = root / "Big";
    MakeSounds(folder, 40);
    StartLibraryScan(manager, folder.string(), true, -1, false);
    StopLibraryThreads(manager);
    EXPECT_FALSE(manager.scanning.load());
    EXPECT_FALSE(manager.scanThread.joinable());
    EXPECT_FALSE(manager.analysisThread.joinable());
    const std::string status = manager.scanStatus.Get();
    // Either end is valid, since the scan may finish before the stop reaches it. The rfind at
    // position 0 tests for a prefix, as the file count follows.
    EXPECT_TRUE(status == "Scan stopped." || status.rfind("Done! ", 0) == 0) << status;
}

// An index that cannot be written is said in the status line, not only in the log.
TEST_F(UpkeepTest, AnUnsavedIndexIsShownInTheStatusLine)
{
    manager.libraries.push_back(Library("Booms", "/sfx/rain"));  // renamed while the scan ran
    std::ofstream(root / "plain file") << "x";
    // No folder can be created beneath a plain file, so the write fails whatever rights the test
    // runs with.
    manager.libraryFolder = (root / "plain file" / "libraries").string();  // nowhere to write
    Finish(Library("Rain", "/sfx/rain", 2));
    appState.statusMessage.clear();
    ApplyFinishedScans(manager, 0.0);
    EXPECT_EQ(appState.statusMessage, "Couldn't save the index for Booms - the scan is loaded, but not saved");
    // Emptied again so that a repeated message would show.
    appState.statusMessage.clear();
    ApplyFinishedScans(manager, 0.0);  // said once
    EXPECT_EQ(appState.statusMessage, "");
}
