// The UI thread's side of a running scan and a running background identification, at full
// speed against both: it merges, polls the progress and status texts, checks names and resolves
// file ids while the scan workers analyse, register files and write checkpoints after every
// file. Run under ThreadSanitizer in CI; in a normal build it checks that everything the threads
// produced arrives intact.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "library/background_identify.h"
#include "model/file_registry.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/library_upkeep.h"
#include "library/multi_mono.h"
#include "base/paths.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

void MakeSounds(const fs::path& folder, int count, unsigned seed)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        zktest::SoundSpec spec;
        spec.frames = 4096 + 64 * i;
        spec.sample = zktest::Noise(0.3, seed + static_cast<unsigned>(i));
        zktest::WriteSound((folder / ("take " + std::to_string(i) + ".wav")).string(), spec);
    }
}

}  // namespace

TEST(LibraryThreadsRace, UiThreadWorksWhileScanAndIdentificationRun)
{
    const fs::path root = zktest::MakeScratchDir("race");
    const fs::path scanned = root / "Scanned", known = root / "Known";
    MakeSounds(scanned, 48, 100);
    MakeSounds(known, 24, 500);

    LibraryManager manager;
    manager.libraryFolder = (root / "libraries").string();
    fs::create_directories(manager.libraryFolder);
    // A library from an index without file ids: the background identification has work to do.
    SoundLibrary old;
    old.name = "Known";
    old.folder = known.string();
    for (const auto& entry : fs::directory_iterator(known)) {
        LibraryFile file;
        file.path = entry.path().string();
        file.name = entry.path().stem().string();
        file.channels = 1;
        old.files.push_back(file);
    }
    manager.libraries.push_back(old);
    MarkLibrariesChanged(manager);
    manager.analysisStarted = true;
    StartBackgroundAnalysis(manager);

    ScanRequest request;
    request.manager = &manager;
    request.folder = scanned.string();
    request.name = LibraryNameForFolder(manager, request.folder);
    request.maxWorkers = 4;
    request.checkpointSeconds = 0.0;  // every file writes a checkpoint
    manager.scanLibraryName = request.name;
    manager.scanning = true;
    std::thread scanThread([&request] { ScanLibraryFolder(request); });

    double uiTime = 1.0;
    int frames = 0;
    while (manager.scanning.load() || manager.analysisRunning.load() || frames < 3) {
        ApplyFinishedScans(manager, uiTime);
        uiTime += 0.5;
        ++frames;
        EXPECT_LE(manager.scanDone.load(), 48);
        EXPECT_LE(manager.scanProgress.load(), 1.0f);
        EXPECT_LE(manager.scanStatus.Get().size(), manager.scanStatus.capacity - 1);
        manager.scanMessage.Get();
        EXPECT_TRUE(LibraryNameInUse(manager, "Known", -1));
        for (const SoundLibrary& library : manager.libraries)
            for (const LibraryFile& file : library.files)
                if (!file.fileId.empty()) EXPECT_FALSE(LookupFileLocation(GetFileRegistry(), file.fileId.str()).empty());
        DescribeFileChannels(manager, old.files[0].path.str());
    }
    scanThread.join();
    StopLibraryThreads(manager);
    ApplyFinishedScans(manager, uiTime);

    EXPECT_EQ(manager.scanStatus.Get(), "Done! 48 files indexed.");
    EXPECT_EQ(manager.scanDone.load(), 48);
    ASSERT_EQ(manager.libraries.size(), 2u);
    const SoundLibrary& library = manager.libraries[1];
    EXPECT_EQ(library.name, "Scanned");
    EXPECT_EQ(library.files.size(), 48u);
    EXPECT_FALSE(fs::exists(LibraryIndexPath(manager, "Scanned") + kScanCheckpointSuffix));
    for (const LibraryFile& file : manager.libraries[0].files) EXPECT_EQ(file.fileId.size(), 16u) << file.path;
    SoundLibrary rewritten;
    ASSERT_TRUE(ReadLibraryIndex(LibraryIndexPath(manager, "Known"), rewritten));
    EXPECT_EQ(rewritten.files.size(), 24u);
}

// A rescan of an unchanged library takes its records over in parts side by side, each part moving
// records out of the previous index while the others look theirs up: every file must be taken
// over, whatever order the parts run in (a part that searched records another had moved missed
// its own and analysed its files again).
TEST(LibraryScanRace, RescanTakesOverEveryUnchangedFileWhilePartsRunSideBySide)
{
    const fs::path root = zktest::MakeScratchDir("takeover-race");
    const fs::path folder = root / "Many";
    constexpr int kFiles = 1700;  // several parts of the take-over
    for (int d = 0; d < 9; ++d) fs::create_directories(folder / ("d" + std::to_string(d)));
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(folder / ("d" + std::to_string(i % 9)) / ("short " + std::to_string(i) + ".wav")) << i;

    LibraryManager manager;
    manager.libraryFolder = (root / "libraries").string();
    fs::create_directories(manager.libraryFolder);
    std::atomic<int> analysed{0};
    struct HookGuard {
        ~HookGuard() { libraryScanHooks = LibraryScanHooks{}; }
    } hookGuard;  // the other tests analyse for real, whatever this one's end
    libraryScanHooks.analyze = [&analysed](const std::string& path, LibraryFile& file, FftScratch*) {
        ++analysed;
        file.path = path;
        file.name = fs::path(path).stem().string();
        file.channels = 1;
        return RegularFileSizeAndTime(path, file.fileSize, file.modifiedTime);
    };
    auto scan = [&](bool reanalyseAll) {
        ScanRequest request;
        request.manager = &manager;
        request.folder = folder.string();
        request.name = "Many";
        request.maxWorkers = 4;
        request.reanalyseAll = reanalyseAll;
        manager.scanning = true;
        manager.scanReused = 0;
        manager.scanAnalysed = 0;
        ScanLibraryFolder(request);
        std::lock_guard<std::mutex> lock(manager.resultsMutex);
        manager.finishedScans.clear();
    };
    scan(true);
    ASSERT_EQ(analysed.load(), kFiles);
    for (int round = 0; round < 8; ++round) {
        analysed = 0;
        scan(false);
        EXPECT_EQ(analysed.load(), 0) << "round " << round;
        EXPECT_EQ(manager.scanReused.load(), kFiles) << "round " << round;
    }
}
