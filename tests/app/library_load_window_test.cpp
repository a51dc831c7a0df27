// The start with a big library index in the real window: the index is read behind the first
// frames, which keep coming with the progress line's text, and the library shows on its tab once
// read.
// A million short lines: fewer are read while the first frame still runs its start-up steps.
// ZK_LIBRARY_LOAD_ROWS sets another number of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/job_step.h"
#include "base/paths.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

int IndexRows()
{
    const char* rows = std::getenv("ZK_LIBRARY_LOAD_ROWS");
    return rows && std::atoi(rows) > 0 ? std::atoi(rows) : 1000000;
}

// An index of short file lines (a path and a name), as an old scan of a large collection left it.
void WriteBigIndex(const fs::path& path, int rows)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fprintf(out, "# Zelkora SFX Library v11\n# folder: /sfx/Big Load\n# files: %d\n", rows);
    for (int i = 0; i < rows; ++i)
        std::fprintf(out, "/sfx/Big Load/c%03d/door_%07d.wav\tdoor_%07d\n", i % 700, i, i);
    std::fclose(out);
}

const SoundLibrary* FindLibrary(const std::string& name)
{
    auto it = std::find_if(libraryManager.libraries.begin(), libraryManager.libraries.end(),
                           [&](const SoundLibrary& l) { return l.name == name; });
    return it == libraryManager.libraries.end() ? nullptr : &*it;
}

TEST(LibraryLoadWindow, TheWindowDrawsWhileABigIndexLoadsAndTheLibraryShowsWhenRead)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const int rows = IndexRows();
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path index = fs::path(AppDataFolder()) / "Big Load.zklib";
    WriteBigIndex(index, rows);
    libraryManager.libraries.clear();  // what an earlier test of the process left

    zktest::ProgramDriver program;
    program.waitForLibraries = false;
    // Counted from the first frame: frames drawn before the library came in, and whether every
    // one of them said the libraries were loading.
    static std::atomic<int> framesWhileLoading;
    framesWhileLoading = 0;
    std::atomic<bool> saidLoading{true};
    program.EveryFrame([&] {
        if (FindLibrary("Big Load")) return;
        framesWhileLoading++;
        if (LibraryLoadStatus(libraryManager).rfind("Loading libraries", 0) != 0) saidLoading = false;
    });
    // On a busy machine the read could end while the first frame still runs its start-up steps:
    // the load's worker waits at its seam for two frames (20 s at most), so that they are seen.
    jobStepHook = [](JobKind kind) {
        if (kind != JobKind::LibraryScan) return;
        for (int i = 0; i < 2000 && framesWhileLoading.load() < 2; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    ASSERT_TRUE(program.Start()) << "the first frames come while the index is read";

    // The read ends and the library comes in at a frame start, whole.
    size_t files = 0;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            const SoundLibrary* big = FindLibrary("Big Load");
            if (big) files = big->files.size();
            return big && !libraryManager.loading.load();
        },
        100000, 120));
    program.EveryFrame(nullptr);
    jobStepHook = nullptr;
    EXPECT_EQ(files, size_t(rows));
    EXPECT_GE(framesWhileLoading.load(), 2) << "frames were drawn before the library was in";
    EXPECT_TRUE(saidLoading.load()) << "each of them with the progress line's text";
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Big Load", 60)) << "the library shows on its tab";

    EXPECT_EQ(program.Quit(), 0);
    std::error_code ec;
    fs::remove(index, ec);
    libraryManager.libraries.clear();
}

}  // namespace
