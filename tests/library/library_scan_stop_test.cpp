// A scan stopped from the scan card while its files are still being read, and another folder's
// scan asked for at once (a queued folder, a drop): the UI thread does not wait for the stopped
// scan to end, and the new scan starts on a later frame.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/library_upkeep.h"
#include "base/paths.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void MakeSounds(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        zktest::SoundSpec spec;
        spec.frames = 4096;
        spec.sample = zktest::Noise(0.3, 5u + static_cast<unsigned>(i));
        zktest::WriteSound((folder / ("take " + std::to_string(i) + ".wav")).string(), spec);
    }
}

TEST(LibraryScanStop, AScanAskedForWhileAStoppedOneEndsStartsOnALaterFrame)
{
    const fs::path root = zktest::MakeScratchDir("scan-stop");
    const fs::path slow = root / "Slow", next = root / "Next";
    MakeSounds(slow, 16);
    MakeSounds(next, 2);
    LibraryManager manager;
    manager.libraryFolder = (root / "libraries").string();
    manager.maxScanWorkers = 2;
    fs::create_directories(manager.libraryFolder);
    struct HookGuard {
        ~HookGuard() { libraryScanHooks = LibraryScanHooks{}; }
    } hookGuard;
    // A file of the first folder takes 300 ms to read (a slow drive): a stop waits for the files
    // being read.
    const std::string slowFolder = slow.string();
    libraryScanHooks.analyze = [slowFolder](const std::string& path, LibraryFile& file, FftScratch*) {
        if (path.compare(0, slowFolder.size(), slowFolder) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        file.path = path;
        file.name = fs::path(path).stem().string();
        file.channels = 1;
        file.duration = 0.1f;
        return RegularFileSizeAndTime(path, file.fileSize, file.modifiedTime);
    };

    StartLibraryScan(manager, slow.string(), true, -1, true);
    for (int i = 0; i < 5000 && manager.scanTotal.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(manager.scanning.load());
    manager.scanning.exchange(false);  // the scan card's cancel

    const Clock::time_point asked = Clock::now();
    StartLibraryScan(manager, next.string(), true, -1, false);
    // A wait for the stopped scan would last out the 300 ms of its file's read; a busy machine
    // stretches a frame that waits for nothing to tens of milliseconds now and then.
    constexpr double kNoWaitMs = 200.0;
    EXPECT_LT(MsSince(asked), kNoWaitMs) << "the start waited for the stopped scan";

    // Later frames: the stopped scan ends by itself, then the asked-for scan runs and is merged.
    double longestFrame = 0.0;
    const Clock::time_point start = Clock::now();
    auto hasNext = [&] {
        for (const SoundLibrary& library : manager.libraries)
            if (library.folder == next.string()) return true;
        return false;
    };
    while (!hasNext() && MsSince(start) < 20000) {
        const Clock::time_point frame = Clock::now();
        ApplyFinishedScans(manager, 0.0);
        longestFrame = std::max(longestFrame, MsSince(frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(hasNext()) << "the asked-for scan ran";
    EXPECT_LT(longestFrame, kNoWaitMs);
    for (const SoundLibrary& library : manager.libraries) EXPECT_NE(library.folder, slow.string()) << "the stopped scan added nothing";
    StopLibraryThreads(manager);
}

}  // namespace
